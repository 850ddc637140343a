// The association operations on hand-built trees: the map, group, actuator
// and box links, the active spares read from logical-drive status, storage
// volumes by controller mode, and ports and enclosures by connector.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/DeviceIo.h"
#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/QUORMOD/core/associations.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/operationcontext.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/associationarraycontrollerphysicaldrive.h"
#include "projects/ZIVOZUDIZO/operations/associationarrayphysicaldrive.h"
#include "projects/ZIVOZUDIZO/operations/associationmirrorgroupphysicaldrive.h"
#include "projects/ZIVOZUDIZO/operations/associationmultiactuatorphysicaldrive.h"
#include "projects/ZIVOZUDIZO/operations/associationparitygroupphysicaldrive.h"
#include "projects/ZIVOZUDIZO/operations/associationphysicaldrivephysicaldrive.h"
#include "projects/ZIVOZUDIZO/operations/associationportdevice.h"
#include "projects/ZIVOZUDIZO/operations/associationpredicates.h"
#include "projects/ZIVOZUDIZO/operations/associationremotevolumeexternalcontroller.h"
#include "projects/ZIVOZUDIZO/operations/associationstorageenclosureport.h"
#include "projects/ZIVOZUDIZO/operations/associationstoragevolumedevice.h"
#include "projects/ZIVOZUDIZO/schema/array.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/externalarraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/hostbusadapter.h"
#include "projects/ZIVOZUDIZO/schema/logicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/mirrorgroup.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/nonravelinphysicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/paritygroup.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/port.h"
#include "projects/ZIVOZUDIZO/schema/remotevolume.h"
#include "projects/ZIVOZUDIZO/schema/storageenclosure.h"
#include "projects/ZIVOZUDIZO/schema/storagevolume.h"
#include "tests/projects/ZIVOZUDIZO/operations/bmicanswerio.h"

#include "sim/Machine.h"
#include "tests/fixtures/CommandLayerSupport.h"

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
namespace QM = Interface::QUORMod;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;
namespace LD = Interface::ZivozudIzo::LogicalDrive;
namespace SV = Interface::ZivozudIzo::StorageVolume;
namespace PO = Interface::ZivozudIzo::Port;
namespace SE = Interface::ZivozudIzo::StorageEnclosure;
namespace RV = Interface::ZivozudIzo::RemoteVolume;

// Answers controller reads by opcode and target: the drive number of a
// physical-drive command (CDB bytes 9 and 2), the logical drive of a
// logical-drive command (byte 1), the request word's low byte (byte 5).
// Records the targets sent per opcode.
class AssociationDeviceIo : public platform::DeviceIo {
public:
    // Installs itself as the process's device I/O and keeps the one it replaced, which the
    // destructor puts back. Instances must therefore be destroyed in reverse order of creation,
    // and scoped test locals give that order.
    AssociationDeviceIo() : previous(platform::setDeviceIo(this)) {}
    ~AssociationDeviceIo() override { platform::setDeviceIo(previous); }
    // Packs a drive number into the target layout built from the CDB: the high byte goes to bits
    // 24 to 31 (byte 9) and the low byte to bits 8 to 15 (byte 2). Drive 260 (0x0104) gives
    // 0x01000400, and drive 4 gives 0x00000400.
    static std::uint32_t Physical(std::uint16_t n) {
        return static_cast<std::uint32_t>(n >> 8) << 24 | (n & 0xFFu) << 8;
    }
    // A logical drive number lands in bits 16 to 23 (CDB byte 1); Word puts its byte in bits 0 to
    // 7 (CDB byte 5).
    static std::uint32_t Logical(std::uint8_t n) { return static_cast<std::uint32_t>(n) << 16; }
    static std::uint32_t Word(std::uint8_t n) { return n; }

    // Every open succeeds with the same handle and no error.
    platform::DeviceHandle createFileA(const std::string&, std::uint32_t, std::uint32_t,
                                       std::uint32_t, std::uint32_t,
                                       std::uint32_t& lastError) override {
        lastError = 0;
        return 7;
    }
    // Buffers that are null or shorter than a pass-through header are left untouched and the
    // command is not recorded. The call still reports success with the full output length.
    bool deviceIoControl(platform::DeviceHandle, std::uint32_t, void* in, std::uint32_t inLength,
                         void* out, std::uint32_t outLength, std::uint32_t& returned,
                         std::uint32_t& lastError) override {
        using Interface::SysMod::CISS_PASS_THROUGH;
        lastError = 0;
        returned = outLength;
        if (in == nullptr || out == nullptr || inLength < sizeof(CISS_PASS_THROUGH) ||
            outLength < sizeof(CISS_PASS_THROUGH))
            return true;
        // The request is copied into the output first, so its header and CDB can be read back from
        // out whether the caller passed one buffer or two.
        if (out != in)
            std::memcpy(out, in, inLength < outLength ? inLength : outLength);
        CISS_PASS_THROUGH pt;
        std::memcpy(&pt, out, sizeof pt);
        const std::uint8_t opcode = pt.Cdb[6];
        // The key mixes CDB bytes 9, 1, 2 and 5, so one key form serves physical-drive,
        // logical-drive and word-addressed commands. A command matches an answer or a failure only
        // if all four bytes agree with the key.
        const std::uint32_t target = static_cast<std::uint32_t>(pt.Cdb[9]) << 24 |
                                     static_cast<std::uint32_t>(pt.Cdb[1]) << 16 |
                                     static_cast<std::uint32_t>(pt.Cdb[2]) << 8 | pt.Cdb[5];
        // Every well-formed command is logged, including those set to fail, so tests can count
        // reads that came back with an error.
        sent[opcode].push_back(target);
        const bool failed = fail.count({opcode, target}) != 0;
        pt.Header.ReturnCode = 0;
        pt.ScsiStatus = failed ? 2 : 0;
        pt.CommandStatus = 0;
        // A failing command gets SCSI status 2 and sense data. Its data area stays all zeros,
        // because answers are not copied for it.
        if (failed) {
            pt.SenseData[0] = 0x70;
            pt.SenseData[2] = 5;
            pt.SenseData[12] = 0x20;
        }
        std::memcpy(out, &pt, sizeof pt);
        auto* data = static_cast<std::uint8_t*>(out) + sizeof pt;
        const std::size_t room = outLength - sizeof pt;
        // The data area after the header is cleared before the answer is laid in. An answer longer
        // than the room is cut to fit, and a shorter one leaves zeros after it.
        std::memset(data, 0, room);
        const auto given = answers.find({opcode, target});
        if (!failed && given != answers.end())
            std::memcpy(data, given->second.data(),
                        given->second.size() < room ? given->second.size() : room);
        return true;
    }
    bool closeHandle(platform::DeviceHandle) override { return true; }

