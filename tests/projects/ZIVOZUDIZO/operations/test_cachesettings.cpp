/*
 * Tests the write-cache-settings operation against the process-wide command cache. At the root,
 * the operation reports and sets the global cache switch and the device-caching default. At an
 * array controller, it reports and sets caching for that controller's address and can drop the
 * reads kept for it; other devices get no schema and are left untouched. A fake device layer,
 * installed for the span of one read, lets a real controller read pass through the cache and be
 * kept, so the tests can watch the settings drop it. The cache is reset around each test and per
 * row because its state outlives any single operation.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/DeviceIo.h"
#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/ZIVOZUDIZO/operations/writecachesettings.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/server.h"
#include "tests/projects/ZIVOZUDIZO/operations/settingstestsupport.h"

namespace {

using namespace SettingsTest;
namespace MR = Interface::ZivozudIzo::ModRoot;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace QM = Interface::QUORMod;
namespace Cmd = Interface::SysMod::Command;

// A device layer whose every request succeeds with the answer left as sent:
// enough for a controller read to pass the command cache and be kept.
class AnsweringDeviceIo : public platform::DeviceIo {
public:
    // Installs itself as the platform device layer and keeps the one it replaced. The destructor
    // puts that one back, so the fake is active only while this object lives.
    AnsweringDeviceIo() : previous(platform::setDeviceIo(this)) {}
    ~AnsweringDeviceIo() override { platform::setDeviceIo(previous); }
    // Every open succeeds with handle 7 and no error.
    platform::DeviceHandle createFileA(const std::string&, std::uint32_t, std::uint32_t,
                                       std::uint32_t, std::uint32_t,
                                       std::uint32_t& lastError) override {
        lastError = 0;
        return 7;
    }
    bool deviceIoControl(platform::DeviceHandle, std::uint32_t, void* in, std::uint32_t inLength,
                         void* out, std::uint32_t outLength, std::uint32_t& returned,
                         std::uint32_t& lastError) override {
        // Copies the request into the answer, up to the shorter of the two lengths, so the answer
        // is the request as sent; a shared buffer needs no copy.
        if (out != nullptr && in != nullptr && out != in) {
            std::memcpy(out, in, inLength < outLength ? inLength : outLength);
        }
        // Reports the full output length as returned, so no read looks short.
        returned = outLength;
        lastError = 0;
        return true;
    }
    bool closeHandle(platform::DeviceHandle) override { return true; }

private:
    // The device layer that was in place before this one, restored on destruction.
    platform::DeviceIo* previous;
};

// Joins the address lines of an array controller on Scsi0 in which only baseId varies. The joined
// string is also the controller's key in the command cache.
std::string CacheControllerAddress(const std::string& baseId) {
    Interface::SysMod::DeviceAddressLines lines;
    lines[Interface::SysMod::kLineBaseId] = baseId;
    lines[Interface::SysMod::kLineNodePath] = "\\\\.\\Scsi0:";
    lines[Interface::SysMod::kLineProtocol] = "0";
    lines[Interface::SysMod::kLineProtocolAddress] = "CISS:0000000000000000";
    lines[Interface::SysMod::kLineDeviceKind] = "ARRAY_CONTROLLER";
    lines[Interface::SysMod::kLineParentProtocolAddress] = "CISS:0000000000000000";
    return Interface::SysMod::JoinAddress(lines);
}

// One controller read through the cache, kept when caching is on for it.
bool ReadThroughCache(const std::string& address) {
    // Sends a 64-byte read with opcode 0x11 and a 32-byte sense buffer through the cache. The fake
    // layer in io is installed just for this call and removed when io goes out of scope at return.
    std::vector<std::uint8_t> data(64, 0);
    std::uint8_t sense[32] = {};
    Cmd::BmicRequest request{};
    request.transferKind = 0;
    request.opcode = 0x11;
    request.data = data.data();
    request.dataLength = static_cast<std::uint32_t>(data.size());
    request.sense = sense;
    request.senseLength = sizeof sense;
    AnsweringDeviceIo io;
    return CommandCache::SendBMIC(address, request, false, false);
}

// Sets the online-firmware-activation status attribute that the controller filter reads.
void SetOfaStatus(Core::Device& controller, const char* status) {
    controller.SetAttribute(
        Core::Attribute(AC::ATTR_NAME_OFA_STATUS, Core::AttributeValue(status)));
}

// Every test starts and ends with a reset cache, because the cache is global and would otherwise
// carry switches and kept reads into the next test.
class CacheSettings : public ::testing::Test {
protected:
    void SetUp() override { CommandCache::ResetForTesting(); }
    void TearDown() override { CommandCache::ResetForTesting(); }

    // Cache on, the controller known and caching, one read kept for it.
    void CachedController() {
        // Everything is switched on before the read is sent; the two assertions abort the calling
        // test if the cache did not keep it.
        CommandCache::SetEnabled(true);
        CommandCache::SetDeviceCachingDefault(true);
        CommandCache::AddDevice(address);
        CommandCache::SetDeviceCaching(address, true);
        ASSERT_TRUE(ReadThroughCache(address));
        ASSERT_TRUE(CommandCache::HasCachedReads(address));
    }
    Core::FilterReturn Verdict(const DevicePtr& device) {
        // Builds a new operation for each evaluation and runs only its filter on the given device.
        return Core::EvaluateOperationFilter(*Make<Operations::WriteCacheSettings>(), device);
    }

    DevicePtr root = Schema::ModRoot::Create();
    std::string address = CacheControllerAddress("PCI\\CACHE0");
    // The controller is never added under root; the operation is performed on it directly.
    DevicePtr controller{new Schema::ArrayController(address, 32, 128, "K")};
};

TEST_F(CacheSettings, FreshLibraryRootSchemaAndFilter) {
    // After the reset the cache is off, so each root class marks disabled as current and enabled
    // as default. The classes come in order: cache switch, then device-caching default.
    const std::vector<SchemaClass> schema =
        Classes(Make<Operations::WriteCacheSettings>()->GetCapabilities(root));
    ASSERT_EQ(schema.size(), 2u);
    EXPECT_EQ(schema[0].name, MR::ATTR_NAME_COMMAND_CACHE);
    EXPECT_EQ(
        schema[0].values,
        (std::vector<std::string>{std::string(MR::ATTR_VALUE_COMMAND_CACHE_DISABLED) + " current",
                                  std::string(MR::ATTR_VALUE_COMMAND_CACHE_ENABLED) + " default"}));
    EXPECT_EQ(schema[1].name, MR::ATTR_NAME_DEVICE_CACHE_DEFAULT);
    EXPECT_EQ(schema[1].values,
              (std::vector<std::string>{
                  std::string(MR::ATTR_VALUE_DEVICE_CACHE_DEFAULT_DISABLED) + " current",
                  std::string(MR::ATTR_VALUE_DEVICE_CACHE_DEFAULT_ENABLED) + " default"}));

    // The root is always offered. The controller is refused while the cache is off, and a server,
    // or no device at all, is not applicable.
    EXPECT_TRUE(Verdict(root).IsAvailable());
    struct Row {
        const char* what;
        DevicePtr device;
        const char* reason;
    };
    const Row rows[] = {
        {"controller", controller, QM::ATTR_VALUE_UNAVAILABLE_REASON_COMMAND_CACHE_DISABLED},
        {"server", DevicePtr(new Schema::Server()),
         QM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE},
        {"no device", DevicePtr(), QM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Core::FilterReturn verdict = Verdict(row.device);
        EXPECT_FALSE(verdict.IsAvailable());
        EXPECT_EQ(verdict.GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON), row.reason);
    }
}

TEST_F(CacheSettings, RootVisit) {
    const std::string on = MR::ATTR_VALUE_COMMAND_CACHE_ENABLED;
    const std::string off = MR::ATTR_VALUE_COMMAND_CACHE_DISABLED;
    const std::string defaultOn = MR::ATTR_VALUE_DEVICE_CACHE_DEFAULT_ENABLED;
    const std::string defaultOff = MR::ATTR_VALUE_DEVICE_CACHE_DEFAULT_DISABLED;
    struct Row {
        const char* what;
        bool startOn, startDefault;
        Arguments arguments;
        const char* missing; // null: success
        bool endOn, endDefault;
    };
    // The rows show the argument rules. The cache switch is always required, the default is
    // required only when enabling, and a missing argument leaves both settings as they were.
    // Disabling alone also clears the default, and a given default still takes its value. Any text
    // other than the exact enabled values, including a case change, counts as off.
    const std::vector<Row> rows = {
        {"enable without default",
         false,
         false,
         {{MR::ATTR_NAME_COMMAND_CACHE, on}},
         MR::ATTR_NAME_DEVICE_CACHE_DEFAULT,
         false,
         false},
        {"no cache argument",
         true,
         true,
         {{MR::ATTR_NAME_DEVICE_CACHE_DEFAULT, defaultOff}},
         MR::ATTR_NAME_COMMAND_CACHE,
         true,
         true},
        {"enable with default off",
         false,
         false,
         {{MR::ATTR_NAME_COMMAND_CACHE, on}, {MR::ATTR_NAME_DEVICE_CACHE_DEFAULT, defaultOff}},
         nullptr,
         true,
         false},
        {"enable with default on",
         false,
         false,
         {{MR::ATTR_NAME_COMMAND_CACHE, on}, {MR::ATTR_NAME_DEVICE_CACHE_DEFAULT, defaultOn}},
         nullptr,
         true,
         true},
        {"disable with default on: off, then the default on",
         true,
         false,
         {{MR::ATTR_NAME_COMMAND_CACHE, off}, {MR::ATTR_NAME_DEVICE_CACHE_DEFAULT, defaultOn}},
         nullptr,
         false,
         true},
        {"disable alone clears the default",
         true,
         true,
         {{MR::ATTR_NAME_COMMAND_CACHE, off}},
         nullptr,
         false,
         false},
        {"any other text is off",
         true,
         true,
         {{MR::ATTR_NAME_COMMAND_CACHE, "ATTR_VALUE_COMMAND_CACHE_enabled"},
          {MR::ATTR_NAME_DEVICE_CACHE_DEFAULT, "yes"}},
         nullptr,
         false,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row sets its starting switches directly on the cache.
        CommandCache::SetEnabled(row.startOn);
        CommandCache::SetDeviceCachingDefault(row.startDefault);
        const Core::OperationReturn result =
            Perform(root, Make<Operations::WriteCacheSettings>(), row.arguments);
        if (row.missing == nullptr) {
            EXPECT_TRUE(result.IsSuccess());
            // A success reports no argument name.
            EXPECT_FALSE(result.HasAttribute(QM::ATTR_NAME_ARGUMENT_NAME));
        } else {
            EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS),
                      QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING);
            EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_ARGUMENT_NAME), row.missing);
        }
        EXPECT_EQ(CommandCache::IsEnabled(), row.endOn);
        EXPECT_EQ(CommandCache::GetDeviceCachingDefault(), row.endDefault);
    }
}

TEST_F(CacheSettings, SwitchingTheCacheOffAndOnEmptiesIt) {
    // Turning the cache off and on again forgets the controller completely: it is no longer known,
    // its kept read is gone, and the filter then refuses it as not yet cached.
    CachedController();
    const Arguments offArgs = {
        {MR::ATTR_NAME_COMMAND_CACHE, MR::ATTR_VALUE_COMMAND_CACHE_DISABLED}};
    const Arguments onArgs = {
        {MR::ATTR_NAME_COMMAND_CACHE, MR::ATTR_VALUE_COMMAND_CACHE_ENABLED},
        {MR::ATTR_NAME_DEVICE_CACHE_DEFAULT, MR::ATTR_VALUE_DEVICE_CACHE_DEFAULT_ENABLED}};
    // Enabling an enabled cache keeps what it holds.
    ASSERT_TRUE(Perform(root, Make<Operations::WriteCacheSettings>(), onArgs).IsSuccess());
    EXPECT_TRUE(CommandCache::HasCachedReads(address));
    ASSERT_TRUE(Perform(root, Make<Operations::WriteCacheSettings>(), offArgs).IsSuccess());
    ASSERT_TRUE(Perform(root, Make<Operations::WriteCacheSettings>(), onArgs).IsSuccess());
    EXPECT_FALSE(CommandCache::IsDeviceKnown(address));
    EXPECT_FALSE(CommandCache::HasCachedReads(address));
    const Core::FilterReturn verdict = Verdict(controller);
    EXPECT_EQ(verdict.GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON),
              QM::ATTR_VALUE_UNAVAILABLE_REASON_DEVICE_NOT_YET_CACHED);
}

// The rows show the filter's order. A disabled cache is reported first, ahead of any activation
// status. An activation that is flushing, pending initiation or unknown blocks next, even for a
// device the cache does not yet know. Only after that does an unknown device count as not yet
// cached. Delaying and not running leave the controller available.
TEST_F(CacheSettings, ControllerFilter) {
    struct Row {
        const char* what;
        bool cacheOn;
        bool known;
        const char* ofaStatus; // null: none
        const char* reason;    // null: available
    };
    const Row rows[] = {
        {"known, idle", true, true, nullptr, nullptr},
        {"not yet cached", true, false, nullptr,
         QM::ATTR_VALUE_UNAVAILABLE_REASON_DEVICE_NOT_YET_CACHED},
        {"activation running", true, true, AC::ATTR_VALUE_OFA_STATUS_FLUSHING,
         QM::ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE},
        {"activation pending counts", true, true, AC::ATTR_VALUE_OFA_STATUS_INITIATE_PENDING,
         QM::ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE},
        {"activation running, not yet cached", true, false, AC::ATTR_VALUE_OFA_STATUS_UNKNOWN,
         QM::ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE},
        {"delaying is not running", true, true, AC::ATTR_VALUE_OFA_STATUS_INITIATE_DELAYING,
         nullptr},
        {"not running", true, true, AC::ATTR_VALUE_OFA_STATUS_NOT_RUNNING, nullptr},
        {"cache off replaces the activation", false, false, AC::ATTR_VALUE_OFA_STATUS_FLUSHING,
         QM::ATTR_VALUE_UNAVAILABLE_REASON_COMMAND_CACHE_DISABLED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts from an empty cache, since the rows differ in whether the device is
        // known.
        CommandCache::ResetForTesting();
        CommandCache::SetEnabled(row.cacheOn);
        if (row.known) {
            CommandCache::AddDevice(address);
        }
        // All rows share the controller, so the previous row's status is removed first.
        controller->RemoveAttribute(AC::ATTR_NAME_OFA_STATUS);
        if (row.ofaStatus != nullptr) {
            SetOfaStatus(*controller, row.ofaStatus);
        }
        const Core::FilterReturn verdict = Verdict(controller);
        EXPECT_EQ(verdict.IsAvailable(), row.reason == nullptr);
        EXPECT_EQ(verdict.GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON),
                  row.reason == nullptr ? "" : row.reason);
        const std::string comment = verdict.GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON_COMMENT);
        // Only the activation reason carries a comment text; every other verdict, available or
        // not, has an empty one.
        if (row.reason != nullptr &&
            std::string(row.reason) == QM::ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE) {
            EXPECT_EQ(comment, "The controller is performing Online Firmware Activation or delay "
                               "<= 1 minute, config changes are disabled.");
        } else {
            EXPECT_EQ(comment, "");
        }
    }
}

TEST_F(CacheSettings, ControllerSchemaWithAndWithoutCachedReads) {
    const std::string disabled = AC::ATTR_VALUE_DEVICE_CACHE_DISABLED;
    const std::string enabled = AC::ATTR_VALUE_DEVICE_CACHE_ENABLED;
    // No record: caching shows off.
    std::vector<SchemaClass> schema =
        Classes(Make<Operations::WriteCacheSettings>()->GetCapabilities(controller));
    ASSERT_EQ(schema.size(), 1u);
    EXPECT_EQ(schema[0].name, AC::ATTR_NAME_DEVICE_CACHE);
    EXPECT_EQ(schema[0].values,
              (std::vector<std::string>{disabled + " current", enabled + " default"}));

    // Once the controller is caching with a kept read, enabled is both default and current, and a
    // clear-cache class appears that defaults to false.
    CachedController();
    schema = Classes(Make<Operations::WriteCacheSettings>()->GetCapabilities(controller));
    ASSERT_EQ(schema.size(), 2u);
    EXPECT_EQ(schema[0].values, (std::vector<std::string>{disabled, enabled + " default current"}));
    EXPECT_EQ(schema[1].name, AC::ATTR_NAME_CLEAR_DEVICE_CACHE);
    EXPECT_EQ(
        schema[1].values,
        (std::vector<std::string>{std::string(AC::ATTR_VALUE_CLEAR_DEVICE_CACHE_FALSE) + " default",
                                  AC::ATTR_VALUE_CLEAR_DEVICE_CACHE_TRUE}));
    // Another device gets no classes.
    EXPECT_TRUE(Classes(Make<Operations::WriteCacheSettings>()->GetCapabilities(
                            DevicePtr(new Schema::Server())))
                    .empty());
}

TEST_F(CacheSettings, ControllerVisit) {
    const std::string on = AC::ATTR_VALUE_DEVICE_CACHE_ENABLED;
    const std::string off = AC::ATTR_VALUE_DEVICE_CACHE_DISABLED;
    const std::string clear = AC::ATTR_VALUE_CLEAR_DEVICE_CACHE_TRUE;
    struct Row {
        const char* what;
        Arguments arguments;
        bool missing;
        bool cachingAfter;
        bool readsAfter;
    };
    // Every row starts from a caching controller with one read kept.
    const std::vector<Row> rows = {
        {"no device cache argument", {{AC::ATTR_NAME_CLEAR_DEVICE_CACHE, clear}}, true, true, true},
        {"enable keeps the reads", {{AC::ATTR_NAME_DEVICE_CACHE, on}}, false, true, true},
        {"enable and clear",
         {{AC::ATTR_NAME_DEVICE_CACHE, on}, {AC::ATTR_NAME_CLEAR_DEVICE_CACHE, clear}},
         false,
         true,
         false},
        {"clear needs the exact text",
         {{AC::ATTR_NAME_DEVICE_CACHE, on},
          {AC::ATTR_NAME_CLEAR_DEVICE_CACHE, "ATTR_VALUE_CLEAR_DEVICE_CACHE_true"}},
         false,
         true,
         true},
        {"disable drops the reads anyway",
         {{AC::ATTR_NAME_DEVICE_CACHE, off}, {AC::ATTR_NAME_CLEAR_DEVICE_CACHE, clear}},
         false,
         false,
         false},
        {"any other text is off", {{AC::ATTR_NAME_DEVICE_CACHE, "on"}}, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Resetting and then calling CachedController gives each row a caching controller with
        // exactly one kept read.
        CommandCache::ResetForTesting();
        CachedController();
        const Core::OperationReturn result =
            Perform(controller, Make<Operations::WriteCacheSettings>(), row.arguments);
        if (row.missing) {
            EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS),
                      QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING);
            EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_ARGUMENT_NAME), AC::ATTR_NAME_DEVICE_CACHE);
        } else {
            EXPECT_TRUE(result.IsSuccess());
        }
        EXPECT_EQ(CommandCache::IsDeviceCachingOn(address), row.cachingAfter);
        EXPECT_EQ(CommandCache::HasCachedReads(address), row.readsAfter);
        EXPECT_TRUE(CommandCache::IsEnabled());
    }
    // Any other device: success, nothing touched.
    CommandCache::ResetForTesting();
    CachedController();
    DevicePtr server(new Schema::Server());
    EXPECT_TRUE(
        Perform(server, Make<Operations::WriteCacheSettings>(), {{AC::ATTR_NAME_DEVICE_CACHE, off}})
            .IsSuccess());
    EXPECT_TRUE(CommandCache::IsDeviceCachingOn(address));
    EXPECT_TRUE(CommandCache::HasCachedReads(address));
}

} // namespace
