/*
 * Decodes a drive's configured SCSI answers (VPD, log, diagnostic and buffer pages, capacity and
 * block data, download settings, sanitize progress and fault counts) and answers the commands it
 * knows from them. For any other command it returns false, so the caller answers it. State carries
 * across commands: the download offset reached so far, a pending image, the echo buffer, the
 * sanitize progress and the fault counters, each counter spent one per command. Activation writes
 * the new revision into the standard INQUIRY bytes the caller passes in, and save writes the
 * changed counters, away count and WWID back to the drive's entry.
 */
#include "sim/devices/DriveAnswers.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace sim {
namespace devices {

namespace {

// The sense keys and the status used in the check conditions below; kTaskSetFull is a SCSI status,
// not a sense key.
constexpr std::uint8_t kIllegalRequest = 0x05;
constexpr std::uint8_t kUnitAttention = 0x06;
constexpr std::uint8_t kAbortedCommand = 0x0B;
constexpr std::uint8_t kTaskSetFull = 0x28;
// The most bytes one echo-buffer WRITE BUFFER may store.
constexpr std::uint32_t kEchoBufferSize = 4096;
// The most bytes one blockData item may give: 1 MiB.
constexpr std::size_t kMaxBlockDataBytes = 1u << 20;
// Beyond any 16-bit parameter pointer: the key of a page given without one.
constexpr std::uint32_t kAnyLogParameter = 0x10000;

// Pages keyed by two hex digits ("83", "D0").
std::map<std::uint8_t, std::vector<std::uint8_t>> readPages(const Fields& parent, const char* key) {
    // A missing or non-object child gives no pages. Each key must be one or two characters that
    // the hex parse consumes fully, and each value is at most 65536 bytes. Keys such as "3" and
    // "03" name the same page, and the later one replaces the earlier.
    std::map<std::uint8_t, std::vector<std::uint8_t>> pages;
    const Fields pagesFields = parent.child(key);
    if (!pagesFields.json().is_object())
        return pages;
    for (auto it = pagesFields.json().begin(); it != pagesFields.json().end(); ++it) {
        const std::string name = it.key();
        char* end = nullptr;
        const unsigned long code = std::strtoul(name.c_str(), &end, 16);
        if (name.empty() || name.size() > 2 || *end != '\0')
            pagesFields.fail(name, "must be a page code of one or two hex digits");
        pages[static_cast<std::uint8_t>(code)] = pagesFields.hex(name.c_str(), 65536);
    }
    return pages;
}

// LOG SENSE pages keyed by page code ("2F"), or by page code and parameter
// pointer ("2F/4", the pointer of CDB bytes 5 and 6), in hex. A bare page
// code is kept under kAnyLogParameter and answers whatever pointer is asked.
std::map<std::uint32_t, std::vector<std::uint8_t>> readLogSensePages(const Fields& parent) {
    std::map<std::uint32_t, std::vector<std::uint8_t>> pages;
    const Fields logFields = parent.child("log");
    if (!logFields.json().is_object())
        return pages;
    for (auto it = logFields.json().begin(); it != logFields.json().end(); ++it) {
        const std::string name = it.key();
        const std::size_t slash = name.find('/');
        const std::string code = name.substr(0, slash);
        const std::string pointer =
            slash == std::string::npos ? std::string() : name.substr(slash + 1);
        char* codeEnd = nullptr;
        const unsigned long page = std::strtoul(code.c_str(), &codeEnd, 16);
        char* pointerEnd = nullptr;
        const unsigned long parameter = std::strtoul(pointer.c_str(), &pointerEnd, 16);
        const bool codeOk = !code.empty() && code.size() <= 2 && *codeEnd == '\0' &&
                            std::isxdigit(static_cast<unsigned char>(code[0]));
        const bool pointerOk = slash == std::string::npos ||
                               (!pointer.empty() && pointer.size() <= 4 && *pointerEnd == '\0' &&
                                std::isxdigit(static_cast<unsigned char>(pointer[0])));
        if (!codeOk || !pointerOk || page > 0x3F)
            logFields.fail(name, "must be a page code (00 to 3F), or a page code and a parameter "
                                 "pointer (\"2F/4\"), in hex");
        // The page code goes in bits 16 and up and the pointer in the low 16 bits, so "2F/4"
        // becomes 0x2F0004.
        const std::uint32_t key =
            static_cast<std::uint32_t>(page) << 16 |
            (slash == std::string::npos ? kAnyLogParameter : static_cast<std::uint32_t>(parameter));
        // Two keys naming the same page and pointer, such as "2F/4" and "2f/04", fail the load
        // instead of one replacing the other.
        if (pages.count(key))
            logFields.fail(name, "names a page given twice");
        pages[key] = logFields.hex(name.c_str(), 65536);
    }
    return pages;
}

// One-command answers keyed "48/3": operation code and service action, in
// hex.
std::map<std::uint32_t, std::vector<std::uint8_t>> readOneCommandAnswers(const Fields& f) {
    std::map<std::uint32_t, std::vector<std::uint8_t>> answers;
    for (auto it = f.json().begin(); it != f.json().end(); ++it) {
        const std::string name = it.key();
        const std::size_t slash = name.find('/');
        char* end = nullptr;
        const std::string op = name.substr(0, slash);
        const unsigned long code = std::strtoul(op.c_str(), &end, 16);
        const bool opOk = !op.empty() && op.size() <= 2 && *end == '\0';
        const std::string sa = slash == std::string::npos ? std::string() : name.substr(slash + 1);
        const unsigned long action = std::strtoul(sa.c_str(), &end, 16);
        // The service action is required, and neither part may carry a sign, which strtoul would
        // otherwise accept. "48/3" becomes key 0x480003, the same form answer builds from CDB
        // bytes 3 to 5.
        if (!opOk || sa.empty() || sa.size() > 4 || *end != '\0' || op[0] == '-' || sa[0] == '-' ||
            op[0] == '+' || sa[0] == '+')
            f.fail(name, "must be an operation code and a service action in hex (\"48/3\")");
        answers[static_cast<std::uint32_t>(code << 16 | action)] = f.hex(name.c_str(), 65535);
    }
    return answers;
}

// Reads n bytes big-endian, the way CDB fields are laid out: be(p, 3) over 01 02 03 gives
// 0x010203.
std::uint32_t be(const std::uint8_t* p, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

std::uint64_t be64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Writes the low n bytes of v big-endian and drops the higher bits, so putBe(p, 0x123456, 2)
// writes 34 56.
void putBe(std::uint8_t* p, std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
        p[i] = static_cast<std::uint8_t>(v);
        v >>= 8;
    }
}

// Answers a page by its code, or ILLEGAL REQUEST when the file gives none. dataIn gets the
// allocation length the CDB asks for.
ScsiOutcome page(const ScsiCommand& command,
                 const std::map<std::uint8_t, std::vector<std::uint8_t>>& pages, std::uint8_t code,
                 std::uint32_t allocation) {
    const auto it = pages.find(code);
    if (it == pages.end())
        return ScsiDevice::checkCondition(kIllegalRequest, 0x24, 0);
    return ScsiDevice::dataIn(command, it->second, allocation);
}

} // namespace

// `standardInquiry` is kept as a pointer, not copied. activate later writes into it, so it must
// stay valid as long as this object.
DriveAnswers::DriveAnswers(const Fields& f, std::uint8_t* standardInquiry)
    : inquiry(standardInquiry) {
    const Fields p = f.child("pages");
    vpd = readPages(p, "vpd");
    logPages = readLogSensePages(p);
    diagnosticPages = readPages(p, "diagnostic");
    readBuffers = readPages(p, "readBuffer");
    dataBuffers = readPages(p, "dataBuffer");
    modeSense = p.hex("modeSense", 65535);
    requestSense = p.hex("requestSense", 252);
    // supportedOpCodes is either an object of per-command answers, used for one-command requests,
    // or one hex blob returned whole. Only one of the two is kept.
    const auto opCodes = p.json().is_object() ? p.json().find("supportedOpCodes") : p.json().end();
    if (p.json().is_object() && opCodes != p.json().end() && opCodes->is_object())
        oneCommand = readOneCommandAnswers(p.child("supportedOpCodes"));
    else
        supportedOpCodes = p.hex("supportedOpCodes", 65535);
    const Fields capacity = f.child("capacity");
    blocks = capacity.number("blocks", 0, ~0ull);
    blockSize = static_cast<std::uint32_t>(capacity.number("blockSize", 512, 1u << 20));
    // A zero block size is refused because the block loops here and in READ step by it.
    if (blockSize == 0)
        capacity.fail("blockSize", "must not be 0");
    // Given bytes run on over as many blocks as they fill, the last one
    // zero-filled.
    for (const Fields& item : capacity.list("blockData")) {
        if (!item.given("lba"))
            item.fail("lba", "is required");
        const std::uint64_t lba = item.number("lba", 0, ~0ull);
        const std::vector<std::uint8_t> bytes = item.hex("bytes", kMaxBlockDataBytes);
        // With blockSize 512, 1000 bytes at lba 10 fill block 10 with bytes 0 to 511, and block 11
        // with bytes 512 to 999 followed by 24 zeros. A later item naming the same block replaces
        // that block whole.
        for (std::size_t at = 0; at < bytes.size(); at += blockSize) {
            std::vector<std::uint8_t>& block = blockData[lba + at / blockSize];
            block.assign(blockSize, 0);
            std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      bytes.begin() + static_cast<std::ptrdiff_t>(
                                          std::min<std::size_t>(bytes.size(), at + blockSize)),
                      block.begin());
        }
    }
    // An OS disk (schema-disks.md) may give its page 0x83 designators and
    // its READ CAPACITY(16) answer in the disk's own terms; they become the
    // same answers, so each command has one.
    if (f.given("vpd83")) {
        if (vpd.count(0x83))
            f.fail("vpd83", "cannot be given together with pages.vpd.83");
        const std::vector<std::uint8_t> designators = f.hex("vpd83", 1000);
        // The page header copies its device type from byte 0 of the standard INQUIRY, so that
        // buffer must already be filled here. Bytes 2 and 3 carry the designator length
        // big-endian.
        std::vector<std::uint8_t> page = {static_cast<std::uint8_t>(inquiry[0] & 0x1F), 0x83,
                                          static_cast<std::uint8_t>(designators.size() >> 8),
                                          static_cast<std::uint8_t>(designators.size())};
        page.insert(page.end(), designators.begin(), designators.end());
        vpd[0x83] = page;
    }
    if (f.given("readCapacity")) {
        if (f.given("capacity"))
            f.fail("readCapacity", "cannot be given together with capacity");
        const Fields r = f.child("readCapacity");
        // lastLba stops one short of the maximum, so adding 1 cannot wrap. These values replace
        // the capacity defaults read above.
        blocks = r.number("lastLba", 0, ~0ull - 1) + 1;
        blockSize = static_cast<std::uint32_t>(r.number("blockLength", 512, 0xFFFFFFFFu));
        exponent = static_cast<std::uint8_t>(r.number("exponent", 0, 15));
    }
    const Fields download = f.child("download");
    // The image size must fit the 3-byte offset and length fields of WRITE BUFFER. A size of 0
    // means a download never completes by size.
    imageSize = static_cast<std::uint32_t>(download.number("imageSize", 0, 0xFFFFFF));
    newRevision = download.text("newRevision");
    if (newRevision.size() > 4)
        download.fail("newRevision", "must be at most 4 characters");
    pending = download.flag("pending", false);
    if (download.given("bufferId"))
        bufferId = static_cast<int>(download.number("bufferId", 0, 0xFF));
    awayAfterReset = static_cast<std::uint32_t>(download.number("awayAfterReset", 0, 0xFFFFFFFF));
    awayReportsLeft = static_cast<std::uint32_t>(download.number("awayReportsLeft", 0, 0xFFFFFFFF));
    wwidAfterReset = download.hex("wwidAfterReset", 8);
    // The WWID is either absent or exactly 8 bytes.
    if (!wwidAfterReset.empty() && wwidAfterReset.size() != 8)
        download.fail("wwidAfterReset", "must be 16 hex digits");
    if (f.given("sanitize")) {
        // The sanitize answer writes bytes 2 to 17 of the default 18-byte sense. A configured
        // requestSense, whose length is not checked, therefore cannot be combined with it.
        if (!requestSense.empty())
            f.fail("sanitize", "cannot be given together with pages.requestSense");
        const Fields sanitize = f.child("sanitize");
        sanitizing = true;
        sanitizeProgress = static_cast<std::uint32_t>(sanitize.number("progress", 0, 0xFFFF));
        sanitizeStep = static_cast<std::uint32_t>(sanitize.number("step", 0, 0xFFFF));
    }
    const Fields faults = f.child("faults");
    // Each count is spent by one command, in answer and writeBuffer.
    unitAttentions = static_cast<std::uint32_t>(faults.number("unitAttention", 0, 0xFFFFFFFF));
    taskSetFulls = static_cast<std::uint32_t>(faults.number("taskSetFull", 0, 0xFFFFFFFF));
    activationCheckConditions =
        static_cast<std::uint32_t>(faults.number("activationCheckConditions", 0, 0xFFFFFFFF));
    rejectDownload = faults.flag("rejectDownload", false);
}