    // Answers and failures are keyed by opcode and target as built above, and sent lists the
    // targets per opcode in the order they were sent.
    std::map<std::pair<std::uint8_t, std::uint32_t>, std::vector<std::uint8_t>> answers;
    std::set<std::pair<std::uint8_t, std::uint32_t>> fail;
    std::map<std::uint8_t, std::vector<std::uint32_t>> sent;

private:
    platform::DeviceIo* previous;
};

// A little-endian answer of `size` bytes.
struct AssocBytes {
    // Each setter writes through at(), so an index outside the buffer throws instead of being
    // written. The u16 and u32 setters store little-endian; for example, u32(482, 1276) writes FC
    // 04 00 00.
    explicit AssocBytes(std::size_t size) : bytes(size, 0) {}
    AssocBytes& u8(std::size_t at, std::uint8_t v) {
        bytes.at(at) = v;
        return *this;
    }
    AssocBytes& u16(std::size_t at, std::uint16_t v) { return u8(at, v & 0xFF).u8(at + 1, v >> 8); }
    AssocBytes& u32(std::size_t at, std::uint32_t v) {
        return u16(at, v & 0xFFFF).u16(at + 2, static_cast<std::uint16_t>(v >> 16));
    }
    // Sets bit n counted from the byte at at. For example, bit(827, 7) sets 0x80 in byte 827, and
    // bit(1100, 263) sets 0x80 in byte 1132.
    AssocBytes& bit(std::size_t at, unsigned n) {
        bytes.at(at + n / 8) |= static_cast<std::uint8_t>(1u << (n % 8));
        return *this;
    }
    // Copies the characters without a terminator, so the rest of the field keeps what it held,
    // which is zeros in a fresh buffer.
    AssocBytes& text(std::size_t at, const std::string& s) {
        std::memcpy(&bytes.at(at), s.data(), s.size());
        return *this;
    }
    std::vector<std::uint8_t> bytes;
};

void SetAssoc(Core::Device& d, const std::string& name, const std::string& value) {
    d.SetAttribute(Core::Attribute(name, Core::AttributeValue(value)));
}

// Always runs the operation with a mode-1 context.
template <class Op> Core::OperationReturn PerformAssoc(const DevicePtr& device) {
    Common::shared_ptr<Core::DeviceOperation> op = DeviceOperationCreator<Op>().Create();
    op->SetContext(Common::shared_ptr<Core::OperationContext>(new Core::OperationContext(1)));
    return device->PerformOperation(op);
}

// Evaluates only the operation's filter against the device, without performing it, so tests can
// see whether and why an operation is unavailable.
template <class Op> Core::FilterReturn FilterAssoc(const DevicePtr& device) {
    Common::shared_ptr<Core::DeviceOperation> op = DeviceOperationCreator<Op>().Create();
    Common::shared_ptr<Core::Filter> filter = op->pFilterImpl();
    return Core::Filter::Evaluate(*filter, device);
}

// The unique ids listed by the device's association of that name; "none"
// when it holds no such association.
std::string Linked(const DevicePtr& device, const std::string& name) {
    if (!device->HasAssociation(name))
        return "none";
    // Ids from every association with that name are joined by single spaces in member order. An
    // association that is present but empty gives "", which differs from "none".
    std::string out;
    for (auto it = device->AssociationsBegin(); it != device->AssociationsEnd(); ++it) {
        if ((*it)->GetName() != name)
            continue;
        for (auto m = (*it)->DevicesBegin(); m != (*it)->DevicesEnd(); ++m)
            out += (out.empty() ? "" : " ") + (*m)->GetAttribute(QM::ATTR_NAME_UNIQUE_ID);
    }
    return out;
}

Common::list<unsigned short> AssocMembers(std::initializer_list<unsigned short> drives) {
    Common::list<unsigned short> list;
    for (unsigned short d : drives)
        list.PushBack(d);
    return list;
}

// Uses the same bit layout as AmBits in the array test: drive d sets bit d % 8 of byte d / 8.
PhysicalDriveMap AssocMap(std::initializer_list<unsigned> drives) {
    PhysicalDriveMap map;
    for (unsigned d : drives)
        map.GetData()[d / 8] |= static_cast<unsigned char>(1u << (d % 8));
    return map;
}

// Root and one array controller; everything else is added by each test.
struct AssocTree {
    // The position count and id are passed to the controller. Tests widen positions to 256 or 512
    // to reach drive numbers above 255.
    explicit AssocTree(std::uint16_t positions = 128, const std::string& id = "PCI\\ASSOC0")
        : controller(
              new Schema::ArrayController(BmicAnswer::ControllerAddress(id), 32, positions, "K")) {
        root->AddDevice(controller);
    }
    DevicePtr Add(DevicePtr parent, Core::Device* device) {
        DevicePtr added(device);
        parent->AddDevice(added);
        return added;
    }
    // Each drive is numbered both in its constructor and in a device-number attribute, and typed
    // by role. Without a parent it goes under the controller.
    DevicePtr Drive(std::uint32_t number, const std::string& role = PD::ATTR_VALUE_DRIVE_TYPE_DATA,
                    DevicePtr parent = DevicePtr()) {
        DevicePtr d = Add(parent ? parent : controller,
                          new Schema::PhysicalDrive("pd" + std::to_string(number), number, 1, 0));
        SetAssoc(*d, PD::ATTR_NAME_DEVICE_NUMBER, std::to_string(number));
        SetAssoc(*d, PD::ATTR_NAME_DRIVE_TYPE, role);
        return d;
    }
    // Takes the spare map before the transient one but hands them to the constructor as transient,
    // then spare. The logical-drive map stays empty and no volumes are added.
    DevicePtr ArrayOf(const PhysicalDriveMap& data, const PhysicalDriveMap& spare,
                      const PhysicalDriveMap& transient, std::uint16_t number,
                      DevicePtr parent = DevicePtr()) {
        return Add(parent ? parent : controller,
                   new Schema::Array(number, LogicalDriveMap(), data, transient, spare,
                                     PhysicalDriveMap(), PhysicalDriveMap(),
                                     Schema::Array::AddressList(), 0, false));
    }
    static std::string Id(const DevicePtr& d) { return d->GetAttribute(QM::ATTR_NAME_UNIQUE_ID); }

    DevicePtr root = Schema::ModRoot::Create();
    DevicePtr controller;
};

// ---- the map, group, actuator and box links ----------------------------------

