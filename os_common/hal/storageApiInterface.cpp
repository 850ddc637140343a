/*
 * Maps each identifier of the storage API vocabulary to its string member and a short-name table,
 * and supplies the default forms of the download and echo-buffer calls. A static table, built once
 * from the vocabulary definition, pairs every short name with a pointer to its member and an
 * external flag. The constructor seeds each member and the symbol table from that table, and the
 * lookup, rebind and external checks all walk it. The convenience overloads pass a do-nothing
 * heartbeat or a cleared outcome to the pure virtual forms, and the echo test drives WRITE BUFFER
 * and READ BUFFER through them.
 */
#include "os_common/hal/storageApiInterface.h"

#include <cstring>
#include <vector>

#include "platform/Module.h"

namespace hal {

namespace {

// One vocabulary entry: member points at the StorageApiInterface string holding the identifier's
// current text, so code can read or write that text by short name.
struct ApiIdentifier {
    const char* shortName;
    std::string StorageApiInterface::*member;
    bool external;
};

// Filled on the first call by expanding each definition line into an entry, with the external
// macro setting the flag true; every lookup in this file walks this one table.
const std::vector<ApiIdentifier>& vocabulary() {
    static platform::LibraryStatic<std::vector<ApiIdentifier>> identifiers(
        std::initializer_list<ApiIdentifier>{
#define STORAGE_API_IDENTIFIER(name) {#name, &StorageApiInterface::name, false},
#define STORAGE_API_EXTERNAL_IDENTIFIER(name) {#name, &StorageApiInterface::name, true},
#include "os_common/hal/storageApiVocabulary.def"
#undef STORAGE_API_EXTERNAL_IDENTIFIER
#undef STORAGE_API_IDENTIFIER
        });
    return *identifiers;
}

// Linear search by exact, case-sensitive comparison; returns the first match, or null for a name
// outside the vocabulary, which makes the callers report false.
const ApiIdentifier* findIdentifier(const std::string& shortName) {
    for (const ApiIdentifier& identifier : vocabulary()) {
        if (shortName == identifier.shortName) {
            return &identifier;
        }
    }
    return nullptr;
}

// Echo buffer mode of WRITE BUFFER and READ BUFFER.
constexpr std::int32_t echoBufferMode = 0x0A;
constexpr std::uint64_t echoBufferLimit = 4096;

} // namespace

const char* const StorageApiInterface::attributePrefix = "::hal::STORAGE_API::";

// Each member and its map entry start as the same prefixed text: a short name Foo gives
// "::hal::STORAGE_API::Foo". Derived constructors rebind only after this has run.
StorageApiInterface::StorageApiInterface() {
    for (const ApiIdentifier& identifier : vocabulary()) {
        const std::string text = attributeName(identifier.shortName);
        this->*identifier.member = text;
        symbolTable.emplace(identifier.shortName, text);
    }
}

StorageApiInterface::~StorageApiInterface() = default;

std::string StorageApiInterface::attributeName(const std::string& shortName) {
    return attributePrefix + shortName;
}

bool StorageApiInterface::isExternalShortName(const std::string& shortName) {
    const ApiIdentifier* identifier = findIdentifier(shortName);
    return identifier != nullptr && identifier->external;
}

const std::set<std::string>& StorageApiInterface::shortNames() {
    static platform::LibraryStatic<std::set<std::string>> names([] {
        std::set<std::string> all;
        for (const ApiIdentifier& identifier : vocabulary()) {
            all.insert(identifier.shortName);
        }
        return all;
    }());
    return *names;
}

bool StorageApiInterface::rebind(const std::string& shortName, const std::string& text) {
    const ApiIdentifier* identifier = findIdentifier(shortName);
    if (identifier == nullptr) {
        return false;
    }
    // Member and map change together, so text comparisons and getSymbolTable agree afterwards.
    this->*identifier->member = text;
    symbolTable[shortName] = text;
    return true;
}

bool StorageApiInterface::rebindShortName(const std::string& shortName, const std::string& text) {
    if (findIdentifier(shortName) == nullptr) {
        return false;
    }
    symbolTable[shortName] = text;
    return true;
}

// Compares against the members' current texts, so a rebound identifier matches its new text and no
// longer its prefixed one.
bool StorageApiInterface::isExternalIdentifierText(const std::string& text) const {
    for (const ApiIdentifier& identifier : vocabulary()) {
        if (identifier.external && this->*identifier.member == text) {
            return true;
        }
    }
    return false;
}

bool StorageApiInterface::SCSI_WriteBuffer(const std::string& deviceId, const std::uint8_t* data,
                                           std::uint64_t length, std::int32_t mode,
                                           std::int32_t modeSpecific, bool immediate) {
    HeartbeatStub heartbeat;
    return SCSI_WriteBuffer(deviceId, data, length, mode, modeSpecific, immediate, heartbeat);
}

bool StorageApiInterface::SCSI_WriteBuffer(const std::string& deviceId, const std::uint8_t* data,
                                           std::uint64_t length, std::int32_t mode,
                                           std::int32_t modeSpecific, bool immediate,
                                           HeartbeatInterface& heartbeat,
                                           WriteBufferOutcome& outcome) {
    // Reset to both flags false first, so an implementation that does not override this form
    // reports nothing beyond the result.
    outcome = WriteBufferOutcome();
    return SCSI_WriteBuffer(deviceId, data, length, mode, modeSpecific, immediate, heartbeat);
}

bool StorageApiInterface::NVME_FlashFirmware(const std::string& deviceId, const std::uint8_t* image,
                                             std::uint64_t size) {
    HeartbeatStub heartbeat;
    return NVME_FlashFirmware(deviceId, image, size, heartbeat);
}

bool StorageApiInterface::SCSI_EchoBufferTest(const std::string& deviceId, std::uint64_t& length) {
    // The length is clamped to 4096, then rounded down to a multiple of 512: 5000 becomes 4096,
    // 1000 becomes 512, and 300 becomes 0, which fails before anything is sent.
    if (length > echoBufferLimit) {
        length = echoBufferLimit;
    }
    length &= ~static_cast<std::uint64_t>(0x1FF);
    if (length == 0) {
        return false;
    }
    const std::size_t size = static_cast<std::size_t>(length);
    // The read area first, the pattern after it.
    std::vector<std::uint8_t> area(2 * size);
    std::memset(area.data(), 'R', size);
    std::memset(area.data() + size, 'W', size);
    const std::uint8_t* pattern = area.data() + size;
    // Only the 'W' half goes out; the read lands in the 'R' half, and since its length argument
    // may shrink on return, the comparison uses the saved size.
    if (!SCSI_WriteBuffer(deviceId, pattern, length, echoBufferMode, 0, false)) {
        return false;
    }
    if (!SCSI_ReadBuffer(deviceId, echoBufferMode, area.data(), length)) {
        return false;
    }
    // A read that returned fewer bytes than were written leaves 'R' bytes in
    // the compared range, which then differ from the pattern.
    return std::memcmp(area.data(), pattern, size) == 0;
}

} // namespace hal
