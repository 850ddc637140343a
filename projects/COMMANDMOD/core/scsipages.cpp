/*
 * Reads the SCSI device identification VPD page (0x83) with INQUIRY and turns its designation
 * descriptors into a list. It also decodes enclosure subcomponent version entries into numbered
 * text lists. VPDPage83::Send and VolumeIdentification::Send issue the same INQUIRY into a zeroed
 * heap buffer and pass Parse only the bytes the transfer reported. VolumeIdentification::Parse
 * reuses VPDPage83::Parse and keeps just the NAA and vendor identifiers. The two version readers
 * clear their texts, walk the raw page held in buffer and append each version through
 * AppendVersion with a running per-slot counter; GetVersionText returns an empty string for an
 * index past the table.
 */
#include <algorithm>
#include <cstring>

#include "projects/COMMANDMOD/core/scsicmds.h"
#include "projects/COMMON/stringutils.h"

// ---- device identification page -----------------------------------------------

namespace {

// The page length of a VPD page: bytes 2-3, big-endian.
std::uint32_t VpdPageLength(const std::uint8_t* page) {
    return std::uint32_t(page[2]) << 8 | page[3];
}

// The bytes of an answer the device returned: the transport may report
// fewer than the buffer holds, never more.
std::uint32_t ReceivedLength(std::uint32_t reported, std::uint32_t buffer) {
    return std::min(reported, buffer);
}

} // namespace

void VPDPage83::Parse(const std::uint8_t* page, std::uint32_t length, DescriptorList& out) {
    // Rejects a missing buffer, fewer than 4 bytes, a page code other than 0x83, or a page length
    // of 7 or less; out is left untouched in each case.
    if (page == nullptr || length < 4 || page[1] != 0x83 || VpdPageLength(page) <= 7) {
        return;
    }
    // A page that claims more than was received gives the descriptors that
    // are whole in what was.
    const std::uint32_t end = std::min<std::uint32_t>(4u + VpdPageLength(page), length);
    std::uint32_t pos = 4;
    while (pos < end) {
        // A descriptor that does not fit in the bytes received ends the walk.
        if (end - pos < 4 || page[pos + 3] > end - pos - 4) {
            break;
        }
        const std::uint8_t* d = page + pos;
        IdentificationDescriptor descriptor;
        // Byte 0 holds the protocol identifier (high nibble) and the code set (low nibble); byte 1
        // holds PIV (bit 7), association (bits 4-5) and identifier type (low nibble).
        descriptor.codeSet = d[0] & 0x0F;
        descriptor.protocolIdentifier = d[0] >> 4;
        descriptor.identifierType = d[1] & 0x0F;
        descriptor.association = (d[1] >> 4) & 0x03;
        descriptor.piv = (d[1] >> 7) & 0x01;
        descriptor.identifierLength = d[3];
        // The identifier is kept both as raw bytes and as a hex string with no separator.
        descriptor.identifier.assign(reinterpret_cast<const char*>(d + 4), d[3]);
        descriptor.identifierText = Common::BytesToHexString(d + 4, d[3], "");
        out.push_back(descriptor);
        pos += 4u + d[3];
    }
}

bool VPDPage83::Send(SCSIDevice& device) {
    // ClearDescriptors runs before the send, so it happens whether or not the send succeeds.
    ClearDescriptors();
    // INQUIRY (opcode 0x12) with the EVPD bit set, page code 0x83, and the allocation length in
    // byte 4.
    std::uint8_t cdb[6] = {0x12, 0x01, 0x83, 0x00, 0x9D, 0x00};
    // Value-initialised, so bytes the device does not write read as zero.
    std::uint8_t* answer = new std::uint8_t[kAnswerSize]();
    const bool ok = SendCdb(device, ScsiCdb::kDataIn, cdb, 6, answer, kAnswerSize);
    if (ok) {
        // The reported transfer length is capped at the buffer size before parsing.
        Parse(answer, ReceivedLength(request.scsi.dataLength, kAnswerSize), descriptors);
    }
    delete[] answer;
    return ok;
}

VolumeIdentification::VolumeIdentification(VolumeIdentifierRecord* r) : record(r) {}

void VolumeIdentification::Parse(const std::uint8_t* page, std::uint32_t length,
                                 VolumeIdentifierRecord& out) {
    // Requires a page length of at least 0x1C before the generic parse runs.
    if (page == nullptr || length < 4 || page[1] != 0x83 || VpdPageLength(page) < 0x1C) {
        return;
    }
    VPDPage83::DescriptorList list;
    VPDPage83::Parse(page, length, list);
    for (const IdentificationDescriptor& d : list) {
        const auto* id = reinterpret_cast<const std::uint8_t*>(d.identifier.data());
        // A 16-byte designator of type 3 (NAA) whose top nibble is 6 fills naa; a 4-byte type 0
        // designator fills vendor. A later match overwrites an earlier one.
        if (d.identifierType == 3 && d.identifierLength == 16 && (id[0] >> 4) == 6) {
            std::memcpy(out.naa, id, 16);
        } else if (d.identifierType == 0 && d.identifierLength == 4) {
            std::memcpy(out.vendor, id, 4);
        }
    }
}

