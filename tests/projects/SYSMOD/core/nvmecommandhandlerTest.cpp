/*
 * Drives the NVMe pass-through and the storage protocol queries against FakeDeviceIo, which
 * records each open and device call and lets a test script the driver's answer. The pass-through
 * tests build one Identify request and send it with SendNVMECommand to an address joined from node
 * path, slot, driver name, version and kind. They compare the bytes sent with a header built by
 * hand, then check how the completion dword and a failed call are handled. The query tests use
 * QueryAnswer to fake descriptor answers for NvmeDataBuffer's three reads. They check the request
 * words and that a refused answer leaves the holder's data untouched.
 */
#include "projects/SYSMOD/core/nvmecommandhandler.h"
#include "projects/SYSMOD/core/interfacesysmodcommand.h"
#include "projects/SYSMOD/core/windowsnvme.h"

#include "tests/projects/SYSMOD/core/FakeDeviceIo.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace Interface::SysMod;
using sysmodtest::Bytes;
using sysmodtest::FakeDeviceIo;

// Returns an empty vector when the range runs past the end, so a buffer that is too short fails
// the comparison instead of being read out of bounds.
Bytes Slice(const Bytes& b, std::size_t offset, std::size_t count) {
    if (offset + count > b.size())
        return Bytes();
    return Bytes(b.begin() + offset, b.begin() + offset + count);
}

// These driver name, version, node path and slot values are the ones
// FailureIsLoggedWithTheDriverAndSlot expects to find in the log line.
DeviceAddress NvmeAddress() {
    DeviceAddressLines lines;
    lines[kLineNodePath] = "\\\\.\\Scsi4:";
    lines[kLineSlot] = "S:3";
    lines[kLineDriverName] = "nvmini";
    lines[kLineDriverVersion] = "1.2.3";
    lines[kLineDeviceKind] = "NVME_DEVICE";
    return JoinAddress(lines);
}

// Every request is the same Identify command; only the transfer kind, the data pointer and the
// length change between cases.
Command::NvmeRequest Request(std::uint32_t kind, std::uint8_t* data, std::uint32_t length) {
    Command::NvmeRequest r{};
    r.transferKind = kind;
    r.timeout = 0;
    r.submissionEntry[0] = 0x06;  // Identify
    r.submissionEntry[40] = 0x01; // CNS 1
    r.queueId = 0;
    r.data = data;
    r.dataLength = length;
    return r;
}

TEST(NvmePassThrough, BufferSizeDirectionAndLengthsFollowTheTransferKind) {
    // Each buffer is 152 header bytes plus the data area. Kind 0 reads 4096 bytes, so its buffer
    // is 4248 and all of it comes back. Kind 2 sends 512 bytes in a 664-byte buffer and only the
    // 152-byte header returns. Kind 5 carries no data at all.
    const struct {
        std::uint32_t kind, length;
        std::uint32_t size, direction, dataBufferLength, returnLength;
    } cases[] = {
        {0, 4096, 4248, 2, 0, 4248},
        {2, 512, 664, 1, 512, 152},
        {4, 16, 168, 3, 16, 168},
        {5, 0, 152, 0, 0, 152},
    };
    for (const auto& c : cases) {
        FakeDeviceIo io;
        // The vector is one byte longer than the length so that data.data() points at storage even
        // when the length is 0. The 0x3C fill shows whether the caller's bytes were copied in.
        std::vector<std::uint8_t> data(c.length + 1, 0x3C);
        Command::NvmeRequest r = Request(c.kind, data.data(), c.length);
        SendNVMECommand(NvmeAddress(), &r);
        ASSERT_EQ(1u, io.calls.size());
        const Bytes& in = io.calls[0].in;
        EXPECT_EQ(0x4D008u, io.calls[0].code);
        ASSERT_EQ(c.size, in.size()) << c.kind;
        EXPECT_EQ(c.size, io.calls[0].outLength);
        Bytes head(152, 0);
        // The header's length field is the data length plus 124. Submission entry byte 0 lands at
        // offset 52 and byte 40 at 92, so the entry starts at offset 52 of the buffer.
        sysmodtest::PutHeader(head, "NvmeMini", 1, 0xE0002000u, c.length + 124);
        sysmodtest::Put8(head, 52, 0x06);
        sysmodtest::Put8(head, 92, 0x01);
        sysmodtest::Put32(head, 132, c.direction);
        sysmodtest::Put32(head, 140, c.dataBufferLength);
        sysmodtest::Put32(head, 148, c.returnLength);
        EXPECT_EQ(head, Slice(in, 0, 152)) << c.kind;
        // Only kinds 2 and 4 copy the caller's data into the buffer; for the other kinds the data
        // area stays zero.
        const bool sendsData = c.kind == 2 || c.kind == 4;
        EXPECT_EQ(Bytes(c.length, sendsData ? 0x3C : 0), Slice(in, 152, c.length)) << c.kind;
    }
}