TEST(AssociationLinks, MapsGroupsActuatorsBoxesAndTheirEdges) {
    AssocTree t;
    // d12 is the only unassigned drive, so it alone is expected on the controller's unassigned
    // list. d200 belongs to no array.
    DevicePtr d0 = t.Drive(0), d1 = t.Drive(1), d9 = t.Drive(9),
              d12 = t.Drive(12, PD::ATTR_VALUE_DRIVE_TYPE_UNASSIGNED), d200 = t.Drive(200);
    // Array A: data 0 and 9, spare 1, transient 12. Array B: data 1.
    DevicePtr a = t.ArrayOf(AssocMap({0, 9}), AssocMap({1}), AssocMap({12}), 0);
    DevicePtr b = t.ArrayOf(AssocMap({1}), AssocMap({}), AssocMap({}), 1);
    DevicePtr mirror = t.Add(a, new Schema::MirrorGroup(0, AssocMembers({0, 9})));
    DevicePtr parity = t.Add(b, new Schema::ParityGroup(0, AssocMembers({1})));
    // Two actuators of one drive, and a lookalike at another bay.
    DevicePtr act[3];
    for (int i = 0; i < 3; ++i) {
        // Actuators 0 and 1 are built from 20 with 0 and 1, and actuator 2 from 21 with 0. All
        // three share port and box, and only actuator 2 has another bay, so it is expected to link
        // with nothing.
        act[i] = t.Drive(Schema::PhysicalDrive::MakeActuatorDeviceNumber(20 + (i == 2), i % 2));
        SetAssoc(*act[i], PD::ATTR_NAME_IS_MULTI_ACTUATOR_DRIVE,
                 PD::ATTR_VALUE_IS_MULTI_ACTUATOR_DRIVE_TRUE);
        SetAssoc(*act[i], PD::ATTR_NAME_PORT, "1I");
        SetAssoc(*act[i], PD::ATTR_NAME_BOX, "1");
        SetAssoc(*act[i], PD::ATTR_NAME_BAY, i == 2 ? "6" : "5");
    }
    // A remote volume without a box index: external controllers whose box
    // index is present and empty.
    DevicePtr remote = t.Add(t.controller, new Schema::RemoteVolume());
    DevicePtr ext1 = t.Add(t.controller, new Schema::ExternalArrayController("ext1"));
    DevicePtr ext2 = t.Add(t.controller, new Schema::ExternalArrayController("ext2"));
    // The remote volume has no box index. ext1's present but empty index pairs with it, while
    // ext2's index of 3 does not.
    SetAssoc(*ext1, RV::ATTR_NAME_REMOTE_ENCLOSURE_BOX_INDEX, "");
    SetAssoc(*ext2, RV::ATTR_NAME_REMOTE_ENCLOSURE_BOX_INDEX, "3");
    // A second controller without unassigned drives.
    DevicePtr other(
        new Schema::ArrayController(BmicAnswer::ControllerAddress("PCI\\ASSOC1"), 32, 128, "K"));
    t.root->AddDevice(other);
    // The second controller's only drive is a data drive, so it must get no unassigned
    // association.
    t.Drive(0, PD::ATTR_VALUE_DRIVE_TYPE_DATA, other);

    // Each association is performed twice. The expected lists hold each id once, so a repeated
    // perform must add neither duplicate members nor a second association.
    for (int pass = 0; pass < 2; ++pass) { // a second perform adds nothing
        EXPECT_TRUE(PerformAssoc<Operations::AssociationArrayControllerPhysicalDrive>(t.controller)
                        .IsSuccess());
        EXPECT_TRUE(
            PerformAssoc<Operations::AssociationArrayControllerPhysicalDrive>(other).IsSuccess());
        for (const DevicePtr& array : {a, b})
            EXPECT_TRUE(PerformAssoc<Operations::AssociationArrayPhysicalDrive>(array).IsSuccess());
        EXPECT_TRUE(
            PerformAssoc<Operations::AssociationMirrorGroupPhysicalDrive>(mirror).IsSuccess());
        EXPECT_TRUE(
            PerformAssoc<Operations::AssociationParityGroupPhysicalDrive>(parity).IsSuccess());
        for (const DevicePtr& actuator : act)
            EXPECT_TRUE(PerformAssoc<Operations::AssociationMultiActuatorPhysicalDrive>(actuator)
                            .IsSuccess());
        EXPECT_TRUE(PerformAssoc<Operations::AssociationRemoteVolumeExternalController>(remote)
                        .IsSuccess());
    }

    // Drive 1 is a data drive of array B and a spare of array A, so it must link to each under the
    // matching name.
    const std::string id0 = AssocTree::Id(d0), id1 = AssocTree::Id(d1), id9 = AssocTree::Id(d9),
                      id12 = AssocTree::Id(d12);
    struct Row {
        DevicePtr device;
        const char* name;
        std::string expected;
    } rows[] = {
        {t.controller, AC::ASSOCIATION_UNASSIGNED_PHYSICAL_DRIVE, id12},
        {d12, AC::ASSOCIATION_UNASSIGNED_PHYSICAL_DRIVE, "none"},
        {other, AC::ASSOCIATION_UNASSIGNED_PHYSICAL_DRIVE, "none"},
        {a, PD::ASSOCIATION_DATA_DRIVE, id0 + " " + id9},
        {a, PD::ASSOCIATION_SPARE_DRIVE, id1},
        {a, PD::ASSOCIATION_TRANSIENT_DATA_DRIVE, id12},
        {b, PD::ASSOCIATION_DATA_DRIVE, id1},
        {b, PD::ASSOCIATION_SPARE_DRIVE, "none"},
        {d0, PD::ASSOCIATION_DATA_DRIVE, AssocTree::Id(a)},
        {d1, PD::ASSOCIATION_DATA_DRIVE, AssocTree::Id(b)},
        {d1, PD::ASSOCIATION_SPARE_DRIVE, AssocTree::Id(a)},
        {d12, PD::ASSOCIATION_TRANSIENT_DATA_DRIVE, AssocTree::Id(a)},
        {d200, PD::ASSOCIATION_DATA_DRIVE, "none"},
        {mirror, PD::ASSOCIATION_DATA_DRIVE, id0 + " " + id9},
        {parity, PD::ASSOCIATION_DATA_DRIVE, id1},
        {act[0], PD::ASSOCIATION_MULTI_ACTUATOR_PHYSICAL_DRIVE, AssocTree::Id(act[1])},
        {act[1], PD::ASSOCIATION_MULTI_ACTUATOR_PHYSICAL_DRIVE, AssocTree::Id(act[0])},
        {act[2], PD::ASSOCIATION_MULTI_ACTUATOR_PHYSICAL_DRIVE, "none"},
        {remote, RV::ASSOCIATION_REMOTE_VOLUME_EXTERNAL_CONTROLLER, AssocTree::Id(ext1)},
        {ext1, RV::ASSOCIATION_REMOTE_VOLUME_EXTERNAL_CONTROLLER, AssocTree::Id(remote)},
        {ext2, RV::ASSOCIATION_REMOTE_VOLUME_EXTERNAL_CONTROLLER, "none"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(AssocTree::Id(row.device) + " " + row.name);
        EXPECT_EQ(Linked(row.device, row.name), row.expected);
    }
}

TEST(AssociationLinks, WithoutAControllerNothingIsLinkedAndTheFilterReadsItsStatus) {
    AssocTree t;
    DevicePtr d0 = t.Drive(0);
    SetAssoc(*t.controller, QM::ATTR_NAME_STATUS, "ATTR_VALUE_STATUS_FAILED");
    // An array, a port and a volume hung straight below the root.
    DevicePtr stray = t.ArrayOf(AssocMap({0}), AssocMap({}), AssocMap({}), 0, t.root);
    DevicePtr port = t.Add(t.root, new Schema::Port("p", 1));
    SetAssoc(*port, PO::ATTR_NAME_PORT_NAME, "1I");
    SetAssoc(*d0, PD::ATTR_NAME_PORT, "1I");
    EXPECT_TRUE(PerformAssoc<Operations::AssociationArrayPhysicalDrive>(stray).IsSuccess());
    EXPECT_TRUE(PerformAssoc<Operations::AssociationPortDevice>(port).IsSuccess());
    EXPECT_EQ(Linked(stray, PD::ASSOCIATION_DATA_DRIVE), "none");
    EXPECT_EQ(Linked(d0, PD::ASSOCIATION_DATA_DRIVE), "none");
    EXPECT_EQ(Linked(port, PO::ASSOCIATION_PORT_DEVICE), "none");

    // With the controller's status failed, the filter refuses it with the status reason; after the
    // status is set to OK, the same filter accepts.
    const Core::FilterReturn refused =
        FilterAssoc<Operations::AssociationArrayControllerPhysicalDrive>(t.controller);
    EXPECT_FALSE(refused.IsAvailable());
    EXPECT_EQ(refused.GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON),
              "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK");
    SetAssoc(*t.controller, QM::ATTR_NAME_STATUS, "ATTR_VALUE_STATUS_OK");
    EXPECT_TRUE(FilterAssoc<Operations::AssociationArrayControllerPhysicalDrive>(t.controller)
                    .IsAvailable());
}