bool VolumeIdentification::Send(SCSIDevice& device) {
    // Without a record there is nowhere to store results, so nothing is sent.
    if (record == nullptr) {
        return false;
    }
    std::uint8_t cdb[6] = {0x12, 0x01, 0x83, 0x00, 0x9D, 0x00};
    std::uint8_t* answer = new std::uint8_t[VPDPage83::kAnswerSize]();
    if (SendCdb(device, ScsiCdb::kDataIn, cdb, 6, answer, VPDPage83::kAnswerSize)) {
        Parse(answer, ReceivedLength(request.scsi.dataLength, VPDPage83::kAnswerSize), *record);
    }
    delete[] answer;
    // Success means naa holds a non-zero byte, whatever the send returned; values left from
    // earlier calls count too, as Parse writes only on a match.
    for (std::uint8_t b : record->naa) {
        if (b != 0) {
            return true;
        }
    }
    return false;
}

// ---- enclosure versions ----------------------------------------------------------

namespace {

// Empty versions add nothing and do not advance the counter; others are numbered from 1, e.g. two
// calls give "(1) a, (2) b".
void AppendVersion(std::string& text, std::uint32_t& count, const std::string& version) {
    if (version.empty()) {
        return;
    }
    ++count;
    if (count > 1) {
        text += ", ";
    }
    text += "(" + std::to_string(count) + ") " + version;
}

const std::string& TextAt(const std::string* texts, std::size_t count, std::size_t index) {
    // A static empty string lets an out-of-range index still return a reference.
    static const std::string empty;
    return index < count ? texts[index] : empty;
}

} // namespace

bool ReadEnclosureSubcomponentVersions::ParseVersions() {
    std::uint32_t counts[kTextCount] = {};
    for (std::size_t i = 0; i < kTextCount; ++i) {
        texts[i].clear();
    }
    // No buffer counts as success, with all texts empty.
    if (buffer == nullptr) {
        return true;
    }
    // Up to 20 eight-byte entries follow the 4-byte header, and the first entry whose byte 0 is
    // not 0x10 ends the walk. Byte 2 picks the text slot and bytes 4-7 are the version.
    for (std::uint32_t k = 0; k < 20; ++k) {
        const std::uint8_t* entry = buffer + 4 + 8 * k;
        if (entry[0] != 0x10) {
            break;
        }
        const std::string version = Common::BytesToDottedString(entry + 4, 4);
        if (!version.empty() && entry[2] < kTextCount) {
            AppendVersion(texts[entry[2]], counts[entry[2]], version);
        }
    }
    return true;
}

const std::string& ReadEnclosureSubcomponentVersions::GetVersionText(std::size_t index) const {
    return TextAt(texts, kTextCount, index);
}

bool ReadEnclosureSubcomponentVersions2::ParseVersions(const std::uint8_t* configuration) {
    static const std::uint8_t kVersionOffset[kTextCount] = {0, 0, 0, 4, 4, 4, 4, 0, 0, 0, 4,
                                                            0, 4, 0, 0, 0, 4, 0, 4, 4, 0, 0};
    const std::uint32_t kBody = kPageSize - 8; // the bytes after the page header
    std::uint32_t counts[kTextCount] = {};
    for (std::size_t i = 0; i < kTextCount; ++i) {
        texts[i].clear();
    }
    if (buffer == nullptr || configuration == nullptr) {
        return true;
    }
    const std::uint8_t* body = buffer + 8;
    // The four bytes at `at`, those outside the page taken as absent.
    auto version = [&](std::uint64_t at) {
        std::uint8_t bytes[4] = {};
        for (std::uint64_t i = 0; i < 4; ++i) {
            if (at + i < kBody) {
                bytes[i] = body[at + i];
            }
        }
        return Common::BytesToDottedString(bytes, 4);
    };
    // Configuration byte 11 gives m, the bytes that come before the type headers; those headers
    // start at 12 + m, 4 bytes each, and byte 1 of header j gives n, the element count.
    const std::uint32_t m = configuration[11];
    std::uint64_t p = 0;
    for (std::uint32_t j = 0; j < kTextCount; ++j) {
        const std::uint64_t typeHeader = 12u + m + 4u * j;
        if (typeHeader + 4 > ReadEnclosureConfigurationDiagnosticPage::kPageSize) {
            break;
        }
        const std::uint32_t n = configuration[typeHeader + 1];
        // Running out of body bytes stops the walk; the texts filled so far are kept.
        if (p + 4 > kBody) {
            break;
        }
        // In the body, each type begins with a 4-byte overall descriptor whose byte 3 gives o
        // extra bytes. Then n element descriptors of 4 + l bytes follow at e, with l read from the
        // first one. E.g. with p 0, o 8, n 2 and l 12, e is 12 and the next type starts at 12 + 16
        // * 2 = 44.
        const std::uint32_t o = body[p + 3];
        const std::uint64_t e = p + 4 + o;
        std::uint32_t l = 0;
        if (n > 0) {
            if (e + 4 > kBody) {
                break;
            }
            l = body[e + 3];
        }
        // Slots whose table entry is 0 produce no text but still advance p. With a non-zero
        // overall length, one version comes from the overall descriptor; otherwise each element
        // gives one, read v bytes into it.
        const std::uint32_t v = kVersionOffset[j];
        if (v > 0 && n > 0) {
            if (o != 0) {
                AppendVersion(texts[j], counts[j], version(p + v));
            } else if (l != 0) {
                for (std::uint32_t k = 0; k < n; ++k) {
                    AppendVersion(texts[j], counts[j], version(e + k * (4u + l) + v));
                }
            }
        }
        p = e + std::uint64_t(4 + l) * n;
    }
    // Slots 6 and 12 share text: whichever is empty takes the other's.
    if (texts[6].empty()) {
        texts[6] = texts[12];
    } else if (texts[12].empty()) {
        texts[12] = texts[6];
    }
    return true;
}

const std::string& ReadEnclosureSubcomponentVersions2::GetVersionText(std::size_t index) const {
    return TextAt(texts, kTextCount, index);
}
