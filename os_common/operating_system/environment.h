#pragma once

class EnvironmentInterface {
public:
    virtual ~EnvironmentInterface() = default;
    virtual bool exists(const char* name) const = 0;
    virtual const char* get(const char* name) const = 0;
    virtual int set(const char* name, const char* value, int overwrite) = 0;
    virtual int unset(const char* name) = 0;
};

namespace SystemInterface {

// The process's environment.
class Environment : public EnvironmentInterface {
public:
    // True when the name is not null and the variable is set.
    bool exists(const char* name) const override;
    // The value; null for a null name or an unset variable. The text stays
    // valid until the environment is changed.
    const char* get(const char* name) const override;
    // -1 for a null name; 0 without change when the variable is set and
    // overwrite is 0; otherwise sets it (a null value counts as "") and
    // returns 0 on success, -1 on failure.
    int set(const char* name, const char* value, int overwrite) override;
    // Removes the variable: exists is false afterwards. 0 on success, -1 for
    // a null name or on failure.
    int unset(const char* name) override;
};

// The process-wide instance.
Environment& environment();

} // namespace SystemInterface