// ---- active spares ------------------------------------------------------------

// Status answer of a logical drive on a controller of at most 128 positions:
// spare s active, standing in for drive d.
std::vector<std::uint8_t> SpareStatus(std::initializer_list<std::pair<unsigned, unsigned>> pairs) {
    // For each pair, the spare's map bit is set from byte 827 and the replaced drive goes in byte
    // 843 + spare. For example, {7, 5} sets 0x80 in byte 827 and writes 5 in byte 850.
    AssocBytes b(3584);
    for (const auto& p : pairs)
        b.bit(827, p.first).u8(843 + p.first, static_cast<std::uint8_t>(p.second));
    return b.bytes;
}

// The same on a controller of more than 128 positions: map and 16-bit
// array where the offsets at 1008 and 1012 point.
std::vector<std::uint8_t> WideSpareStatus(unsigned spare, unsigned replaced) {
    // For spare 263 replacing 260, bit 7 of byte 1132 is set and the 16-bit value 260 is stored at
    // 1200 + 526 = 1726.
    AssocBytes b(3584);
    b.u16(1008, 1100)
        .u16(1012, 1200)
        .bit(1100, spare)
        .u16(1200 + 2 * spare, static_cast<std::uint16_t>(replaced));
    return b.bytes;
}

struct SpareTree : AssocTree {
    // The controller reports two logical drives, and the array holds logical drives 0 and 1, each
    // carrying its number as an attribute. The spare tests expect one status read for each of
    // them.
    explicit SpareTree(std::uint16_t positions = 128) : AssocTree(positions) {
        SetAssoc(*controller, AC::ATTR_NAME_LOGICAL_DRIVE_COUNT, "2");
        array = ArrayOf(AssocMap({}), AssocMap({}), AssocMap({}), 0);
        for (std::uint16_t n = 0; n < 2; ++n) {
            logical[n] = Add(array, new Schema::LogicalDrive(n, "ld" + std::to_string(n)));
            SetAssoc(*logical[n], LD::ATTR_NAME_DRIVE_NUMBER, std::to_string(n));
        }
    }
    DevicePtr array;
    DevicePtr logical[2];
};

TEST(ActiveSpare, FilterRefusesUnconfiguredControllersAndDataDrives) {
    // A count of 0, or no count at all, refuses the controller as unconfigured. The count " +2"
    // passes that check, so the data drive is refused as not applicable with the comment shown.
    // Only a spare on a configured controller is available.
    struct Row {
        const char* count; // nullptr: absent
        const char* role;
        const char* reason;
        const char* comment;
    } rows[] = {
        {"0", PD::ATTR_VALUE_DRIVE_TYPE_SPARE,
         "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_NOT_CONFIGURED", ""},
        {nullptr, PD::ATTR_VALUE_DRIVE_TYPE_SPARE,
         "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_NOT_CONFIGURED", ""},
        {" +2", PD::ATTR_VALUE_DRIVE_TYPE_DATA, "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE",
         "Device is not a spare drive - \"ATTR_NAME_DRIVE_TYPE\" != ATTR_VALUE_DRIVE_TYPE_SPARE"},
        {"2", PD::ATTR_VALUE_DRIVE_TYPE_SPARE, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.count ? row.count : "absent") + " " + row.role);
        AssocTree t;
        if (row.count)
            SetAssoc(*t.controller, AC::ATTR_NAME_LOGICAL_DRIVE_COUNT, row.count);
        DevicePtr drive = t.Drive(3, row.role);
        const Core::FilterReturn result =
            FilterAssoc<Operations::AssociationPhysicalDrivePhysicalDrive>(drive);
        // An empty expected reason means the filter must accept, and any other reason means it
        // must refuse.
        EXPECT_EQ(result.IsAvailable(), std::string(row.reason).empty());
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON), row.reason);
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON_COMMENT), row.comment);
    }
}