void DriveAnswers::save(nlohmann::json& entry) const {
    saveFaultCount(entry, "unitAttention", unitAttentions);
    saveFaultCount(entry, "taskSetFull", taskSetFulls);
    saveFaultCount(entry, "activationCheckConditions", activationCheckConditions);
    savePendingImage(entry, pending);
    const auto download = entry.find("download");
    // The away count is written when it is nonzero or when the entry already has it. A count run
    // down to 0 thus overwrites the given one, without adding the key to entries that never had
    // it.
    if (awayReportsLeft != 0 ||
        (download != entry.end() && download->is_object() && download->contains("awayReportsLeft")))
        entry["download"]["awayReportsLeft"] = awayReportsLeft;
    if (wwidChanged) {
        // The WWID the device has now, where the file gives it.
        std::string text;
        static const char digits[] = "0123456789ABCDEF";
        // Upper-case hex, two digits per byte: 16 characters for the 8-byte WWID.
        for (const std::uint8_t b : wwidAfterReset) {
            text += digits[b >> 4];
            text += digits[b & 0x0F];
        }
        entry["wwid"] = text;
        const auto identify = entry.find("identifyPhysical");
        // identifyPhysical.wwid is updated only where the entry already gives it.
        if (identify != entry.end() && identify->is_object() && identify->contains("wwid"))
            (*identify)["wwid"] = text;
    }
}

