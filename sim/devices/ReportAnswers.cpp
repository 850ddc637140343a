/*
 * Builds the controller's physical and logical device reports from the adapter's fields at load,
 * and answers the report commands from them. decodeReportLists turns each device entry that has a
 * `lunAddress` into a physical entry and each `logicalDevices` entry into a logical one.
 * answerReport packs the list the opcode picks behind a big-endian length header and hands it to
 * ScsiDevice::dataIn, which cuts it. Call isReportCommand first: answerReport reads CDB bytes 6 to
 * 9 without checking the CDB length.
 */
#include "sim/devices/ReportAnswers.h"

#include <cstring>

namespace sim {
namespace devices {

namespace {

void copyHex(const Fields& f, const char* key, std::uint8_t* out, std::size_t size) {
    // An empty result leaves the field all zero. Any other length than `size` fails, so an 8-byte
    // WWID must be given as exactly 16 hex digits.
    const std::vector<std::uint8_t> bytes = f.hex(key, size);
    if (!bytes.empty() && bytes.size() != size)
        f.fail(key, "must be " + std::to_string(size * 2) + " hex digits");
    std::memset(out, 0, size);
    if (!bytes.empty())
        std::memcpy(out, bytes.data(), size);
}

} // namespace

ReportLists decodeReportLists(const Fields& adapter) {
    ReportLists lists;
    for (const Fields& d : adapter.list("devices")) {
        if (!d.given("lunAddress"))
            continue;
        ReportLists::Physical p{};
        copyHex(d, "lunAddress", p.lun, 8);
        copyHex(d, "wwid", p.wwid, 8);
        p.deviceType = static_cast<std::uint8_t>(d.number("reportDeviceType", 2, 0xFF));
        p.flags = d.flag("tape", false) ? 0x01 : 0x00;
        lists.physical.push_back(p);
    }
    for (const Fields& l : adapter.list("logicalDevices")) {
        ReportLists::Logical e{};
        // The logical number goes in little-endian, so 0x0102 gives lun[0] = 0x02 and lun[1] =
        // 0x01.
        const std::uint64_t number = l.number("lun", 0, 0xFFFF);
        e.lun[0] = static_cast<std::uint8_t>(number);
        e.lun[1] = static_cast<std::uint8_t>(number >> 8);
        e.lun[3] = 0x40;
        if (l.flag("external", false))
            e.lun[4] = 1;
        copyHex(l, "wwid", e.wwid, 16);
        lists.logical.push_back(e);
    }
    return lists;
}

bool isReportCommand(const ScsiCommand& command) {
    if (command.cdbLength < 10)
        return false;
    const std::uint8_t op = command.cdb[0];
    return op == 0xC2 || op == 0xC3 || op == 0xC4;
}

ScsiOutcome answerReport(const ReportLists& lists, const ScsiCommand& command, bool overrun) {
    // 0xC2 and 0xC4 both take the logical list; only 0xC3 takes the physical one.
    const bool physical = command.cdb[0] == 0xC3;
    const std::size_t count = physical ? lists.physical.size() : lists.logical.size();
    std::vector<std::uint8_t> bytes(8 + 24 * count, 0);
    // The length counts the entries but not the 8-byte header. Three physical entries give 72 (00
    // 00 00 48) in an 80-byte buffer. With `overrun` only the header changes, not the bytes sent.
    const std::uint32_t length = overrun ? 0xFFFFFFF0u : static_cast<std::uint32_t>(24 * count);
    bytes[0] = static_cast<std::uint8_t>(length >> 24);
    bytes[1] = static_cast<std::uint8_t>(length >> 16);
    bytes[2] = static_cast<std::uint8_t>(length >> 8);
    bytes[3] = static_cast<std::uint8_t>(length);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* e = bytes.data() + 8 + 24 * i;
        if (physical) {
            const ReportLists::Physical& p = lists.physical[i];
            std::memcpy(e, p.lun, 8);
            std::memcpy(e + 8, p.wwid, 8);
            e[16] = p.deviceType;
            e[17] = p.flags;
        } else {
            std::memcpy(e, lists.logical[i].lun, 8);
            std::memcpy(e + 8, lists.logical[i].wwid, 16);
        }
    }
    // The allocation length is big-endian in bytes 6 to 9, which isReportCommand's 10-byte minimum
    // keeps inside the CDB.
    const std::uint32_t allocation = (std::uint32_t(command.cdb[6]) << 24) |
                                     (std::uint32_t(command.cdb[7]) << 16) |
                                     (std::uint32_t(command.cdb[8]) << 8) | command.cdb[9];
    return ScsiDevice::dataIn(command, bytes, allocation);
}

} // namespace devices
} // namespace sim