TEST(ActiveSpare, LinksTheSpareWithTheDrivesItReplaces) {
    using IO = AssociationDeviceIo;
    struct Row {
        const char* what;
        std::vector<std::uint8_t> ld0, ld1;
        bool ld0Fails;
        const char* expected; // drive numbers linked with spare 7
    } rows[] = {
        {"replacement 5", SpareStatus({{7, 5}}), SpareStatus({}), false, "5"},
        {"two logical drives", SpareStatus({{7, 3}}), SpareStatus({{7, 5}}), false, "3 5"},
        {"bit clear everywhere", SpareStatus({{6, 5}}), SpareStatus({}), false, "none"},
        {"failed status skips one", SpareStatus({{7, 3}}), SpareStatus({{7, 5}}), true, "5"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CommandCache::ResetForTesting();
        SpareTree t;
        DevicePtr spare = t.Drive(7, PD::ATTR_VALUE_DRIVE_TYPE_SPARE);
        std::map<std::string, std::string> numberOf;
        // Drives 3, 5 and 9 are candidates, and their ids are mapped to numbers so the linked list
        // can be compared as drive numbers. No answer names drive 9.
        for (unsigned n : {3u, 5u, 9u})
            numberOf[AssocTree::Id(t.Drive(n))] = std::to_string(n);
        IO io;
        io.answers[{0x12, IO::Logical(0)}] = row.ld0;
        io.answers[{0x12, IO::Logical(1)}] = row.ld1;
        // The failing read for logical drive 0 drops the pair it holds (7 for 3), while logical
        // drive 1's read still links 5.
        if (row.ld0Fails)
            io.fail.insert({0x12, IO::Logical(0)});
        EXPECT_TRUE(
            PerformAssoc<Operations::AssociationPhysicalDrivePhysicalDrive>(spare).IsSuccess());
        std::string linked = Linked(spare, PD::ASSOCIATION_ACTIVE_SPARE);
        // Each id is replaced once, which is enough because a drive appears at most once in the
        // list.
        for (const auto& entry : numberOf) {
            const std::string::size_type at = linked.find(entry.first);
            if (at != std::string::npos)
                linked.replace(at, entry.first.size(), entry.second);
        }
        EXPECT_EQ(linked, row.expected);
        // Each logical drive's status is read once for all candidates.
        EXPECT_EQ(io.sent[0x12].size(), 2u);
    }
}

TEST(ActiveSpare, DriveNumbersAbove255AreNotTakenForTheirLowByte) {
    using IO = AssociationDeviceIo;
    struct Row {
        std::uint16_t positions, spare, replaced;
    } rows[] = {{256, 7, 260}, {512, 263, 260}, {512, 263, 4}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.spare) + " for " + std::to_string(row.replaced));
        CommandCache::ResetForTesting();
        SpareTree t(row.positions);
        DevicePtr spare = t.Drive(row.spare, PD::ATTR_VALUE_DRIVE_TYPE_SPARE);
        DevicePtr d4 = t.Drive(4), d260 = t.Drive(260);
        const DevicePtr replaced = row.replaced == 4 ? d4 : d260,
                        other = row.replaced == 4 ? d260 : d4;
        // A decoy: the low byte of the spare's number, active for the other drive.
        DevicePtr low = row.spare > 255 ? t.Drive(row.spare & 0xFF, PD::ATTR_VALUE_DRIVE_TYPE_SPARE)
                                        : DevicePtr();
        IO io;
        io.answers[{0x12, IO::Logical(0)}] = WideSpareStatus(row.spare, row.replaced);
        if (low)
            io.answers[{0x12, IO::Logical(1)}] =
                WideSpareStatus(row.spare & 0xFF, row.replaced == 4 ? 260 : 4);
        // Only the spare with the full number is performed; the decoy's own links are not checked.
        PerformAssoc<Operations::AssociationPhysicalDrivePhysicalDrive>(spare);
        EXPECT_EQ(Linked(spare, PD::ASSOCIATION_ACTIVE_SPARE), AssocTree::Id(replaced));
        EXPECT_EQ(Linked(replaced, PD::ASSOCIATION_ACTIVE_SPARE), AssocTree::Id(spare));
        EXPECT_EQ(Linked(other, PD::ASSOCIATION_ACTIVE_SPARE), "none");
    }
}

TEST(ActiveSpare, SpareMapIsCutFromTheStatusWithinItsBounds) {
    using IO = AssociationDeviceIo;
    CommandCache::ResetForTesting();
    SpareTree t(256);
    IO io;
    AssocBytes wide(3584);
    // The map offset points past the answer: no spare at all.
    wide.u16(1008, 3580).u16(1012, 1200).bit(3580, 1);
    io.answers[{0x12, IO::Logical(0)}] = wide.bytes;
    io.answers[{0x12, IO::Logical(1)}] = WideSpareStatus(44, 1);
    // Read directly, without an association perform. The result maps each active spare to the
    // drive it replaces, so spare 44 finds 1.
    const Operations::SpareMap none = Operations::ReadLogicalDriveSpareMap(t.logical[0]);
    EXPECT_EQ(none.Begin(), none.End());
    const Operations::SpareMap map = Operations::ReadLogicalDriveSpareMap(t.logical[1]);
    ASSERT_NE(map.Find(44), map.End());
    EXPECT_EQ(map.Find(44)->second, 1);
}

// ---- storage volumes ------------------------------------------------------------