// With `counts` false the report is given without spending one, so a caller can look without using
// up the count.
bool DriveAnswers::takeAwayReport(bool counts) {
    if (awayReportsLeft == 0)
        return false;
    if (counts)
        --awayReportsLeft;
    return true;
}

void DriveAnswers::restart() {
    // A pending image is taken here as a mode 0x0F activation would take it, but without setting
    // the away count or the WWID change.
    if (pending)
        activate();
    // Part of an image (the power went in the middle of a download) is
    // discarded: the next download starts again at offset 0.
    received = 0;
}

bool DriveAnswers::activatesAfterReset() const {
    // VPD page 0x86 byte 4, ACTIVATE MICROCODE (bits 7-6): 10b, the device
    // server activates microcode after a hard reset or power on.
    const auto page = vpd.find(0x86);
    return page != vpd.end() && page->second.size() > 4 && (page->second[4] >> 6) == 2;
}

void DriveAnswers::activate() {
    // Writes the new revision into INQUIRY bytes 32 to 35, padded with spaces: "A1" gives 'A',
    // '1', ' ', ' '. Then it clears the pending image and the progress, and tells the listener if
    // one is set.
    for (std::size_t i = 0; i < 4; ++i)
        inquiry[32 + i] = static_cast<std::uint8_t>(i < newRevision.size() ? newRevision[i] : ' ');
    pending = false;
    received = 0;
    if (activated)
        activated(newRevision);
}

