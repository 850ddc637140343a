#pragma once

// The OS facts of the uname-style report, each a zero-terminated text of at
// most 39 characters.
struct UnameRecord {
    static constexpr int fieldSize = 40;
    char sysname[fieldSize];
    char nodename[fieldSize];
    char release[fieldSize];
    char version[fieldSize];
    char machine[fieldSize];
};

class UnameInterface {
public:
    virtual ~UnameInterface() = default;
    // Fills the record; false when a part could not be read (the parts read
    // so far stay written).
    virtual bool uname(UnameRecord* record) = 0;
};

// The report of the running system: name, architecture number, version
// ("10.0", "SP 0 Build 20348") and the host's official name.
class UnameImpl : public UnameInterface {
public:
    bool uname(UnameRecord* record) override;
};

// The process-wide instance.
UnameImpl& unameImpl();