TEST(StorageVolumeLinks, ModesAndMatchKeys) {
    // H and M name the two controller attributes a row may set; the rows that set neither are the
    // raid rows.
    const std::string H = AC::ATTR_NAME_HBA_MODE_ENABLED, M = AC::ATTR_NAME_CONTROLLER_MODE;
    // In raid rows a volume links by id to a logical drive or a remote volume, but never to a
    // physical drive, even one with the same WWID. In hba rows a drive matches by model and serial
    // despite padding and the extra text around MODEL, by VPD 80 serial when the serial differs,
    // or by WWID. An empty volume id and model match nothing even though the serials agree. In
    // mixed mode a drive match does not stop the remote volume from linking.
    struct Row {
        const char* what;
        std::map<std::string, std::string> controller;
        std::string id, model, serial;                  // the volume's
        std::string driveModel, driveSerial, vpd, wwid; // the physical drive's
        const char* expected;                           // of "L", "P", "R"
    } rows[] = {
        {"raid: logical drive", {}, "ID-L", "", "", "", "", "", "ID-P", "L"},
        {"raid: remote when no logical", {}, "ID-R", "", "", "", "", "", "ID-R", "R"},
        {"raid: physical drives not sought", {}, "ID-P", "", "", "", "", "", "ID-P", ""},
        {"hba: model and serial",
         {{M, AC::ATTR_VALUE_CONTROLLER_MODE_HBA}},
         "X",
         "MODEL",
         "SN1",
         "  QJ-MODEL-7 ",
         " SN1 ",
         "",
         "",
         "P"},
        {"hba: vpd 80 serial",
         {{M, AC::ATTR_VALUE_CONTROLLER_MODE_HBA}},
         "",
         "MODEL",
         "SN1",
         "QJ-MODEL-7",
         "SN9",
         "SN1\t",
         "",
         "P"},
        {"hba: other serial falls back to wwid",
         {{M, AC::ATTR_VALUE_CONTROLLER_MODE_HBA}},
         "ID-P",
         "MODEL",
         "SN1",
         "QJ-MODEL-7",
         "SN9",
         "",
         "ID-P",
         "P"},
        {"hba enabled flag: remote when no drive",
         {{H, AC::ATTR_VALUE_HBA_MODE_ENABLED_TRUE}},
         "ID-R",
         "",
         "",
         "",
         "",
         "",
         "ID-P",
         "R"},
        {"hba: empty id never matches by wwid",
         {{M, AC::ATTR_VALUE_CONTROLLER_MODE_HBA}},
         "",
         "",
         "SN1",
         "QJ-MODEL-7",
         "SN1",
         "",
         "",
         ""},
        {"mixed: remote sought although a drive matched",
         {{M, AC::ATTR_VALUE_CONTROLLER_MODE_MIXED}},
         "ID-R",
         "MODEL",
         "SN1",
         "QJ-MODEL-7",
         "SN1",
         "",
         "",
         "PR"},
        {"mixed: logical drive",
         {{M, AC::ATTR_VALUE_CONTROLLER_MODE_MIXED}},
         "ID-L",
         "",
         "",
         "",
         "",
         "",
         "ID-P",
         "L"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        AssocTree t;
        for (const auto& a : row.controller)
            SetAssoc(*t.controller, a.first, a.second);
        // Every row gets the same targets: logical drive 0 with id ID-L, drive 1 with the row's
        // attributes, and a remote volume with ID-R. Only the controller mode and the volume
        // differ.
        DevicePtr array = t.ArrayOf(AssocMap({}), AssocMap({}), AssocMap({}), 0);
        DevicePtr logical = t.Add(array, new Schema::LogicalDrive(0, "ld0"));
        SetAssoc(*logical, SV::ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER, "ID-L");
        DevicePtr drive = t.Drive(1);
        const std::pair<const char*, std::string> driveAttributes[] = {
            {PD::ATTR_NAME_DRIVE_MODEL, row.driveModel},
            {PD::ATTR_NAME_SERIAL_NUMBER, row.driveSerial},
            {PD::ATTR_NAME_VPD80_SERIAL_NUMBER, row.vpd},
            {PD::ATTR_NAME_WWID, row.wwid}};
        // An empty value leaves the attribute unset, so a row can give the drive no model, serial,
        // VPD serial or WWID at all.
        for (const auto& a : driveAttributes)
            if (!a.second.empty())
                SetAssoc(*drive, a.first, a.second);
        DevicePtr remote = t.Add(t.controller, new Schema::RemoteVolume());
        SetAssoc(*remote, SV::ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER, "ID-R");
        DevicePtr volume =
            t.Add(t.controller, new Schema::StorageVolume("v", row.id, row.model, row.serial, "d"));
        SetAssoc(*volume, SV::ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER, row.id);
        SetAssoc(*volume, SV::ATTR_NAME_VOLUME_MODEL, row.model);
        SetAssoc(*volume, SV::ATTR_NAME_VOLUME_SERIAL_NUMBER, row.serial);
        EXPECT_TRUE(PerformAssoc<Operations::AssociationStorageVolumeDevice>(volume).IsSuccess());
        std::string got;
        const std::pair<char, DevicePtr> named[] = {{'L', logical}, {'P', drive}, {'R', remote}};
        // For each target found in the volume's list, the link must also run back: the target's
        // own list holds exactly the volume.
        for (const auto& n : named) {
            if (Linked(volume, PD::ASSOCIATION_STORAGE_VOLUME_DEVICE)
                    .find(AssocTree::Id(n.second)) != std::string::npos) {
                got += n.first;
                EXPECT_EQ(Linked(n.second, PD::ASSOCIATION_STORAGE_VOLUME_DEVICE),
                          AssocTree::Id(volume));
            }
        }
        EXPECT_EQ(got, row.expected);
    }
}

TEST(StorageVolumeLinks, ActuatorLunAndHostBusAdapter) {
    AssocTree t;
    SetAssoc(*t.controller, AC::ATTR_NAME_CONTROLLER_MODE, AC::ATTR_VALUE_CONTROLLER_MODE_HBA);
    DevicePtr act[2];
    // The two actuators share WWID ID-MA and differ only in LUN, so the volume's LUN id of 1 must
    // pick act[1].
    for (std::uint8_t lun = 0; lun < 2; ++lun) {
        act[lun] = t.Drive(Schema::PhysicalDrive::MakeActuatorDeviceNumber(2, lun));
        SetAssoc(*act[lun], PD::ATTR_NAME_IS_MULTI_ACTUATOR_DRIVE,
                 PD::ATTR_VALUE_IS_MULTI_ACTUATOR_DRIVE_TRUE);
        SetAssoc(*act[lun], PD::ATTR_NAME_WWID, "ID-MA");
        SetAssoc(*act[lun], PD::ATTR_NAME_LUN_NUMBER, std::to_string(lun));
    }
    DevicePtr volume = t.Add(t.controller, new Schema::StorageVolume("v", "ID-MA", "", "", "d"));
    SetAssoc(*volume, SV::ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER, "ID-MA");
    SetAssoc(*volume, SV::ATTR_NAME_VOLUME_LUN_ID, "1");
    PerformAssoc<Operations::AssociationStorageVolumeDevice>(volume);
    EXPECT_EQ(Linked(volume, PD::ASSOCIATION_STORAGE_VOLUME_DEVICE), AssocTree::Id(act[1]));

    // Behind a host bus adapter only the non-array drives are sought.
    DevicePtr adapter(new Schema::HostBusAdapter("hba"));
    t.root->AddDevice(adapter);
    DevicePtr plain = t.Add(adapter, new Schema::NonRavelinPhysicalDrive("nr", ""));
    SetAssoc(*plain, PD::ATTR_NAME_WWID, "ID-H");
    // Both drives behind the adapter carry WWID ID-H, but only the non-array drive is expected to
    // link.
    DevicePtr lookalike = t.Drive(5, PD::ATTR_VALUE_DRIVE_TYPE_DATA, adapter);
    SetAssoc(*lookalike, PD::ATTR_NAME_WWID, "ID-H");
    DevicePtr hbaVolume = t.Add(adapter, new Schema::StorageVolume("w", "ID-H", "", "", "e"));
    SetAssoc(*hbaVolume, SV::ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER, "ID-H");
    PerformAssoc<Operations::AssociationStorageVolumeDevice>(hbaVolume);
    EXPECT_EQ(Linked(hbaVolume, PD::ASSOCIATION_STORAGE_VOLUME_DEVICE), AssocTree::Id(plain));
}

// ---- ports and enclosures ---------------------------------------------------------

std::vector<std::uint8_t> ConnectorIdentify(std::uint8_t phy) {
    // The PHY goes in byte 1947, and bytes 1948 to 1950 are set to 0xFF, in a 3072-byte answer.
    AssocBytes b(3072);
    b.u8(1947, phy).u8(1948, 0xFF).u8(1949, 0xFF).u8(1950, 0xFF);
    return b.bytes;
}

TEST(PortLinks, ConnectorPhysOnMixedModeControllers) {
    using IO = AssociationDeviceIo;
    CommandCache::ResetForTesting();
    // 256 positions make drive 260 addressable. Its identify is keyed with Physical(260), which
    // puts 1 in CDB byte 9.
    AssocTree t(256);
    SetAssoc(*t.controller, AC::ATTR_NAME_HBA_MIXED_MODE_SUPPORTED,
             AC::ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_TRUE);
    // Drive 4 on PHY 1, drive 260 on PHY 0, drive 9 does not answer.
    DevicePtr d4 = t.Drive(4), d260 = t.Drive(260), d9 = t.Drive(9);
    IO io;
    io.answers[{0x15, IO::Physical(4)}] = ConnectorIdentify(1);
    io.answers[{0x15, IO::Physical(260)}] = ConnectorIdentify(0);
    // Drive 9's identify fails, so drive 9 is expected to be on no port.
    io.fail.insert({0x15, IO::Physical(9)});
    // A connection number matches a drive's PHY whether it is stored as a byte or as decimal text.
    // Text above 255, or text that is not a number, matches nothing.
    struct Row {
        const char* what;
        Core::AttributeValue connection; // empty text: attribute absent
        std::string expected;
    } rows[] = {
        {"connection 1", Core::AttributeValue(static_cast<unsigned char>(1)), AssocTree::Id(d4)},
        {"connection 0", Core::AttributeValue(static_cast<unsigned char>(0)), AssocTree::Id(d260)},
        {"no connection number", Core::AttributeValue(), "none"},
        // As port discovery publishes it.
        {"connection as text", Core::AttributeValue("0"), AssocTree::Id(d260)},
        {"text that is no byte", Core::AttributeValue("256"), "none"},
        {"text that is no number", Core::AttributeValue("0x"), "none"},
    };
    // n gives every port its own name and number, because every row adds its port to the one tree.
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        DevicePtr port = t.Add(t.controller, new Schema::Port("p" + std::to_string(n), n));
        ++n;
        // An AttributeValue with empty text is left off, so that port has no connection number.
        if (!row.connection.ToString().empty())
            port->SetAttribute(
                Core::Attribute(PO::ATTR_NAME_PORT_CONNECTION_NUMBER, row.connection));
        EXPECT_TRUE(PerformAssoc<Operations::AssociationPortDevice>(port).IsSuccess());
        EXPECT_EQ(Linked(port, PO::ASSOCIATION_PORT_DEVICE), row.expected);
    }
    EXPECT_EQ(Linked(d9, PO::ASSOCIATION_PORT_DEVICE), "none");
    // Drive 4 answers PHY 1 and only one port carries connection 1, so drive 4 holds a single port
    // id.
    EXPECT_EQ(Linked(d4, PO::ASSOCIATION_PORT_DEVICE).find(' '), std::string::npos);

    // Anything but a physical drive never matches a port.
    Operations::PortDevicePredicate predicate(PO::ASSOCIATION_PORT_DEVICE, 3, t.controller);
    DevicePtr port = t.Add(t.controller, new Schema::Port("px", 9));
    port->SetAttribute(Core::Attribute(PO::ATTR_NAME_PORT_CONNECTION_NUMBER,
                                       Core::AttributeValue(static_cast<unsigned char>(0))));
    EXPECT_FALSE(predicate.Matches(port, t.controller));
}

