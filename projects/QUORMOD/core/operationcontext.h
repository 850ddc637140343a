#pragma once

#include <cstdint>
#include <string>

#include "projects/COMMON/map.h"

namespace Core {

// The perform context that a re-enumeration shares with the operations it
// runs: the pass (mode 1 for the first passes and outside a re-enumeration,
// 2 for the bottom-up pass) and named options, of which the re-enumeration
// sets ATTR_NAME_REENUMERATE_SOURCE_DEVICE_ID.
class OperationContext {
public:
    explicit OperationContext(std::int32_t mode);

    std::int32_t GetMode() const { return mode; }
    bool IsMode2() const { return mode == 2; }

    bool HasOption(const std::string& name) const;
    // The option's text; the empty text when absent.
    std::string GetOption(const std::string& name) const;
    // Inserts the option or replaces its text.
    void SetOption(const std::string& name, const std::string& value);

private:
    std::int32_t mode;
    Common::map<std::string, std::string> options;
};

} // namespace Core
