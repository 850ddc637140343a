/*
 * Builds the SMBIOS record once at load: either the raw bytes as given, or an eight-byte header
 * followed by each listed structure in order with its formatted area and its strings, after which
 * the header's length field is filled in. A machine without the section has no table at all.
 */
#include "sim/SmbiosSection.h"

namespace sim {

const std::size_t SmbiosSection::kSlot = registerSection<SmbiosSection>();

namespace {

// Largest record the section builds or takes: what a 32-bit length can
// describe is far beyond any firmware; this keeps fixtures honest.
constexpr std::size_t kMaxRecord = 1u << 24;
constexpr std::size_t kRecordHeader = 8;

void putLe(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

} // namespace

SmbiosSection::SmbiosSection(const SectionSource& source) {
    if (!source.present())
        return;
    const Fields s = source.object();
    hasTable = true;
    if (s.has("raw")) {
        if (s.has("structures") || s.has("version"))
            s.fail("raw", "stands alone: a section with raw has no version or structures");
        // raw is taken whole, up to kMaxRecord bytes, and no header is added to it.
        bytes = s.hex("raw", kMaxRecord);
        return;
    }
    const std::vector<std::uint64_t> version =
        s.has("version") ? s.numbers("version", 2, 255) : std::vector<std::uint64_t>{3, 0};
    bytes.push_back(0); // calling method
    bytes.push_back(static_cast<std::uint8_t>(version[0]));
    bytes.push_back(static_cast<std::uint8_t>(version[1]));
    bytes.push_back(0); // DMI revision
    putLe(bytes, 0, 4); // table length, set below
    std::uint64_t handle = 0;
    for (const Fields& st : s.list("structures")) {
        if (!st.has("type"))
            st.fail("type", "is required");
        const std::uint8_t type = static_cast<std::uint8_t>(st.number("type", 0, 255));
        // The formatted area is capped at 251 bytes so that the length byte, four header bytes
        // plus this area, stays within 255.
        const std::vector<std::uint8_t> formatted = st.hex("formatted", 255 - 4);
        bytes.push_back(type);
        bytes.push_back(static_cast<std::uint8_t>(4 + formatted.size()));
        // A handle that is not given is the structure's position in the list, counting from 0,
        // even when earlier structures named their own handles.
        putLe(bytes, st.number("handle", handle, 0xFFFF), 2);
        ++handle;
        bytes.insert(bytes.end(), formatted.begin(), formatted.end());
        const std::vector<std::string> strings = st.texts("strings");
        for (const std::string& text : strings) {
            if (text.empty() || text.find('\0') != std::string::npos)
                st.fail("strings", "must be texts that are not empty and hold no NUL");
            bytes.insert(bytes.end(), text.begin(), text.end());
            bytes.push_back(0);
        }
        // Every structure ends in two NULs: with strings, the last string's terminator plus one
        // more; with none, an extra pair. A structure with two formatted bytes and no strings
        // therefore takes 4 + 2 + 2 bytes.
        if (strings.empty())
            bytes.push_back(0);
        bytes.push_back(0);
        if (bytes.size() > kMaxRecord)
            st.fail("strings",
                    "make the table larger than " + std::to_string(kMaxRecord) + " bytes");
    }
    // The length counts the structures only, not the eight-byte header.
    const std::uint64_t length = bytes.size() - kRecordHeader;
    for (int i = 0; i < 4; ++i)
        bytes[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
}

} // namespace sim
