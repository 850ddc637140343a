/*
 * Keeps the PIC state of each box that has a `pic` object and hooks it into the controller's BMIC
 * traffic. answer takes a flash write (0x27 with opcode 0x6C) whose image comes with the command
 * or from what ControllerFlash collected, checks its size against `imageSize`, and sets the
 * version to `newVersion`. show then writes that version into later sense bus parameters reads for
 * the box, and save puts back only versions that differ from the ones loaded.
 */
#include "sim/devices/BackplanePic.h"

#include <nlohmann/json.hpp>

#include "sim/devices/BmicAnswers.h"
#include "sim/devices/ControllerFlash.h"

#include <algorithm>

namespace sim {
namespace devices {

namespace {

constexpr std::uint8_t kPicBmicRead = 0x26;
constexpr std::uint8_t kPicBmicWrite = 0x27;
constexpr std::uint8_t kPicSenseBusParameters = 0x65;
constexpr std::uint8_t kFlashPic = 0x6C;
// Where the sense bus parameters record carries the PIC's application
// firmware version.
constexpr std::size_t kPicVersionAt = 1190;

// The request word is CDB bytes 2 to 5, big-endian: bytes 00 00 01 02 give 0x102. answer uses only
// its top byte (CDB byte 2) as the box index; show compares the whole word.
std::uint32_t Word(const ScsiCommand& c) {
    return (std::uint32_t(c.cdb[2]) << 24) | (std::uint32_t(c.cdb[3]) << 16) |
           (std::uint32_t(c.cdb[4]) << 8) | c.cdb[5];
}

} // namespace

BackplanePic::BackplanePic(const Fields& controller) {
    const std::vector<Fields> boxes = controller.list("boxes");
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (!boxes[i].given("pic"))
            continue;
        // `item` keeps the box's position in the list even though boxes without a PIC are skipped,
        // so save can address the JSON array directly.
        const Fields f = boxes[i].child("pic");
        Pic pic;
        pic.item = i;
        pic.index = static_cast<std::uint32_t>(boxes[i].number("index", 0, 0xFFFF));
        pic.version = static_cast<std::uint8_t>(f.number("version", 0, 0xFF));
        // `loaded` keeps the file's version, so save writes only a version a flash changed.
        pic.loaded = pic.version;
        pic.imageSize = f.number("imageSize", 0, 0xFFFFFFFFu);
        // `hasNewVersion` tells an absent `newVersion` apart from a given 0; a flash is refused
        // without it.
        pic.hasNewVersion = f.given("newVersion");
        pic.newVersion = static_cast<std::uint8_t>(f.number("newVersion", 0, 0xFF));
        pics.push_back(pic);
    }
}

// Returns the first PIC with that index, or null when no box with a PIC has it.
BackplanePic::Pic* BackplanePic::find(std::uint32_t index) {
    for (Pic& pic : pics)
        if (pic.index == index)
            return &pic;
    return nullptr;
}

bool BackplanePic::answer(const ScsiCommand& c, ControllerFlash& collected, ScsiOutcome& outcome) {
    if (!BmicAnswers::isControllerCommand(c) || c.cdb[0] != kPicBmicWrite || c.cdb[6] != kFlashPic)
        return false;
    // CDB bytes 7 and 8 hold the transfer length, big-endian.
    const std::uint32_t length = (std::uint32_t(c.cdb[7]) << 8) | c.cdb[8];
    const bool withData = c.dataOut && c.data != nullptr && c.dataLength != 0 && length != 0;
    std::uint64_t size = 0;
    bool whole = false;
    if (withData) {
        // Uses the smaller of the CDB length and the buffer: a length of 0x1000 with 0x800 bytes
        // of buffer counts as a 0x800-byte image.
        size = std::min(length, c.dataLength);
        whole = true;
    } else {
        // takeCollected empties the collect buffer whether or not the image was whole, so a
        // refused flash also loses what was collected.
        whole = collected.takeCollected(size);
    }
    Pic* pic = find(Word(c) >> 24);
    // A flash is refused when no PIC has that index, the image is incomplete, `imageSize` is 0 or
    // differs from the size, or no new version is given.
    if (!pic || !whole || pic->imageSize == 0 || size != pic->imageSize || !pic->hasNewVersion) {
        // ILLEGAL REQUEST, invalid field in parameter list.
        outcome = ScsiDevice::checkCondition(0x05, 0x26, 0);
        return true;
    }
    pic->version = pic->newVersion;
    outcome = ScsiOutcome();
    // Only data carried by the command counts as transferred; an image from the collect buffer
    // moves nothing now.
    outcome.transferred = withData ? static_cast<std::uint32_t>(size) : 0;
    return true;
}

void BackplanePic::show(const ScsiCommand& c, const ScsiOutcome& outcome) const {
    // The answer must be GOOD and must have transferred more than kPicVersionAt bytes, so the
    // version byte lies inside the data actually returned.
    if (!BmicAnswers::isControllerCommand(c) || c.cdb[0] != kPicBmicRead ||
        c.cdb[6] != kPicSenseBusParameters || outcome.status != kScsiGood || c.data == nullptr ||
        outcome.transferred <= kPicVersionAt)
        return;
    for (const Pic& pic : pics)
        if (pic.index == Word(c))
            c.data[kPicVersionAt] = pic.version;
}

void BackplanePic::save(nlohmann::json& controller) const {
    const auto boxes = controller.find("boxes");
    if (boxes == controller.end() || !boxes->is_array())
        return;
    for (const Pic& pic : pics)
        if (pic.version != pic.loaded && pic.item < boxes->size())
            (*boxes)[pic.item]["pic"]["version"] = pic.version;
}

} // namespace devices
} // namespace sim