ScsiOutcome DriveAnswers::writeBuffer(const ScsiCommand& command) {
    const std::uint8_t* cdb = command.cdb;
    // The mode comes from the low five bits of CDB byte 1, the buffer id from byte 2, the offset
    // from bytes 3 to 5 and the length from bytes 6 to 8.
    const std::uint8_t mode = cdb[1] & 0x1F;
    const std::uint32_t offset = be(cdb + 3, 3);
    const std::uint32_t length = be(cdb + 6, 3);
    if (mode == 0x0F) {
        // The activation fault is checked before the pending check, so it fires even when no image
        // is pending.
        if (activationCheckConditions) {
            // The drive could not take the image: it must be sent again.
            --activationCheckConditions;
            pending = false;
            received = 0;
            return ScsiDevice::checkCondition(kAbortedCommand, 0, 0);
        }
        // Activation without a pending image is refused.
        if (!pending)
            return ScsiDevice::checkCondition(kIllegalRequest, 0x26, 0);
        activate();
        // The reset takes the processor off its controller for a while.
        awayReportsLeft = awayAfterReset;
        if (!wwidAfterReset.empty())
            wwidChanged = true;
        return ScsiOutcome();
    }
    if (mode == 0x0A) {
        // The echo buffer: no download, so no download fault applies.
        if (offset != 0 || length > kEchoBufferSize || length > command.dataLength)
            return ScsiDevice::checkCondition(kIllegalRequest, 0x24, 0);
        // The echo buffer keeps only the last write; READ BUFFER mode 0x0A returns it.
        echo.assign(command.data, command.data + length);
        return ScsiOutcome();
    }
    // Modes 4 and 5 carry the whole image, 6, 7, 13 and 14 pieces; an
    // enclosure processor also takes its image in pieces by the
    // vendor-specific mode 1.
    const bool whole = mode == 4 || mode == 5;
    const bool enclosure = (inquiry[0] & 0x1F) == 0x0D;
    if (!whole && mode != 6 && mode != 7 && mode != 13 && mode != 14 && !(mode == 1 && enclosure))
        return ScsiDevice::checkCondition(kIllegalRequest, 0x24, 0);
    // A download into another buffer than the device's is refused and
    // leaves what came before as it was.
    if (bufferId >= 0 && cdb[2] != bufferId)
        return ScsiDevice::checkCondition(kIllegalRequest, 0x24, 0);
    // The checks run in order: mode, buffer id, the rejectDownload fault, then the sequence. Only
    // the sequence error below drops the progress.
    if (rejectDownload)
        return ScsiDevice::checkCondition(kIllegalRequest, 0x2C, 0);
    // A piece mode must continue exactly where the last piece ended, and a whole-image mode must
    // start at 0. Either error, or a length beyond the data sent, discards the progress, so the
    // host starts again from 0.
    if (length > command.dataLength || (!whole && offset != received) || (whole && offset != 0)) {
        received = 0;
        return ScsiDevice::checkCondition(kIllegalRequest, 0x26, 0);
    }
    // For example, with imageSize 0x10000 sent in mode 7 pieces of 0x8000: offset 0 leaves
    // received at 0x8000, and offset 0x8000 brings it to 0x10000, so the image is taken.
    received = (whole ? 0 : offset) + length;
    if (imageSize != 0 && received >= imageSize) {
        // Modes 13 and 14 keep the image until a mode 0x0F activates it; a
        // drive whose extended INQUIRY page says it activates new microcode
        // after a hard reset keeps every image until then.
        if (mode == 13 || mode == 14 || activatesAfterReset())
            pending = true;
        else
            activate();
    }
    return ScsiOutcome();
}