TEST(PortLinks, PortNamesWithoutMixedMode) {
    AssocTree t;
    // Without the mixed-mode attribute, ports match drives by name. The drive named 1I links both
    // ways, while the drive on 2I and the unnamed drive get nothing, and the port without a name
    // links nothing.
    DevicePtr named = t.Drive(1), unnamed = t.Drive(2), elsewhere = t.Drive(3);
    SetAssoc(*named, PD::ATTR_NAME_PORT, "1I");
    SetAssoc(*elsewhere, PD::ATTR_NAME_PORT, "2I");
    DevicePtr port = t.Add(t.controller, new Schema::Port("p", 1));
    SetAssoc(*port, PO::ATTR_NAME_PORT_NAME, "1I");
    DevicePtr nameless = t.Add(t.controller, new Schema::Port("q", 2));
    PerformAssoc<Operations::AssociationPortDevice>(port);
    PerformAssoc<Operations::AssociationPortDevice>(nameless);
    EXPECT_EQ(Linked(port, PO::ASSOCIATION_PORT_DEVICE), AssocTree::Id(named));
    EXPECT_EQ(Linked(named, PO::ASSOCIATION_PORT_DEVICE), AssocTree::Id(port));
    EXPECT_EQ(Linked(nameless, PO::ASSOCIATION_PORT_DEVICE), "none");
    EXPECT_EQ(Linked(unnamed, PO::ASSOCIATION_PORT_DEVICE), "none");
}

TEST(EnclosureLinks, PathsAndConnectorNames) {
    using IO = AssociationDeviceIo;
    // Path and failed-path bits select long names: 0x03 gives CN0 and CN1, and failed 0x01 with
    // active 2 gives CN0 and CN2. An active path of 0xFF or 9 adds no name. Byte 1275 counts only
    // when the valid length 1276 covers it, and not at 1275. Without long names any path gives the
    // short name 2E. A failing command links nothing, yet the perform still succeeds.
    struct Row {
        const char* what;
        bool longNames;
        std::uint8_t paths, failedPaths, active;
        std::uint32_t validLength;
        std::uint8_t furtherPaths;
        bool fails;
        const char* expected; // port names linked
    } rows[] = {
        {"long names, paths 0 and 1", true, 0x03, 0, 0xFF, 0, 0, false, "CN0 CN1"},
        {"failed path and active path 2", true, 0, 0x01, 2, 0, 0, false, "CN0 CN2"},
        {"active path 9 adds nothing", true, 0, 0, 9, 0, 0, false, ""},
        {"further path bits when valid", true, 0, 0, 9, 1276, 0x02, false, "CN1"},
        {"further path bits beyond the valid length", true, 0, 0, 9, 1275, 0x02, false, ""},
        {"short name for any path", false, 0x04, 0, 0xFF, 0, 0, false, "2E"},
        {"short name, empty path set", false, 0, 0, 9, 0, 0, false, ""},
        {"command fails", true, 0x03, 0, 0xFF, 0, 0, true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CommandCache::ResetForTesting();
        AssocTree t;
        SetAssoc(*t.controller, AC::ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED,
                 row.longNames ? AC::ATTR_VALUE_LONG_CONNECTOR_NAMES_SUPPORTED_TRUE
                               : AC::ATTR_VALUE_LONG_CONNECTOR_NAMES_SUPPORTED_FALSE);
        std::vector<DevicePtr> ports;
        unsigned short number = 0;
        // Ports 0 to 3 carry the names the record can yield, so the name of a linked port shows
        // which name matched.
        for (const char* name : {"CN0", "CN1", "CN2", "2E"}) {
            ports.push_back(t.Add(t.controller, new Schema::Port(name, number++)));
            SetAssoc(*ports.back(), PO::ATTR_NAME_PORT_NAME, name);
        }
        DevicePtr enclosure = t.Add(t.controller, new Schema::StorageEnclosure(3, "SN", "E"));
        // The record is answered for request word 3, which matches the enclosure's box index.
        SetAssoc(*enclosure, SE::ATTR_NAME_BOX_INDEX, "3");
        // The record is 1537 bytes. It holds the short name at 214, path bits at 423, failed-path
        // bits at 424, the active path at 425, a 32-bit valid length at 482, further path bits at
        // 1275, and 8-byte long names from 1210, padded with spaces or zeros.
        AssocBytes record(1537);
        record.text(214, "2E").u8(423, row.paths).u8(424, row.failedPaths).u8(425, row.active);
        record.u32(482, row.validLength).u8(1275, row.furtherPaths);
        record.text(1210, " CN0    ").text(1218, "CN1\0\0\0\0\0").text(1226, "CN2");
        IO io;
        io.answers[{0x65, IO::Word(3)}] = record.bytes;
        if (row.fails)
            io.fail.insert({0x65, IO::Word(3)});
        EXPECT_TRUE(
            PerformAssoc<Operations::AssociationStorageEnclosurePort>(enclosure).IsSuccess());
        std::string got;
        for (const DevicePtr& port : ports)
            if (Linked(enclosure,
                       Interface::ZivozudIzo::Expander::ASSOCIATION_STORAGE_ENCLOSURE_PORT)
                    .find(AssocTree::Id(port)) != std::string::npos)
                got += (got.empty() ? "" : " ") + port->GetAttribute(PO::ATTR_NAME_PORT_NAME);
        EXPECT_EQ(got, row.expected);
    }
}

TEST(EnclosureLinks, BehindAHostBusAdapterNothingIsSent) {
    AssociationDeviceIo io;
    DevicePtr root = Schema::ModRoot::Create();
    DevicePtr adapter(new Schema::HostBusAdapter("hba"));
    root->AddDevice(adapter);
    DevicePtr port(new Schema::Port("p", 0));
    adapter->AddDevice(port);
    SetAssoc(*port, PO::ATTR_NAME_PORT_NAME, "");
    DevicePtr enclosure(new Schema::StorageEnclosure(1, "SN", "E"));
    adapter->AddDevice(enclosure);
    EXPECT_TRUE(PerformAssoc<Operations::AssociationStorageEnclosurePort>(enclosure).IsSuccess());
    EXPECT_EQ(
        Linked(enclosure, Interface::ZivozudIzo::Expander::ASSOCIATION_STORAGE_ENCLOSURE_PORT),
        "none");
    // No command reaches the device at all, not even one that would fail.
    EXPECT_TRUE(io.sent.empty());
}

} // namespace