TEST(NvmePassThrough, StatusCodeAndAllThreeTypeBitsJudgeTheCompletion) {
    const struct {
        const char* name;
        std::uint32_t dword3;
        bool ok;
        std::uint16_t status;
    } cases[] = {
        {"success, phase bit set", 1u << 16, true, 0xEEEE},
        {"status code 1", 1u << 17, false, 0x001},
        {"type 1, code 0x0B", (0x0Bu << 17) | (1u << 25), false, 0x10B},
        {"type 4 with code 0", 4u << 25, false, 0x400},
        {"more and do-not-retry bits only", 3u << 30, true, 0xEEEE},
    };
    // Bit 16 alone, or bits 30 and 31 alone, count as success. Any nonzero status code or type
    // fails, including type 4 with code 0.
    for (const auto& c : cases) {
        FakeDeviceIo io;
        // The fake writes the completion dword at offset 128 and fills the first 64 data bytes
        // with 0x5E, so the test can see whether the result was copied back.
        io.answer = [&c](const FakeDeviceIo::Call&, std::uint8_t* out, std::uint32_t&) {
            std::memcpy(out + 128, &c.dword3, 4);
            std::memset(out + 152, 0x5E, 64);
            return 0u;
        };
        std::uint8_t data[64] = {};
        Command::NvmeRequest r = Request(0, data, sizeof data);
        // The 0xEEEE sentinel shows whether nvmeStatus is written. Successful cases leave it
        // alone. Failing ones replace it with the type from bit 8 up and the code below it, so
        // type 1 with code 0x0B gives 0x10B.
        r.nvmeStatus = 0xEEEE;
        EXPECT_EQ(c.ok, SendNVMECommand(NvmeAddress(), &r)) << c.name;
        EXPECT_EQ(c.status, r.nvmeStatus) << c.name;
        // Data is copied back only on success, so a failed completion leaves the caller's zeroed
        // buffer as it was.
        EXPECT_EQ(c.ok ? 0x5E : 0, data[0]) << c.name;
    }
}

TEST(NvmePassThrough, FailureIsLoggedWithTheDriverAndSlot) {
    FakeDeviceIo io;
    // The nonzero return 31 marks the call as failed and comes back in lowLevelStatus. The log
    // line names the driver, version, device file and slot.
    io.answer = [](const FakeDeviceIo::Call&, std::uint8_t*, std::uint32_t&) { return 31u; };
    sysmodtest::CollectedLog log(0x100);
    std::uint8_t data[64] = {};
    Command::NvmeRequest r = Request(0, data, sizeof data);
    EXPECT_FALSE(SendNVMECommand(NvmeAddress(), &r));
    EXPECT_EQ(31u, r.lowLevelStatus);
    EXPECT_NE(std::string::npos,
              log.text().find("SendNVMECommandEx failed for SPID_Driver_ID \"nvmini\" version "
                              "\"1.2.3\", device file \"\\\\.\\Scsi4:\", slot \"S:3\"\n"));
}

// A driver answering the storage protocol query: the descriptor's version and
// size, the protocol-specific record as it came in (or changed), the data.
struct QueryAnswer {
    // The descriptor's first two words. The good answer writes 48 for both, while version 40 is
    // refused.
    std::uint32_t version = 48, size = 48;
    // This is added to the offset the request carried at byte 24, so a nonzero change moves the
    // data away from where the query looks for it.
    std::int32_t offsetChange = 0;
    std::uint16_t vendor = 0x1E0F;
    std::uint32_t namespaces = 1;
    std::uint64_t namespaceSize = 0x1000;

