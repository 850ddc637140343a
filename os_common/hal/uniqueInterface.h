#pragma once

#include <string>

#include "os_common/exception_handling/runtimeExceptionBase.h"

// Anything with a unique id text. Sets of devices are ordered by that id.
class UniqueInterface {
public:
    virtual std::string getId() const = 0;
    virtual ~UniqueInterface() = default;

    // Orders by id, compared as unsigned bytes; at a tie of the common part the
    // shorter id sorts first. A null pointer has no id to compare and throws.
    class compare_ptr {
    public:
        CP_DECLARE_EXCEPTION(InvalidNullIDPointer, RuntimeExceptionBase,
                             "NULL pointers are not allowed");

        bool operator()(const UniqueInterface* a, const UniqueInterface* b) const;
    };
};
