/*
 * Writes the items of a machine-file list over a computed controller answer. Each item names a
 * byte offset `at` and exactly one value: a little-endian number of 1, 2, 4 or 8 bytes, text
 * padded with zeros to a width, or raw hex bytes. applyAnswerFields walks the list under its key
 * in order and hands each item to applyOne. applyOne checks the item's shape and uses checkInside
 * to check its bounds before writing, and reports any mismatch through Fields::fail on that item.
 */
#include "sim/devices/AnswerFields.h"

#include <limits>
#include <string>

namespace sim {
namespace devices {

namespace {

struct Width {
    const char* key;
    std::size_t bytes;
};

const Width kNumbers[] = {{"u8", 1}, {"u16", 2}, {"u32", 4}, {"u64", 8}};

// Fails unless `count` bytes from `at` lie inside the answer.
void checkInside(const Fields& item, const char* key, std::uint64_t at, std::uint64_t count,
                 std::size_t size) {
    // The test is written as count > size - at, and only after at <= size is known, so the
    // subtraction cannot wrap; e.g. size 16, at 14, count 4 gives 4 > 2 and fails.
    if (at > size || count > size - at)
        item.fail(key, "at " + std::to_string(at) + " (" + std::to_string(count) +
                           " bytes) runs past the answer's " + std::to_string(size) + " bytes");
}

void applyOne(const Fields& item, std::vector<std::uint8_t>& answer) {
    if (!item.given("at"))
        item.fail("at", "is required");
    // The default 0 is never used because `at` is required; the 32-bit bound keeps the size_t
    // casts below exact.
    const std::uint64_t at = item.number("at", 0, std::numeric_limits<std::uint32_t>::max());

    const char* kind = nullptr;
    // Every value key present is counted, and kind keeps the last one found; that choice only
    // matters once kinds is exactly 1.
    int kinds = 0;
    for (const Width& w : kNumbers) {
        if (item.has(w.key)) {
            kind = w.key;
            ++kinds;
        }
    }
    for (const char* other : {"text", "hex"}) {
        if (item.has(other)) {
            kind = other;
            ++kinds;
        }
    }
    if (kinds != 1)
        item.fail("at", "needs exactly one of u8, u16, u32, u64, text or hex beside it");

    for (const Width& w : kNumbers) {
        if (std::string(kind) != w.key)
            continue;
        const std::uint64_t max =
            w.bytes == 8 ? std::numeric_limits<std::uint64_t>::max() : (1ull << (8 * w.bytes)) - 1;
        const std::uint64_t value = item.number(w.key, 0, max);
        checkInside(item, w.key, at, w.bytes, answer.size());
        // Least significant byte first: u16 0x1234 at 4 writes 0x34 to byte 4 and 0x12 to byte 5.
        for (std::size_t i = 0; i < w.bytes; ++i)
            answer[static_cast<std::size_t>(at) + i] = static_cast<std::uint8_t>(value >> (8 * i));
        return;
    }
    if (std::string(kind) == "text") {
        const std::string text = item.text("text");
        // The width defaults to the text's length and is capped at the answer's size; e.g. "AB"
        // with width 4 writes 41 42 00 00.
        const std::uint64_t width = item.number("width", text.size(), answer.size());
        if (text.size() > width)
            item.fail("text", "is longer than its width " + std::to_string(width));
        checkInside(item, "text", at, width, answer.size());
        for (std::size_t i = 0; i < width; ++i)
            answer[static_cast<std::size_t>(at) + i] =
                i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0;
        return;
    }
    // Hex is the only kind left here, and its length is capped at the answer's size.
    const std::vector<std::uint8_t> bytes = item.hex("hex", answer.size());
    checkInside(item, "hex", at, bytes.size(), answer.size());
    for (std::size_t i = 0; i < bytes.size(); ++i)
        answer[static_cast<std::size_t>(at) + i] = bytes[i];
}

} // namespace

void applyAnswerFields(const Fields& entry, std::vector<std::uint8_t>& answer) {
    applyAnswerFields(entry, "fields", answer);
}

void applyAnswerFields(const Fields& entry, const char* key, std::vector<std::uint8_t>& answer) {
    for (const Fields& item : entry.list(key))
        applyOne(item, answer);
}

} // namespace devices
} // namespace sim