    FakeDeviceIo::Answer operator()() const {
        // The settings are copied into the lambda, so the answer no longer depends on the
        // QueryAnswer it came from.
        QueryAnswer a = *this;
        return [a](const FakeDeviceIo::Call&, std::uint8_t* out, std::uint32_t&) {
            std::memcpy(out, &a.version, 4);
            std::memcpy(out + 4, &a.size, 4);
            std::uint32_t offset = sysmodtest::Get32(out + 24) + a.offsetChange;
            std::memcpy(out + 24, &offset, 4);
            // The 4096 bytes of 0xAB mark the data area; on success the holder's last byte reads
            // 0xAB.
            std::memset(out + 48, 0xAB, 4096);
            // Namespace size and vendor id both open their identify data.
            std::memcpy(out + 48, &a.namespaceSize, 8);
            // The vendor id goes in last, over the first two bytes of the namespace size. The
            // namespace count sits 516 bytes into the data.
            std::memcpy(out + 48, &a.vendor, 2);
            std::memcpy(out + 48 + 516, &a.namespaces, 4);
            return 0u;
        };
    }
};

TEST(NvmeQuery, EachQueryAsksForItsDataAndChecksTheAnswer) {
    enum Which { Health, Controller, Namespace };
    // Each variant changes the good answer. emptyNamespace zeroes both the vendor id and the
    // namespace size, so its first eight data bytes are zero.
    QueryAnswer good;
    QueryAnswer badVersion;
    badVersion.version = 40;
    QueryAnswer noNamespaces;
    noNamespaces.namespaces = 0;
    QueryAnswer noVendor;
    noVendor.vendor = 0;
    QueryAnswer movedData;
    movedData.offsetChange = 8;
    QueryAnswer emptyNamespace;
    emptyNamespace.vendor = 0;
    std::memset(&emptyNamespace.namespaceSize, 0, 8);
    const struct {
        const char* name;
        Which which;
        QueryAnswer answer;
        bool ok;
    } cases[] = {
        {"health log", Health, good, true},
        {"health log of another descriptor", Health, badVersion, false},
        {"health log moved", Health, movedData, false},
        {"identify controller", Controller, good, true},
        {"controller without namespaces", Controller, noNamespaces, false},
        {"controller without vendor", Controller, noVendor, false},
        {"identify namespace", Namespace, good, true},
        {"namespace of size 0", Namespace, emptyNamespace, false},
    };
    for (const auto& c : cases) {
        FakeDeviceIo io;
        io.answer = c.answer();
        // Health reads use a 512-byte holder and the identify reads use 4096, the same length the
        // request asks for in its last word.
        NvmeDataBuffer holder(c.which == Health ? 512 : 4096);
        bool ok = false;
        if (c.which == Health)
            ok = holder.ReadHealthLog("\\\\.\\Scsi4:");
        else if (c.which == Controller)
            ok = holder.ReadIdentifyController("\\\\.\\Scsi4:");
        else
            ok = holder.ReadIdentifyNamespace("\\\\.\\Scsi4:");
        EXPECT_EQ(c.ok, ok) << c.name;
        ASSERT_EQ(1u, io.calls.size()) << c.name;
        EXPECT_EQ(0x2D1400u, io.calls[0].code);
        // 4144 is 48 plus 4096 for every query, whatever the holder's capacity.
        EXPECT_EQ(4144u, io.calls[0].inLength);
        EXPECT_EQ(0x80u, io.opens[0].flags);
        // Only the fourth, fifth, sixth and last words differ between the three queries; the
        // others are the same for all of them.
        const std::uint32_t request[] = {49,
                                         0,
                                         3,
                                         c.which == Health ? 2u : 1u,
                                         c.which == Health ? 2u : (c.which == Controller ? 1u : 0u),
                                         c.which == Namespace ? 1u : 0u,
                                         40,
                                         c.which == Health ? 512u : 4096u};
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(request[i], sysmodtest::Get32(&io.calls[0].in[4 * i])) << c.name << i;
        // A refused answer leaves the holder as it was.
        EXPECT_EQ(c.ok ? 0xAB : 0, holder.Data()[holder.Capacity() - 1]) << c.name;
    }
}

// A failed open stops before any device call, and a busy answer is not retried, so each read makes
// at most one call.
TEST(NvmeQuery, FailedOpenOrCallGivesFalseAfterOneTry) {
    {
        FakeDeviceIo io;
        io.openError = 2;
        NvmeDataBuffer holder(512);
        EXPECT_FALSE(holder.ReadHealthLog("\\\\.\\Scsi9:"));
        EXPECT_TRUE(io.calls.empty());
    }
    {
        FakeDeviceIo io;
        io.answer = [](const FakeDeviceIo::Call&, std::uint8_t*, std::uint32_t&) {
            return 170u; // busy: the queries do not wait for the driver
        };
        NvmeDataBuffer holder(4096);
        EXPECT_FALSE(holder.ReadIdentifyController("\\\\.\\Scsi4:"));
        EXPECT_EQ(1u, io.calls.size());
    }
}

} // namespace
