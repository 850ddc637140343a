/*
 * Stubs for running the physical drive information read, or single steps of it, without a device.
 * Tests fill a Bytes record, hand it to StepTree::Identify as the controller's answer to opcode
 * 0x15, and either run the whole operation through Visit or prepare a PhysicalDriveVisit with
 * PrepareVisit. The drive's blocks come from Store, and tests then inspect `sent` and `reads` to
 * see which commands were issued and with which cache flags. Failures are injected per opcode on
 * the controller and from a chosen read on the drive.
 */
#pragma once

// A stub controller with one stub drive below it, for the steps of the
// physical drive information read: the controller answers its commands from
// a table by opcode and records them; the drive answers READ(10) and
// READ(16) from a map of blocks and records each read.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "projects/COMMANDMOD/core/bmiccommand.h"
#include "projects/COMMANDMOD/core/commandrecords.h"
#include "projects/COMMANDMOD/core/commandstatus.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/ZIVOZUDIZO/operations/physicaldrivevisit.h"
#include "projects/ZIVOZUDIZO/operations/readphysicaldriveinfo.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/server.h"

namespace DriveStepTest {

using DevicePtr = Common::shared_ptr<Core::Device>;

// Little-endian fields of a record under construction.
struct Bytes {
    // Starts as 3072 zero bytes. Writes go through at(), so an offset past the end throws rather
    // than growing the record.
    explicit Bytes(std::size_t size = 3072) : bytes(size, 0) {}
    Bytes& u8(std::size_t at, std::uint8_t v) {
        bytes.at(at) = v;
        return *this;
    }
    // Low byte first, so u32(0, 0x11223344) stores 44 33 22 11.
    Bytes& u16(std::size_t at, std::uint16_t v) { return u8(at, v & 0xFF).u8(at + 1, v >> 8); }
    Bytes& u32(std::size_t at, std::uint32_t v) {
        return u16(at, v & 0xFFFF).u16(at + 2, static_cast<std::uint16_t>(v >> 16));
    }
    Bytes& u64(std::size_t at, std::uint64_t v) {
        return u32(at, v & 0xFFFFFFFFu).u32(at + 4, static_cast<std::uint32_t>(v >> 32));
    }
    Bytes& text(std::size_t at, const std::string& t) {
        // Copies the characters only, with no terminator; unused bytes after the text stay as they
        // were.
        std::copy(t.begin(), t.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        return *this;
    }
    std::vector<std::uint8_t> bytes;
};

class StepController : public Schema::ArrayController {
public:
    StepController() : Schema::ArrayController("c", 32, 128, "K") {}
    // Every request is recorded before the failure check, so failed commands also appear in
    // `sent`. The copy is capped at dataLength, and a request with no data buffer still succeeds.
    bool Send(BmicCommand& command) override {
        auto& r = command.GetRequest();
        sent.push_back(r);
        if (failing.count(r.opcode))
            return false;
        const auto given = answers.find(r.opcode);
        if (given != answers.end() && r.data)
            std::memcpy(r.data, given->second.data(),
                        std::min<std::size_t>(given->second.size(), r.dataLength));
        return true;
    }
    std::map<std::uint8_t, std::vector<std::uint8_t>> answers;
    std::set<std::uint8_t> failing;
    std::vector<Interface::SysMod::Command::BmicRequest> sent;
};

struct SentRead {
    std::uint8_t opcode;
    std::uint64_t lba;
    std::uint32_t blocks;
    bool bypassCache;
    bool noCacheStore;
};

class StepDrive : public Schema::PhysicalDrive {
public:
    explicit StepDrive(std::uint32_t number) : Schema::PhysicalDrive("d", number, 0, 0) {}
    bool Send(ScsiCommand& command) override {
        auto& r = command.GetRequest();
        const std::uint8_t* cdb = r.cdb;
        // Only READ(10) (0x28) and READ(16) (0x88) are served; any other command fails without
        // being recorded.
        if (cdb == nullptr || (cdb[0] != 0x28 && cdb[0] != 0x88))
            return false;
        const bool r16 = cdb[0] == 0x88;
        SentRead s{cdb[0], 0, 0, false, false};
        // The LBA is read big-endian from byte 2, over 4 bytes or 8 for READ(16); the block count
        // comes from bytes 7–8 or 10–13. A READ(10) with bytes 2–5 of 00 00 01 00 reads LBA 256.
        for (int i = 0; i < (r16 ? 8 : 4); ++i)
            s.lba = s.lba << 8 | cdb[2 + i];
        for (int i = 0; i < (r16 ? 4 : 2); ++i)
            s.blocks = s.blocks << 8 | cdb[(r16 ? 10 : 7) + i];
        // The cache flags are read only when the command is a SCSIStatus; otherwise they stay
        // false.
        if (auto* status = dynamic_cast<SCSIStatus*>(&command)) {
            s.bypassCache = status->GetBypassCache();
            s.noCacheStore = status->GetNoCacheStore();
        }
        reads.push_back(s);
        // The read is recorded before failing. With failAtRead = 1 the first read succeeds and the
        // second and later reads fail.
        if (failAtRead >= 0 && reads.size() > static_cast<std::size_t>(failAtRead))
            return false;
        auto* out = static_cast<std::uint8_t*>(r.data);
        // Each block's share of the buffer is dataLength divided by the block count, so 1024 bytes
        // over 2 blocks gives 512 per block. Blocks missing from the map leave their part of the
        // buffer unchanged.
        const std::uint32_t per = s.blocks ? r.dataLength / s.blocks : 0;
        for (std::uint32_t b = 0; b < s.blocks && per; ++b) {
            const auto it = blocks.find(s.lba + b);
            if (it != blocks.end())
                std::memcpy(out + b * per, it->second.data(),
                            std::min<std::size_t>(per, it->second.size()));
        }
        return true;
    }
    // Spreads an image over blocks of `size` bytes from block `first`.
    void Store(std::uint64_t first, const std::vector<std::uint8_t>& image, std::size_t size) {
        // A 1000-byte image with size 512 fills block `first` with 512 bytes and block first+1
        // with the remaining 488.
        for (std::size_t at = 0; at < image.size(); at += size)
            blocks[first + at / size].assign(
                image.begin() + static_cast<std::ptrdiff_t>(at),
                image.begin() + static_cast<std::ptrdiff_t>(std::min(image.size(), at + size)));
    }
    std::map<std::uint64_t, std::vector<std::uint8_t>> blocks;
    std::vector<SentRead> reads;
    int failAtRead = -1; // reads from this one on fail
};

// Server, controller and drive as discovery links them.
struct StepTree {
    // The raw pointers keep typed access for the tests, while the DevicePtr declared right after
    // each one takes ownership. This relies on members being initialised in declaration order.
    DevicePtr root{new Schema::Server};
    StepController* controller = new StepController;
    DevicePtr controllerNode{controller};
    StepDrive* drive = new StepDrive(3);
    DevicePtr driveNode{drive};
    StepTree() {
        // The server, controller and drive are linked so that the operation can find the drive's
        // controller.
        root->AddDevice(controllerNode);
        controllerNode->AddDevice(driveNode);
    }
    void Identify(const Bytes& record) { controller->answers[0x15] = record.bytes; }
    void Visit() {
        // Runs the whole operation on the drive, starting from the identify record set by
        // Identify.
        Operations::ReadPhysicalDriveInfo op;
        op.visit(*drive);
    }
    static void Set(Core::Device& d, const std::string& name, const std::string& value) {
        Core::AttributeSubscriber::SetStringAttribute(d, name, value);
    }
    static std::string Get(const Core::Device& d, const std::string& name) {
        // Returns "-" for an absent attribute so that it can be told from an empty one.
        return d.HasAttribute(name) ? d.GetAttribute(name) : "-";
    }
};

// A visit of the tree's drive over that record, with the controller as A,
// P and C, for running single steps.
inline void PrepareVisit(Operations::PhysicalDriveVisit& v, StepTree& t, const Bytes& r) {
    v.self = t.driveNode;
    // The same controller node serves as all three controller roles of the visit.
    v.arrayController = v.parentController = v.controllerBelowP = t.controllerNode;
    // The visit gets its own copy of the record, so later changes to the Bytes do not reach it.
    v.record = Common::copy_ptr<unsigned char>::MakeRaw(r.bytes.size());
    std::copy(r.bytes.begin(), r.bytes.end(), v.record.Bytes());
    v.ok = true;
}

} // namespace DriveStepTest