ScsiOutcome DriveAnswers::requestSenseAnswer(const ScsiCommand& command) {
    // The file's sense bytes are copied, so the sanitize fields written here never change them.
    std::vector<std::uint8_t> sense = requestSense;
    if (sense.empty()) {
        // Without configured sense, the answer is 18 bytes of fixed-format sense reporting no
        // error, with additional length 10.
        sense.assign(18, 0);
        sense[0] = 0x70;
        sense[7] = 10;
    }
    if (sanitizing) {
        // NOT READY, sanitize in progress, with the progress indication in
        // the sense-key specific bytes (SKSV set).
        sense[2] = 0x02;
        sense[12] = 0x04;
        sense[13] = 0x1B;
        sense[15] = 0x80;
        putBe(&sense[16], sanitizeProgress, 2);
        // Progress advances after each report. With progress 0xC000 and step 0x4000, the first
        // report shows 0xC000; the sum 0x10000 then ends the sanitize, so the next report is the
        // plain sense. A step of 0 reports the same progress forever.
        sanitizeProgress += sanitizeStep;
        if (sanitizeStep != 0 && sanitizeProgress > 0xFFFF)
            sanitizing = false;
    }
    // The allocation length comes from CDB byte 4.
    return ScsiDevice::dataIn(command, sense, command.cdb[4]);
}

