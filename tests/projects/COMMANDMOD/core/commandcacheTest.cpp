// Runs against the simulated machine (native build).

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/COMMANDMOD/core/commandrecords.h"
#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/QUORMOD/core/reenumerationpass.h"
#include "tests/fixtures/CommandLayerSupport.h"
#include "tests/fixtures/machineFile.h"

namespace {

using namespace CommandLayerTest;
namespace Cmd = Interface::SysMod::Command;

// Two controllers on separate node paths, with base ids PCI\SIM0 and PCI\SIM1. A later test shows
// that a different base id on the same node path already counts as another adapter.
const std::string Scsi0 = ControllerAddress("\\\\.\\Scsi0:", "PCI\\SIM0");
const std::string Scsi1 = ControllerAddress("\\\\.\\Scsi1:", "PCI\\SIM1");

// A controller read with its own buffers.
struct Read {
    // The data buffer is filled with 0xCC, so a test can tell copied bytes from untouched ones.
    // The request points into this object's own buffers, so a copy of a Read would still write
    // into the original's.
    explicit Read(std::uint8_t opcode, std::uint32_t length = 1024, std::uint32_t word = 0)
        : data(length, 0xCC) {
        request.transferKind = 0;
        request.opcode = opcode;
        request.requestWord = word;
        request.data = data.data();
        request.dataLength = length;
        request.sense = sense;
        request.senseLength = sizeof sense;
    }
    // bypass and noStore go straight to SendBMIC. The tests below show that bypass neither reads
    // nor fills memory, and that noStore only reads it.
    bool Send(const std::string& address, bool bypass = false, bool noStore = false) {
        return CommandCache::SendBMIC(address, request, bypass, noStore);
    }
    Cmd::BmicRequest request{};
    std::vector<std::uint8_t> data;
    std::uint8_t sense[32] = {};
};

struct CommandCacheTest : MachineTest {
    // Enables the cache, sets whether added devices cache, and registers both controllers. Before
    // this call every send goes straight to the device.
    void TurnOn(bool deviceDefault = true) {
        CommandCache::SetEnabled(true);
        CommandCache::SetDeviceCachingDefault(deviceDefault);
        CommandCache::AddDevice(Scsi0);
        CommandCache::AddDevice(Scsi1);
    }
    // Both live for the whole test: io captures each CISS pass-through, and sleeps records any
    // sleep instead of sleeping.
    CountingDeviceIo io;
    RecordedSleeps sleeps;
};

TEST_F(CommandCacheTest, OffOrNotCachingPassesEverySendThrough) {
    Read a(0x11), b(0x11);
    EXPECT_TRUE(a.Send(Scsi0));
    EXPECT_TRUE(b.Send(Scsi0));
    // With the cache off, both identical reads reach the device.
    EXPECT_EQ(2u, io.sent.size());
    EXPECT_FALSE(CommandCache::HasCachedReads(Scsi0));

    // The devices are registered but default to not caching, so the reads still go out: two more
    // sends, four in all.
    TurnOn(false);
    EXPECT_TRUE(CommandCache::IsDeviceKnown(Scsi0));
    EXPECT_FALSE(CommandCache::IsDeviceCachingOn(Scsi0));
    EXPECT_TRUE(a.Send(Scsi0));
    EXPECT_TRUE(b.Send(Scsi0));
    EXPECT_EQ(4u, io.sent.size());
    EXPECT_FALSE(CommandCache::HasCachedReads(Scsi0));
}

TEST_F(CommandCacheTest, RepeatedReadsAreAnsweredFromMemory) {
    TurnOn();
    Read first(0x11);
    ASSERT_TRUE(first.Send(Scsi0));
    Read again(0x11);
    ASSERT_TRUE(again.Send(Scsi0));
    // The second read never reached the device: one send, the same data, and zero statuses taken
    // from the stored answer.
    EXPECT_EQ(1u, io.sent.size());
    EXPECT_EQ(first.data, again.data);
    EXPECT_EQ(0, again.request.scsiStatus);
    EXPECT_EQ(0, again.request.commandStatus);
    EXPECT_TRUE(CommandCache::HasCachedReads(Scsi0));

    // A smaller buffer: only its length is copied, reported as an overrun.
    Read smaller(0x11, 512);
    // A 512-byte read hits the stored 1024-byte answer, gets its first 512 bytes and command
    // status 3, and the sense byte set to 0x70 beforehand is cleared.
    smaller.sense[0] = 0x70;
    ASSERT_TRUE(smaller.Send(Scsi0));
    EXPECT_EQ(1u, io.sent.size());
    EXPECT_TRUE(std::equal(smaller.data.begin(), smaller.data.end(), first.data.begin()));
    EXPECT_EQ(3, smaller.request.commandStatus);
    EXPECT_EQ(0, smaller.sense[0]);

    // Larger, another override or another sense length: a miss.
    Read larger(0x11, 2048);
    // A 2048-byte read cannot be served from a 1024-byte answer, so it is sent and its answer
    // replaces the stored one. The next 1024-byte read is then a hit and, being shorter, again
    // gets status 3.
    ASSERT_TRUE(larger.Send(Scsi0));
    EXPECT_EQ(2u, io.sent.size());
    // The larger answer replaced the entry: a 1024-byte read now hits it.
    Read after(0x11);
    ASSERT_TRUE(after.Send(Scsi0));
    EXPECT_EQ(2u, io.sent.size());
    EXPECT_EQ(3, after.request.commandStatus);
    Read otherOverride(0x11);
    // A different transferLengthOverride or sense length makes another ask, so each of these is
    // sent.
    otherOverride.request.transferLengthOverride = 1;
    otherOverride.Send(Scsi0);
    EXPECT_EQ(3u, io.sent.size());
    Read otherSense(0x11);
    otherSense.request.senseLength = 18;
    otherSense.Send(Scsi0);
    EXPECT_EQ(4u, io.sent.size());
}

TEST_F(CommandCacheTest, BypassNeverHitsNorStoresAndNoStoreOnlyHits) {
    TurnOn();
    Read bypass(0x11);
    // Both bypass sends go out, and nothing is kept.
    bypass.Send(Scsi0, true);
    bypass.Send(Scsi0, true);
    EXPECT_EQ(2u, io.sent.size());
    EXPECT_FALSE(CommandCache::HasCachedReads(Scsi0));

    Read noStore(0x11);
    // Trace: the noStore read is sent (3 sends) and not kept; the plain read is sent (4) and kept;
    // the second noStore read is answered from it, so the count stays at 4.
    noStore.Send(Scsi0, false, true);
    EXPECT_FALSE(CommandCache::HasCachedReads(Scsi0));
    Read stored(0x11);
    stored.Send(Scsi0);
    noStore.Send(Scsi0, false, true);
    EXPECT_EQ(4u, io.sent.size());
}

TEST_F(CommandCacheTest, StateChangingSendsDropTheAdaptersMemory) {
    TurnOn();
    struct Case {
        const char* what;
        std::function<void()> send;
        bool drops;
    };
    // One request of each kind, reused across the cases. Each case sets only the field that
    // decides whether the send reads or changes state.
    Cmd::ATARequest ata{};
    Cmd::NvmeRequest nvme{};
    Cmd::CsmiRequest csmi{};
    Cmd::LogicalIORequest io16{};
    Cmd::SmpRequest smp{};
    std::uint8_t buffer[512] = {};
    // An all-zero six-byte CDB is TEST UNIT READY, sent with transfer kind 5 and so with no data
    // in.
    const std::uint8_t tur[6] = {0, 0, 0, 0, 0, 0};
    Cmd::ScsiRequest testUnitReady{};
    testUnitReady.transferKind = 5;
    testUnitReady.cdb = tur;
    testUnitReady.cdbLength = 6;
    // Each case says whether the send drops the adapter's stored reads. ATA, NVMe and logical
    // reads with kind 0 and SMP function 0x10 keep them; writes, sends without data in, CSMI and
    // SMP function 0x91 drop them.
    const Case cases[] = {
        {"BMIC write",
         [&] {
             Read w(0x16, 512);
             w.request.transferKind = 2;
             w.Send(Scsi0);
         },
         true},
        {"SCSI without data in",
         [&] { CommandCache::SendSCSI(Scsi0, testUnitReady, false, false); }, true},
        {"ATA read",
         [&] {
             ata.transferKind = 0;
             CommandCache::SendATA(Scsi0, ata);
         },
         false},
        {"ATA write",
         [&] {
             ata.transferKind = 2;
             CommandCache::SendATA(Scsi0, ata);
         },
         true},
        {"NVMe read",
         [&] {
             nvme.transferKind = 0;
             CommandCache::SendNVME(Scsi0, nvme);
         },
         false},
        {"NVMe no data",
         [&] {
             nvme.transferKind = 5;
             CommandCache::SendNVME(Scsi0, nvme);
         },
         true},
        {"CSMI", [&] { CommandCache::SendCSMI(Scsi0, csmi); }, true},
        {"logical read",
         [&] {
             io16.transferKind = 0;
             io16.data = buffer;
             io16.dataLength = sizeof buffer;
             CommandCache::SendLogicalIO(Scsi0, io16);
         },
         false},
        {"logical write",
         [&] {
             io16.transferKind = 2;
             CommandCache::SendLogicalIO(Scsi0, io16);
         },
         true},
        {"SMP report",
         [&] {
             smp.function = 0x10;
             CommandCache::SendSMP(Scsi0, smp);
         },
         false},
        {"SMP configure",
         [&] {
             smp.function = 0x91;
             CommandCache::SendSMP(Scsi0, smp);
         },
         true},
    };
    // Each round first makes sure Scsi0 holds a stored read, by a send or by a hit, then runs the
    // case and checks whether that read survived.
    for (const Case& c : cases) {
        Read r(0x11);
        r.Send(Scsi0);
        ASSERT_TRUE(CommandCache::HasCachedReads(Scsi0)) << c.what;
        c.send();
        EXPECT_EQ(!c.drops, CommandCache::HasCachedReads(Scsi0)) << c.what;
    }
    // Only the adapter of the command loses its memory.
    const std::string otherAdapter = ControllerAddress("\\\\.\\Scsi0:", "PCI\\SIM0B");
    CommandCache::AddDevice(otherAdapter);
    Read other(0x11);
    other.Send(otherAdapter);
    Read w(0x16, 512);
    w.request.transferKind = 2;
    w.Send(Scsi0);
    EXPECT_TRUE(CommandCache::HasCachedReads(otherAdapter));
}

// A read whose answer is on its way while the cache is switched off and on
// again belongs to the record that was thrown away: the adapter's new record
// must not take it.
TEST_F(CommandCacheTest, AnAnswerFromBeforeAResetIsNotStored) {
    TurnOn();
    bool ran = false;
    // The hook runs inside the read's own device send, after the read has left the cache and
    // before its answer returns. It throws the records away and builds a new one for Scsi0.
    io.beforeNextSend = [&] {
        CommandCache::SetEnabled(false);
        CommandCache::SetEnabled(true);
        CommandCache::SetDeviceCachingDefault(true);
        CommandCache::AddDevice(Scsi0);
        ran = true;
    };
    Read r(0x11);
    ASSERT_TRUE(r.Send(Scsi0));
    ASSERT_TRUE(ran);
    // The new record does not take the old read's answer, so nothing is stored and the next read
    // is sent as well: two sends.
    EXPECT_FALSE(CommandCache::HasCachedReads(Scsi0));
    Read next(0x11);
    ASSERT_TRUE(next.Send(Scsi0));
    EXPECT_EQ(2u, io.sent.size());
}

// A read sent while a state-changing command is on its way to the same
// adapter may be answered with the contents from before that command: it is
// not remembered, whether the state-changing command goes through the cached
// road or one of the uncached ones.
TEST_F(CommandCacheTest, AReadOverlappingAStateChangeIsNotStored) {
    TurnOn();
    Cmd::ATARequest ata{};
    const std::uint8_t tur[6] = {0, 0, 0, 0, 0, 0};
    Cmd::ScsiRequest testUnitReady{};
    testUnitReady.transferKind = 5;
    testUnitReady.cdb = tur;
    testUnitReady.cdbLength = 6;
    struct Case {
        const char* what;
        std::function<void()> send;
    };
    const Case cases[] = {
        {"BMIC write",
         [&] {
             Read w(0x16, 512);
             w.request.transferKind = 2;
             w.Send(Scsi0);
         }},
        {"SCSI without data in",
         [&] { CommandCache::SendSCSI(Scsi0, testUnitReady, false, false); }},
        {"ATA write",
         [&] {
             ata.transferKind = 2;
             CommandCache::SendATA(Scsi0, ata);
         }},
    };
    for (const Case& c : cases) {
        bool overlapped = false;
        // The hook fires inside the state-changing command's device send. The read it makes is a
        // second device send, which passes by because CountingDeviceIo took the hook out before
        // running it.
        io.beforeNextSend = [&] {
            Read during(0x11);
            during.Send(Scsi0);
            overlapped = true;
        };
        c.send();
        // Cleared in case the command never reached the device, so that the hook cannot fire on a
        // later case's send.
        io.beforeNextSend = nullptr;
        if (!overlapped) {
            ADD_FAILURE() << c.what << " never reached the device";
            continue;
        }
        EXPECT_FALSE(CommandCache::HasCachedReads(Scsi0)) << c.what;
        const std::size_t before = io.sent.size();
        Read after(0x11);
        ASSERT_TRUE(after.Send(Scsi0)) << c.what;
        EXPECT_EQ(before + 1, io.sent.size()) << c.what;
        // Empties Scsi0's memory so the next case starts without a stored read.
        CommandCache::FlushDevice(Scsi0);
    }
}

TEST_F(CommandCacheTest, RetriedCompletionsReachTheController) {
    TurnOn();
    // With the cache on, the first identify takes three device sends on this machine, and the same
    // identify run again is answered wholly from memory.
    ConcreteBMICDevice controller(Scsi1, 32, 128);
    controller.SetTransferSize(0x11, 1024);
    SenseControllerCommand<IdentifyControllerTrait> identify;
    EXPECT_TRUE(identify.Execute(controller));
    EXPECT_EQ(3u, io.sent.size());
    SenseControllerCommand<IdentifyControllerTrait> again;
    EXPECT_TRUE(again.Execute(controller));
    EXPECT_EQ(3u, io.sent.size());
}

TEST_F(CommandCacheTest, ScsiKeysIgnoreTheAllocationLength) {
    // The allocation length is left out of the key: INQUIRY with 36 or with 96 makes one key,
    // while asking for VPD page 0x80 makes another.
    const std::uint8_t inquiry36[6] = {0x12, 0, 0, 0, 36, 0};
    const std::uint8_t inquiry96[6] = {0x12, 0, 0, 0, 96, 0};
    const std::uint8_t vpd[6] = {0x12, 1, 0x80, 0, 36, 0};
    auto key = [](const std::uint8_t* cdb, std::uint8_t n) {
        const _SCSI_KEY k = CommandCache::ScsiKey(Scsi0, cdb, n);
        return std::vector<std::uint8_t>(k.bytes, k.bytes + 25);
    };
    EXPECT_EQ(key(inquiry36, 6), key(inquiry96, 6));
    EXPECT_NE(key(inquiry36, 6), key(vpd, 6));
    // MODE SENSE(10) with an allocation length in bytes 7-8 of 8 or of 0x200 shares one key.
    const std::uint8_t modeSense10a[10] = {0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 8, 0};
    const std::uint8_t modeSense10b[10] = {0x5A, 0, 0x3F, 0, 0, 0, 0, 2, 0, 0};
    EXPECT_EQ(key(modeSense10a, 10), key(modeSense10b, 10));
    // READ(16) keys ignore the transfer length in bytes 10-13 (8 or 1) but keep the LBA, so a
    // change in byte 9 gives a new key.
    const std::uint8_t read16a[16] = {0x88, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0};
    const std::uint8_t read16b[16] = {0x88, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0};
    const std::uint8_t read16c[16] = {0x88, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0};
    EXPECT_EQ(key(read16a, 16), key(read16b, 16));
    EXPECT_NE(key(read16a, 16), key(read16c, 16));
    EXPECT_EQ(0x53, key(inquiry36, 6)[0]);

    // The BMIC key: opcode, request word, drive byte, request byte.
    Cmd::BmicRequest r{};
    // Trace of the 64-bit key: opcode 0x15 fills bits 0-7, request word 0x05000000 bits 8-39,
    // requestByte1 0x02 bits 40-47 and requestByte2 0x01 bits 48-55, giving 0x0001020500000015.
    r.opcode = 0x15;
    r.requestWord = 0x05000000;
    r.requestByte1 = 0x02;
    r.requestByte2 = 0x01;
    EXPECT_EQ(0x0001020500000015ull, CommandCache::BmicKey(r));
}

TEST_F(CommandCacheTest, ManyReadsOfOneAdapterEachKeepTheirOwnAnswer) {
    TurnOn();
    // Stored in falling key order, read back in rising order: every read is
    // found under its own key, whatever order the store took them in.
    const std::uint32_t reads = 300;
    // The request word makes each key distinct. Counting down from 299 stores the reads in falling
    // order, and the second loop reads them back rising.
    for (std::uint32_t word = reads; word-- > 0;) {
        Read read(0x11, 64, word);
        ASSERT_TRUE(read.Send(Scsi0));
    }
    EXPECT_EQ(reads, io.sent.size());
    for (std::uint32_t word = 0; word < reads; ++word) {
        Read again(0x11, 64, word);
        ASSERT_TRUE(again.Send(Scsi0));
    }
    // All 300 second reads were hits.
    EXPECT_EQ(reads, io.sent.size()) << "a stored read reached the controller again";

    // A longer read than the one stored goes out and takes the entry's place.
    Read longer(0x11, 1024, 7);
    // A 1024-byte read of word 7 is longer than the 64 bytes stored, so it goes out and replaces
    // that entry. The same read again is then a hit with equal data.
    ASSERT_TRUE(longer.Send(Scsi0));
    EXPECT_EQ(reads + 1, io.sent.size());
    Read longerAgain(0x11, 1024, 7);
    ASSERT_TRUE(longerAgain.Send(Scsi0));
    EXPECT_EQ(reads + 1, io.sent.size());
    EXPECT_EQ(longer.data, longerAgain.data);
}

TEST_F(CommandCacheTest, ParallelSendsToTwoAdapters) {
    TurnOn();
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    // Four threads, two per adapter. Every fifth round each thread writes, which drops its
    // adapter's stored reads while the other thread on that adapter keeps reading.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &wrong] {
            const std::string& address = t % 2 ? Scsi1 : Scsi0;
            for (int i = 0; i < 25; ++i) {
                Read r(0x11);
                // Writes now and then drop the adapter's memory mid-way.
                if (i % 5 == 4) {
                    Read w(0x16, 512);
                    w.request.transferKind = 2;
                    w.Send(address);
                }
                // Only the Scsi0 threads check answers: a failed send, or bytes 196-197 other than
                // 00 04, counts as wrong. The Scsi1 threads only send.
                if (t % 2 == 0 && (!r.Send(address) || r.data[196] != 0x00 || r.data[197] != 0x04))
                    ++wrong[t];
                if (t % 2 == 1)
                    r.Send(address);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(0, wrong[0]);
    EXPECT_EQ(0, wrong[2]);
}

} // namespace

namespace {

// A LogicalIOCommand that reads 512 bytes (transfer kind 0) into a buffer the caller owns.
class Read16 : public LogicalIOCommand {
public:
    explicit Read16(std::uint8_t* buffer) {
        ioRequest.transferKind = 0;
        ioRequest.data = buffer;
        ioRequest.dataLength = 512;
    }
};

TEST_F(CommandCacheTest, TimingLinesFollowEverySendWhileSwitchedOn) {
    ASSERT_FALSE(IsCommandTimingEnabled());
    CapturedLog log;
    ConcreteBMICDevice controller(Scsi0, 32, 128);
    controller.SetTransferSize(0x11, 1024);
    SenseControllerCommand<IdentifyControllerTrait> identify;
    identify.Execute(controller);
    // Timing starts off, so the identify logs no line containing "took".
    EXPECT_EQ(0, log.Count("took"));

    SetCommandTimingEnabled(true);
    identify.Execute(controller);
    SenseControllerCommand<SenseExpansionAbilityTrait> unanswered;
    // With no retries allowed, the 0x59 read fails after one try, and that try still gets its
    // timing line.
    unanswered.retryBudget = 0;
    EXPECT_FALSE(unanswered.Execute(controller));
    // A logical I/O to a protocol the OS layer does not serve fails.
    std::uint8_t buffer[512] = {};
    Read16 read(buffer);
    // The drive address gives only a node path and protocol 1.
    Interface::SysMod::DeviceAddressLines lines;
    lines[Interface::SysMod::kLineNodePath] = "\\\\.\\Scsi0:";
    lines[Interface::SysMod::kLineProtocol] = "1";
    ConcreteLogicalIODevice drive(Interface::SysMod::JoinAddress(lines));
    EXPECT_FALSE(drive.Send(read));
    SetCommandTimingEnabled(false);
    // With timing on, each of the three sends leaves exactly one timing line, the failed ones
    // included.
    EXPECT_EQ(1, log.Count("BMIC Opcode 0x11 took"));
    EXPECT_EQ(1, log.Count("BMIC Opcode 0x59 took"));
    EXPECT_EQ(1, log.Count("Logical IO Command took"));
}

TEST_F(CommandCacheTest, SmpOnlyForExpandersOfTheSmpProtocols) {
    const struct {
        const char* kind;
        const char* protocol;
        bool smp;
    } cases[] = {
        {"EXPANDER", "1", true},        {"EXPANDER", "2", true},  {"EXPANDER", "0", false},
        {"EXPANDER", "3", false},       {"EXPANDER", "5", false}, {"SEP", "2", false},
        {"PHYSICAL_DRIVE", "1", false},
    };
    for (const auto& c : cases) {
        Interface::SysMod::DeviceAddressLines lines;
        lines[Interface::SysMod::kLineDeviceKind] = c.kind;
        lines[Interface::SysMod::kLineProtocol] = c.protocol;
        ConcreteSCSIDevice device(Interface::SysMod::JoinAddress(lines));
        // Only an EXPANDER of protocol 1 or 2 supports SMP, and ReservedQuery is false in every
        // case.
        EXPECT_EQ(c.smp, device.SupportsSMP()) << c.kind << " " << c.protocol;
        EXPECT_FALSE(device.ReservedQuery());
    }
}

} // namespace

// ---- a re-enumeration's own memory, with the cache off ----------------------

TEST_F(CommandCacheTest, APassAnswersExactlyRepeatedReadsForItselfAlone) {
    {
        // The pass lives only inside this block. The cache stays off, since TurnOn is never
        // called, yet the second identical read is answered by the pass.
        Core::ReenumerationPass pass;
        Read first(0x11);
        ASSERT_TRUE(first.Send(Scsi0));
        Read again(0x11);
        // Preset to 77 so the check below shows the pass writing the first answer's value over it.
        again.request.lowLevelStatus = 77;
        ASSERT_TRUE(again.Send(Scsi0));
        EXPECT_EQ(1u, io.sent.size());
        EXPECT_EQ(first.data, again.data);
        EXPECT_EQ(first.request.commandStatus, again.request.commandStatus);
        EXPECT_EQ(first.request.lowLevelStatus, again.request.lowLevelStatus);
        EXPECT_EQ(first.request.senseLength, again.request.senseLength);

        // Anything but the same ask reaches the controller: another size,
        // another adapter, a read that bypasses memory.
        Read smaller(0x11, 512);
        // A 512-byte read, a read of Scsi1 and a bypass read are each sent, bringing the count to
        // 2, 3 and 4.
        ASSERT_TRUE(smaller.Send(Scsi0));
        EXPECT_EQ(2u, io.sent.size());
        Read otherAdapter(0x11);
        ASSERT_TRUE(otherAdapter.Send(Scsi1));
        EXPECT_EQ(3u, io.sent.size());
        Read bypass(0x11);
        ASSERT_TRUE(bypass.Send(Scsi0, true));
        EXPECT_EQ(4u, io.sent.size());

        // The cache itself, still off, keeps nothing.
        EXPECT_FALSE(CommandCache::HasCachedReads(Scsi0));
    }
    // Once the pass has ended the controller is asked again.
    Read after(0x11);
    // Once the pass is destroyed, the same read goes to the device again: the fifth send.
    ASSERT_TRUE(after.Send(Scsi0));
    EXPECT_EQ(5u, io.sent.size());
}

TEST_F(CommandCacheTest, AStateChangeFromAnyThreadDropsThePassesMemory) {
    Core::ReenumerationPass pass;
    Read first(0x11);
    ASSERT_TRUE(first.Send(Scsi0));
    // A write sent from another thread still drops the pass's memory of Scsi0, so the main
    // thread's next read is sent.
    std::thread writer([] {
        Read w(0x16, 512);
        w.request.transferKind = 2;
        w.Send(Scsi0);
    });
    writer.join();
    const std::size_t before = io.sent.size();
    Read again(0x11);
    ASSERT_TRUE(again.Send(Scsi0));
    EXPECT_EQ(before + 1, io.sent.size());

    // A read of another thread is neither answered by the pass nor kept.
    std::thread reader([] {
        Read r(0x11);
        r.Send(Scsi0);
        Read other(0x12);
        other.Send(Scsi0);
    });
    // Both reads of the other thread are sent (before + 3). The main thread's 0x12 read is then
    // sent as well (before + 4), so the other thread's answer was not kept for the pass.
    reader.join();
    EXPECT_EQ(before + 3, io.sent.size());
    Read other(0x12);
    ASSERT_TRUE(other.Send(Scsi0));
    EXPECT_EQ(before + 4, io.sent.size());
}

TEST_F(CommandCacheTest, ANestedPassReadsAfreshAndTheOuterKeepsItsMemory) {
    Core::ReenumerationPass outer;
    Read first(0x11);
    ASSERT_TRUE(first.Send(Scsi0));
    {
        // The inner pass does not see the outer pass's stored read, so the nested read is sent.
        // After the inner pass ends, the outer pass's answer still serves the third read, which
        // leaves two sends.
        Core::ReenumerationPass inner;
        Read nested(0x11);
        ASSERT_TRUE(nested.Send(Scsi0));
        EXPECT_EQ(2u, io.sent.size());
    }
    Read again(0x11);
    ASSERT_TRUE(again.Send(Scsi0));
    EXPECT_EQ(2u, io.sent.size());
}

// ---- the target a SCSI read is remembered for ---------------------------------

namespace {

// A VPD 0x83 read of the device at that address, with its own buffers.
struct DeviceIdRead {
    // INQUIRY for VPD page 0x83 with allocation length 0x40, matching the 64-byte data buffer. The
    // request points into this object's own arrays.
    DeviceIdRead() {
        request.transferKind = 0;
        request.timeout = 10;
        request.cdb = cdb;
        request.cdbLength = sizeof cdb;
        request.data = data;
        request.dataLength = sizeof data;
        request.sense = sense;
        request.senseLength = sizeof sense;
    }
    bool Send(const std::string& address) {
        return CommandCache::SendSCSI(address, request, false, false);
    }
    const std::uint8_t cdb[6] = {0x12, 0x01, 0x83, 0x00, 0x40, 0x00};
    Cmd::ScsiRequest request{};
    std::uint8_t data[64] = {};
    std::uint8_t sense[32] = {};
};

// Addresses whose eight protocol address bytes are the same (all zeros, or
// the same SAS address) while the send reaches another device.
TEST_F(CommandCacheTest, TargetsThatShareTheirAddressBytesHaveKeysOfTheirOwn) {
    using Interface::SysMod::DeviceAddressLines;
    // Each case gives two addresses of one protocol whose targets differ outside the protocol
    // address bytes, such as BMIC:1 against BMIC:2, or CSMI:0 against CSMI:1 with the same SAS
    // address. Their keys must differ, and the same address text given again must give the same
    // key.
    const struct {
        const char* protocol;
        const char* first;
        const char* second;
        const char* kind;
    } cases[] = {
        {"0", "BMIC:1", "BMIC:2", "LOCAL_LOGICAL_DRIVE"},
        {"3", "CSMI:0:5000C7A100000001", "CSMI:1:5000C7A100000001", "PHYSICAL_DRIVE"},
        {"5", "SCSI:0:1:0", "SCSI:0:2:0", "PHYSICAL_DRIVE"},
        {"2", "SCSI:0:1:0", "SCSI:1:1:0", "PHYSICAL_DRIVE"},
    };
    const std::uint8_t inquiry[6] = {0x12, 0x01, 0x83, 0x00, 0x40, 0x00};
    for (const auto& c : cases) {
        const std::string first = DeviceAddressText("\\\\.\\Scsi0:", c.protocol, c.first, c.kind);
        const std::string second = DeviceAddressText("\\\\.\\Scsi0:", c.protocol, c.second, c.kind);
        EXPECT_FALSE(CommandCache::ScsiKey(first, inquiry, 6) ==
                     CommandCache::ScsiKey(second, inquiry, 6))
            << c.first << " " << c.second;
        EXPECT_TRUE(CommandCache::ScsiKey(first, inquiry, 6) ==
                    CommandCache::ScsiKey(std::string(first), inquiry, 6));
    }
    // An expander is reached through the LUN of the device it belongs to.
    DeviceAddressLines lines;
    // Two expanders that differ only in their parent protocol address get different keys.
    lines[Interface::SysMod::kLineNodePath] = "\\\\.\\Scsi0:";
    lines[Interface::SysMod::kLineProtocol] = "1";
    lines[Interface::SysMod::kLineProtocolAddress] = "CISS:0000000000001401";
    lines[Interface::SysMod::kLineDeviceKind] = "EXPANDER";
    lines[Interface::SysMod::kLineParentProtocolAddress] = "CISS:0000000000000001";
    const std::string expander = Interface::SysMod::JoinAddress(lines);
    lines[Interface::SysMod::kLineParentProtocolAddress] = "CISS:0000000000000002";
    EXPECT_FALSE(CommandCache::ScsiKey(expander, inquiry, 6) ==
                 CommandCache::ScsiKey(Interface::SysMod::JoinAddress(lines), inquiry, 6));
}

// Logical drives the controller's report left out are reached by their
// number alone; in a pass and in the cache each answers for itself.
TEST_F(CommandCacheTest, LogicalDrivesReachedByNumberEachAnswerForThemselves) {
    // Loads another machine over the one SetUp loaded, and TearDown unloads it.
    sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/associations.json");
    // Runs once with only a pass and once with the cache on as well. ResetForTesting and
    // io.sent.clear() give both runs the same start.
    for (const bool cache : {false, true}) {
        SCOPED_TRACE(cache ? "cache" : "pass");
        CommandCache::ResetForTesting();
        if (cache) {
            TurnOn();
        }
        Core::ReenumerationPass pass;
        io.sent.clear();
        for (int round = 0; round < 2; ++round) {
            for (std::uint8_t number = 0; number < 2; ++number) {
                // Behind the adapter the cache keeps a record for.
                Interface::SysMod::DeviceAddressLines lines;
                Interface::SysMod::SplitAddress(DeviceAddressText("\\\\.\\Scsi0:", "0",
                                                                  "BMIC:" + std::to_string(number),
                                                                  "LOCAL_LOGICAL_DRIVE"),
                                                lines);
                // The base id is set to Scsi0's, so the drive sits behind the adapter TurnOn
                // registered.
                lines[Interface::SysMod::kLineBaseId] = "PCI\\SIM0";
                const std::string drive = Interface::SysMod::JoinAddress(lines);
                DeviceIdRead read;
                ASSERT_TRUE(read.Send(drive));
                // The page ends in the drive's number.
                const std::size_t length = 4u + read.data[3];
                ASSERT_GE(length, 6u);
                EXPECT_EQ(number, read.data[length - 1]) << int(number);
            }
        }
        // Each drive was asked once; the second round came from memory.
        EXPECT_EQ(2u, io.sent.size());
    }
}

// A deferred error reports an earlier command's failure: the read it came
// with was not processed. It is never remembered, and the read is sent once
// more; a controller that answers every read so has that answer passed on
// after the second send, not asked for ever.
class DeferredErrors : public machinefiletest::MachineFile {
protected:
    DeferredErrors() : MachineFile("command-layer.json", "deferred-errors") {}
};

TEST_F(DeferredErrors, AreNeitherRememberedNorTakenForTheReadsAnswer) {
    struct Row {
        const char* what;
        const char* format;
        int count; // 0: every read
        // Device sends of the first ask and of the same ask again in the pass.
        std::size_t firstSends, againSends;
        std::uint8_t status, responseCode;
    };
    // Trace of the rows: a fault raised once costs the first read two sends (the deferred answer,
    // then the resend) and leaves the clean answer with status 0, which the pass keeps, so the
    // repeat costs no send. A fault raised on every read costs two sends each time, ends with
    // status 2 and response code 0x71, and is never kept.
    const Row rows[] = {
        {"once, fixed sense", "fixed", 1, 2, 0, 0, 0},
        {"once, descriptor sense", "descriptor", 1, 2, 0, 0, 0},
        {"every read", "fixed", 0, 2, 2, 2, 0x71},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Fresh rebuilds the machine with one checkCondition fault: sense key 4, ASC 0x44,
        // deferred, in the row's sense format, with a count only when the row gives one.
        Fresh([&row](nlohmann::json& j) {
            nlohmann::json fault = {{"cdb", "26"},
                                    {"senseKey", 4},
                                    {"asc", 0x44},
                                    {"senseFormat", row.format},
                                    {"deferred", true}};
            if (row.count != 0) {
                fault["count"] = row.count;
            }
            j["adapters"][0]["controller"]["faults"]["checkCondition"] =
                nlohmann::json::array({fault});
        });
        Read clean(0x11);
        {
            // The answer the controller gives without the fault.
            sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/command-layer.json");
            // The clean answer is read from the unfaulted machine before the counting wrapper
            // exists, so that send is not counted; Reload is called before the counted part.
            ASSERT_TRUE(clean.Send(Scsi0));
            Reload();
        }
        // Built inside the loop, so each row counts only its own sends.
        CountingDeviceIo io;
        Core::ReenumerationPass pass;
        Read first(0x11);
        ASSERT_TRUE(first.Send(Scsi0));
        EXPECT_EQ(row.firstSends, io.sent.size());
        EXPECT_EQ(row.status, first.request.scsiStatus);
        EXPECT_EQ(row.responseCode, first.sense[0]);
        if (row.status == 0) {
            EXPECT_EQ(clean.data, first.data);
            // The fault's saved count has dropped to 0, so it fired once.
            EXPECT_EQ(0,
                      Saved()["adapters"][0]["controller"]["faults"]["checkCondition"][0]["count"]
                          .get<int>());
        }
        Read again(0x11);
        ASSERT_TRUE(again.Send(Scsi0));
        // The repeat gets the same status and data as the first ask, whether from memory (no extra
        // sends) or from two more sends.
        EXPECT_EQ(row.firstSends + row.againSends, io.sent.size());
        EXPECT_EQ(first.request.scsiStatus, again.request.scsiStatus);
        EXPECT_EQ(first.data, again.data);
    }
}

} // namespace
