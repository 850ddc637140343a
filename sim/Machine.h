#pragma once

#include <nlohmann/json.hpp>

#include <mutex>
#include <stdexcept>
#include <string>

namespace sim {

// A machine file that cannot be read or does not describe a machine. The text
// is one line that names the file and what is wrong with it.
class MachineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The simulated machine: the parsed machine file (see machines/README.md) that
// the native platform layer answers from. One per process, loaded on first use
// from CP_SIM_MACHINE, or from the default machine when that is unset.
class Machine {
public:
    // The loaded machine; loads it on first use. Throws MachineError.
    static Machine& instance();

    // Forgets the loaded machine so that the next instance() reads the file
    // (and CP_SIM_MACHINE) again. For tests; no reference from before may be used.
    static void unload();

    // Loads the given file in place of the current machine. Throws MachineError.
    static Machine& load(const std::string& path);

    // The machine description. Hold lock() while reading parts that a
    // simulated device may change, and while changing them.
    const nlohmann::json& root() const { return doc; }
    nlohmann::json& root() { return doc; }
    std::recursive_mutex& lock() { return mtx; }

    const std::string& path() const { return file; }
    // The folder of the machine file: relative paths inside it start here.
    std::string folder() const;
    // A path from the machine file, made absolute against folder().
    std::string resolvePath(const std::string& p) const;

    // The machine's section by name, or an empty object when the file has none.
    const nlohmann::json& section(const std::string& name) const;

private:
    explicit Machine(std::string path);

    std::string file;
    nlohmann::json doc;
    std::recursive_mutex mtx;
};

// The machine file used when CP_SIM_MACHINE is unset.
std::string defaultMachinePath();

} // namespace sim