ScsiOutcome DriveAnswers::readBuffer(const ScsiCommand& command) {
    const std::uint8_t* cdb = command.cdb;
    // The buffer id in CDB byte 2 selects the data buffer for both modes.
    const auto buffer = dataBuffers.find(cdb[2]);
    const std::uint32_t offset = be(cdb + 3, 3);
    const std::uint32_t allocation = be(cdb + 6, 3);
    if ((cdb[1] & 0x1F) == 3) {
        // The descriptor: offset boundary 0 (any byte), then the capacity;
        // all zero for a buffer id the device has no buffer for.
        std::uint8_t descriptor[4] = {};
        if (buffer != dataBuffers.end())
            putBe(descriptor + 1, buffer->second.size(), 3);
        return ScsiDevice::dataIn(command, descriptor, sizeof descriptor, allocation);
    }
    // An offset equal to the buffer size is allowed and returns no data; any offset beyond it is
    // refused.
    if (buffer == dataBuffers.end() || offset > buffer->second.size())
        return ScsiDevice::checkCondition(kIllegalRequest, 0x24, 0);
    return ScsiDevice::dataIn(command, buffer->second.data() + offset,
                              buffer->second.size() - offset, allocation);
}

bool DriveAnswers::answer(const ScsiCommand& command, ScsiOutcome& o) {
    // A CDB shorter than 6 bytes is left to the caller, as is every command this switch returns
    // false for.
    if (command.cdbLength < 6)
        return false;
    const std::uint8_t* cdb = command.cdb;
    const std::uint8_t op = cdb[0];
    // The WRITE BUFFER faults come before the download itself. A pending unit attention is
    // reported first, then task set full, a bare status with no sense. Each costs one command and
    // leaves the download untouched.
    if (op == 0x3B && command.cdbLength >= 10) {
        if (unitAttentions) {
            --unitAttentions;
            o = ScsiDevice::checkCondition(kUnitAttention, 0x29, 0);
            return true;
        }
        if (taskSetFulls) {
            --taskSetFulls;
            o = ScsiOutcome();
            o.status = kTaskSetFull;
            return true;
        }
        o = writeBuffer(command);
        return true;
    }
    switch (op) {
    case 0x12: // INQUIRY of a VPD page
        // Without the EVPD bit, the standard INQUIRY is the caller's to answer.
        if (!(cdb[1] & 0x01))
            return false;
        o = page(command, vpd, cdb[2], be(cdb + 3, 2));
        return true;
    case 0x4D: { // LOG SENSE
        if (command.cdbLength < 10)
            return false;
        // The page for this parameter pointer, else the page given without one.
        const std::uint32_t code = static_cast<std::uint32_t>(cdb[2] & 0x3F) << 16;
        // The page code is the low six bits of byte 2 and the parameter pointer is bytes 5 and 6.
        // A pointer-specific page wins over the page given without one.
        auto found = logPages.find(code | be(cdb + 5, 2));
        if (found == logPages.end())
            found = logPages.find(code | kAnyLogParameter);
        if (found == logPages.end())
            o = ScsiDevice::checkCondition(kIllegalRequest, 0x24, 0);
        else
            o = ScsiDevice::dataIn(command, found->second, be(cdb + 7, 2));
        return true;
    }
    case 0x1C: // RECEIVE DIAGNOSTIC RESULTS
        o = page(command, diagnosticPages, cdb[2], be(cdb + 3, 2));
        return true;
    case 0x3C: // READ BUFFER
        if (command.cdbLength < 10)
            return false;
        // Mode 0x0A returns the echo buffer, modes 2 and 3 the data buffers, and mode 1 the vendor
        // pages keyed by buffer id; other modes go to the caller.
        if ((cdb[1] & 0x1F) == 0x0A) {
            o = ScsiDevice::dataIn(command, echo, be(cdb + 6, 3));
            return true;
        }
        if ((cdb[1] & 0x1F) == 2 || (cdb[1] & 0x1F) == 3) {
            o = readBuffer(command);
            return true;
        }
        if ((cdb[1] & 0x1F) != 1)
            return false;
        o = page(command, readBuffers, cdb[2], be(cdb + 6, 3));
        return true;
    case 0x5A:
        // MODE SENSE(10) returns the one configured blob, whatever page is asked for.
        if (modeSense.empty())
            return false;
        o = ScsiDevice::dataIn(command, modeSense, be(cdb + 7, 2));
        return true;
    case 0x03:
        o = requestSenseAnswer(command);
        return true;
    case 0xA3:
        if (command.cdbLength < 12 || (cdb[1] & 0x1F) != 0x0C)
            return false;
        // Reporting options 2 asks about one command, found by the operation code in byte 3 and
        // the service action in bytes 4 and 5. Without per-command answers, the whole configured
        // list is returned instead.
        if (!oneCommand.empty() && (cdb[2] & 0x07) == 2) {
            const auto it = oneCommand.find(std::uint32_t{cdb[3]} << 16 | be(cdb + 4, 2));
            o = it == oneCommand.end() ? ScsiDevice::checkCondition(kIllegalRequest, 0x24, 0)
                                       : ScsiDevice::dataIn(command, it->second, be(cdb + 6, 4));
            return true;
        }
        if (supportedOpCodes.empty())
            return false;
        o = ScsiDevice::dataIn(command, supportedOpCodes, be(cdb + 6, 4));
        return true;
    case 0x48: // SANITIZE, recorded
        // Each SANITIZE is only counted and succeeds; its mode matters only for the exit case
        // below.
        ++sanitizes;
        // EXIT FAILURE MODE ends a failed sanitize that REQUEST SENSE shows.
        if ((cdb[1] & 0x1F) == 0x1F && requestSense.size() > 13 && (requestSense[2] & 0x0F) == 3 &&
            requestSense[12] == 0x31 && requestSense[13] == 0x03)
            requestSense.clear();
        o = ScsiOutcome();
        return true;
    case 0x25: {
        if (blocks == 0 || command.cdbLength < 10)
            return false;
        std::uint8_t data[8];
        // READ CAPACITY(10) reports 0xFFFFFFFF when the last LBA does not fit in four bytes, the
        // host's cue to use READ CAPACITY(16).
        putBe(data, blocks - 1 > 0xFFFFFFFFull ? 0xFFFFFFFFull : blocks - 1, 4);
        putBe(data + 4, blockSize, 4);
        o = ScsiDevice::dataIn(command, data, 8, 8);
        return true;
    }
    case 0x9E: {
        if (blocks == 0 || command.cdbLength < 16 || (cdb[1] & 0x1F) != 0x10)
            return false;
        // READ CAPACITY(16) answers with the last LBA, the block length and the exponent in byte
        // 13.
        std::uint8_t data[32] = {};
        putBe(data, blocks - 1, 8);
        putBe(data + 8, blockSize, 4);
        data[13] = exponent;
        o = ScsiDevice::dataIn(command, data, 32, be(cdb + 10, 4));
        return true;
    }
    case 0x28:
    case 0x88: {
        if (blocks == 0)
            return false;
        const bool r16 = op == 0x88;
        if (r16 && command.cdbLength < 16)
            return false;
        const std::uint64_t lba = r16 ? be64(cdb + 2) : be(cdb + 2, 4);
        const std::uint64_t count = r16 ? be(cdb + 10, 4) : be(cdb + 7, 2);
        // The check lets lba equal blocks only with count 0. The subtraction form cannot overflow,
        // as lba + count could.
        if (lba > blocks || count > blocks - lba)
            o = ScsiDevice::checkCondition(kIllegalRequest, 0x21, 0);
        else {
            // Every byte of a block holds the low byte of its LBA. Only what
            // the data area takes is made: the CDB may ask for far more.
            const std::uint64_t asked = count * blockSize;
            // With blockSize 512, lba 3, count 2 and a 600-byte data area, asked is 1024 and size
            // 600. Block 3 gets 512 bytes and block 4 the remaining 88, each taken from blockData
            // or filled with its LBA's low byte. A command without data-in gets no bytes.
            const std::uint64_t size =
                command.dataIn ? std::min<std::uint64_t>(asked, command.dataLength) : 0;
            std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
            for (std::uint64_t at = 0, b = lba; at < size; at += blockSize, ++b) {
                const std::size_t n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(blockSize, size - at));
                const auto given = blockData.empty() ? blockData.end() : blockData.find(b);
                if (given != blockData.end())
                    std::memcpy(data.data() + at, given->second.data(), n);
                else
                    std::memset(data.data() + at, static_cast<int>(b & 0xFF), n);
            }
            o = ScsiDevice::dataIn(command, data, static_cast<std::uint32_t>(data.size()));
        }
        return true;
    }
    default:
        // Other operation codes go to the caller.
        return false;
    }
}

} // namespace devices
} // namespace sim