// Through the simulated machine: the active spares of two controllers, one
// of more than 128 positions, and the ports of its drives 4 and 260 by
// their identify answers.
TEST(AssociationsOnMachine, ActiveSparesAndPortsFromTheAnswers) {
    CommandCache::ResetForTesting();
    sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/associations.json");
    DevicePtr root = Schema::ModRoot::Create();
    DevicePtr controllers[2];
    DevicePtr spares[2], drives[2][2];
    for (int c = 0; c < 2; ++c) {
        const std::string path = "\\\\.\\Scsi" + std::to_string(c) + ":";
        controllers[c] = DevicePtr(new Schema::ArrayController(
            CommandLayerTest::ControllerAddress(path, std::to_string(c)), 32, c == 0 ? 128 : 256,
            "K" + std::to_string(c)));
        root->AddDevice(controllers[c]);
        // Each controller reports two logical drives, whose status answers come from the machine
        // file.
        SetAssoc(*controllers[c], AC::ATTR_NAME_LOGICAL_DRIVE_COUNT, "2");
        DevicePtr array(new Schema::Array(
            0, LogicalDriveMap(), PhysicalDriveMap(), PhysicalDriveMap(), PhysicalDriveMap(),
            PhysicalDriveMap(), PhysicalDriveMap(), Schema::Array::AddressList(), 0, false));
        controllers[c]->AddDevice(array);
        for (std::uint16_t n = 0; n < 2; ++n) {
            DevicePtr logical(new Schema::LogicalDrive(n, "ld" + std::to_string(n)));
            array->AddDevice(logical);
            SetAssoc(*logical, LD::ATTR_NAME_DRIVE_NUMBER, std::to_string(n));
        }
        // Per controller, the order is spare, then two data drives. Controller 1 holds both 4 and
        // 260, whose low byte is also 4, so the spare must be matched by the full number.
        const std::uint32_t numbers[2][3] = {{4, 3, 2}, {7, 4, 260}};
        auto drive = [&](std::uint32_t number, const char* role) {
            DevicePtr d(new Schema::PhysicalDrive("pd" + std::to_string(number), number, 1, 0));
            controllers[c]->AddDevice(d);
            SetAssoc(*d, PD::ATTR_NAME_DEVICE_NUMBER, std::to_string(number));
            SetAssoc(*d, PD::ATTR_NAME_DRIVE_TYPE, role);
            return d;
        };
        spares[c] = drive(numbers[c][0], PD::ATTR_VALUE_DRIVE_TYPE_SPARE);
        drives[c][0] = drive(numbers[c][1], PD::ATTR_VALUE_DRIVE_TYPE_DATA);
        drives[c][1] = drive(numbers[c][2], PD::ATTR_VALUE_DRIVE_TYPE_DATA);
        EXPECT_TRUE(
            PerformAssoc<Operations::AssociationPhysicalDrivePhysicalDrive>(spares[c]).IsSuccess());
    }
    // Spare 4 stands in for drive 3; spare 7 for drive 260, not drive 4.
    EXPECT_EQ(Linked(spares[0], PD::ASSOCIATION_ACTIVE_SPARE), AssocTree::Id(drives[0][0]));
    EXPECT_EQ(Linked(drives[0][0], PD::ASSOCIATION_ACTIVE_SPARE), AssocTree::Id(spares[0]));
    EXPECT_EQ(Linked(spares[1], PD::ASSOCIATION_ACTIVE_SPARE), AssocTree::Id(drives[1][1]));
    EXPECT_EQ(Linked(drives[1][0], PD::ASSOCIATION_ACTIVE_SPARE), "none");

    // Mixed mode is switched on only for controller 1, and only after the spares are linked. Its
    // ports are then matched by the PHYs in its drives' identify answers.
    SetAssoc(*controllers[1], AC::ATTR_NAME_HBA_MIXED_MODE_SUPPORTED,
             AC::ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_TRUE);
    DevicePtr ports[3];
    for (unsigned char n = 0; n < 3; ++n) {
        ports[n] = DevicePtr(new Schema::Port("p" + std::to_string(n), n));
        controllers[1]->AddDevice(ports[n]);
        ports[n]->SetAttribute(
            Core::Attribute(PO::ATTR_NAME_PORT_CONNECTION_NUMBER, Core::AttributeValue(n)));
        EXPECT_TRUE(PerformAssoc<Operations::AssociationPortDevice>(ports[n]).IsSuccess());
    }
    EXPECT_EQ(Linked(ports[0], PO::ASSOCIATION_PORT_DEVICE), "none");
    EXPECT_EQ(Linked(ports[1], PO::ASSOCIATION_PORT_DEVICE), AssocTree::Id(drives[1][0]));
    EXPECT_EQ(Linked(ports[2], PO::ASSOCIATION_PORT_DEVICE), AssocTree::Id(drives[1][1]));
    // The machine is unloaded here by the test itself, since it has no fixture; failed EXPECT
    // checks do not stop it before this line.
    sim::Machine::unload();
}
