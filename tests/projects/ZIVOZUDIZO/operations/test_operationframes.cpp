/*
 * Checks the fixed frame of many operations without a machine: name, category, pass mask, and what
 * the filter says for an empty device pointer, including the refusal reason. Further tests cover
 * what PerformOperation returns for a placeholder visit, for a device class the operation does not
 * visit, and for a pass-through frame. The last test checks, by dynamic_cast, which operations are
 * associations, with their type names, and which publish capabilities.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/associationarraycontrollerphysicaldrive.h"
#include "projects/ZIVOZUDIZO/operations/associationportdevice.h"
#include "projects/ZIVOZUDIZO/operations/associationstorageenclosureport.h"
#include "projects/ZIVOZUDIZO/operations/discoverarraycontroller.h"
#include "projects/ZIVOZUDIZO/operations/discoverhostbusadapter.h"
#include "projects/ZIVOZUDIZO/operations/discoverphy.h"
#include "projects/ZIVOZUDIZO/operations/discoversep.h"
#include "projects/ZIVOZUDIZO/operations/discoverserver.h"
#include "projects/ZIVOZUDIZO/operations/discoverslot.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"
#include "projects/ZIVOZUDIZO/operations/readarraycontrollerinfo.h"
#include "projects/ZIVOZUDIZO/operations/readbmiccommand.h"
#include "projects/ZIVOZUDIZO/operations/readexpandrebuildinfo.h"
#include "projects/ZIVOZUDIZO/operations/readlogicaldriveinfo.h"
#include "projects/ZIVOZUDIZO/operations/readphysicaldriveinfo.h"
#include "projects/ZIVOZUDIZO/operations/readportinfo.h"
#include "projects/ZIVOZUDIZO/operations/requeryphysicaldevice.h"
#include "projects/ZIVOZUDIZO/operations/sendatacommand.h"
#include "projects/ZIVOZUDIZO/operations/writedeviceblink.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/expander.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/server.h"

namespace {

using OperationPtr = Common::shared_ptr<Core::DeviceOperation>;
using DevicePtr = Common::shared_ptr<Core::Device>;
namespace QM = Interface::QUORMod;

// Builds an operation through DeviceOperationCreator, the same creator the other tests use.
template <class Op> OperationPtr Make() {
    return DeviceOperationCreator<Op>().Create();
}

// The refusal field is compared only when filterAdmits is false, and every refusing row below sets
// it explicitly.
struct FrameRow {
    OperationPtr op;
    const char* name;
    int category;
    int kind;
    bool filterAdmits; // the frames with no filter of their own admit every device
    // Why a filter refuses when there is no device.
    const char* refusal = "ATTR_VALUE_UNAVAILABLE_REASON_NOT_IMPLEMENTED";
};

// Each filter is evaluated with an empty device pointer, so a frame that admits must admit even
// without a device.
TEST(OperationFrames, NameCategoryKindAndFilter) {
    const std::vector<FrameRow> rows = {
        {Make<Operations::DiscoverArrayController>(), "OPERATION_DISCOVER_ARRAY_CONTROLLERS", 2, 7,
         true},
        {Make<Operations::DiscoverPhy>(), "OPERATION_DISCOVER_PHYS", 2, 7, false,
         "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE"},
        {Make<Operations::DiscoverHostBusAdapter>(), "OPERATION_DISCOVER_HOST_BUS_ADAPTERS", 2, 7,
         true},
        {Make<Operations::DiscoverServer>(), "OPERATION_DISCOVER_SERVER", 2, 7, true},
        {Make<Operations::DiscoverSlot>(), "OPERATION_DISCOVER_SLOTS", 2, 7, true},
        {Make<Operations::ReadArrayControllerInfo>(), "OPERATION_READ_ARRAY_CONTROLLER_INFO", 0, 15,
         true},
        {Make<Operations::ReadLogicalDriveInfo>(), "OPERATION_READ_LOGICAL_DRIVE_INFO", 0, 15,
         true},
        {Make<Operations::ReadPhysicalDriveInfo>(), "OPERATION_READ_PHYSICAL_DRIVE_INFO", 0, 7,
         true},
        {Make<Operations::ReadPortInfo>(), "OPERATION_READ_PORT_INFO", 0, 7, true},
        {Make<Operations::SendATACommand>(), "OPERATION_SEND_ATA_COMMAND", 0, 0, false,
         "ATTR_VALUE_UNAVAILABLE_REASON_NOT_AN_ATA_DEVICE"},
        {Make<Operations::ReadBMICCommand>(), "OPERATION_READ_BMIC_COMMAND", 1, 0, false,
         "ATTR_VALUE_UNAVAILABLE_REASON_NOT_A_BMIC_DEVICE"},
        {Make<Operations::RequeryPhysicalDevice>(), "OPERATION_REQUERY_PHYSICAL_DEVICE", 1, 7,
         false, "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE"},
        {Make<Operations::AssociationPortDevice>(), "OPERATION_ASSOCIATION_PORT_DEVICE", 3, 7,
         true},
        {Make<Operations::AssociationArrayControllerPhysicalDrive>(),
         "OPERATION_ASSOCIATION_ARRAY_CONTROLLER_PHYSICAL_DRIVE", 3, 7, false,
         "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK"},
    };
    for (const FrameRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.op->GetOperationName(), row.name);
        EXPECT_EQ(row.op->GetCategory(), row.category);
        EXPECT_EQ(row.op->GetPassMask(), row.kind);
        Core::FilterReturn verdict = Core::EvaluateOperationFilter(*row.op, DevicePtr());
        EXPECT_EQ(verdict.IsAvailable(), row.filterAdmits);
        // Refusing frames give different reasons: not applicable, not an ATA device, not a BMIC
        // device, or controller status not OK.
        if (!row.filterAdmits) {
            EXPECT_EQ(verdict.GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON), row.refusal);
            // Each call makes a filter of its own.
            EXPECT_NE(row.op->pFilterImpl().get(), row.op->pFilterImpl().get());
        }
    }
}

// The frame has pass mask 0, and with no device its filter refuses as NOT_APPLICABLE.
TEST(OperationFrames, ExpandRebuildPollIsNotApplicableWithoutProgress) {
    const OperationPtr op = Make<Operations::ReadExpandRebuildInfo>();
    EXPECT_EQ(op->GetOperationName(), "OPERATION_READ_EXPAND_REBUILD_INFO");
    EXPECT_EQ(op->GetCategory(), 0);
    EXPECT_EQ(op->GetPassMask(), 0);
    Core::FilterReturn verdict = Core::EvaluateOperationFilter(*op, DevicePtr());
    EXPECT_FALSE(verdict.IsAvailable());
    EXPECT_EQ(verdict.GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON),
              "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
}

// An operation that visits array controllers but has no visit of its own
// yet: the frame's answer.
class FrameOnlyVisit : public Schema::VisitorArrayController, public Core::DeviceOperation {
public:
    FrameOnlyVisit() : Core::DeviceOperation(7) {}
    // Returns the frame's NotSupportedYet answer, whose status is read back below as
    // NOT_SUPPORTED.
    Core::OperationReturn visit(Schema::ArrayController&) override {
        return Operations::NotSupportedYet();
    }
    using Core::DeviceOperation::visit;
    std::string GetOperationName() override { return "OPERATION_FRAME_ONLY"; }
    int GetCategory() override { return 2; }
};

// Three results of PerformOperation: a placeholder visit gives NOT_SUPPORTED; a Server given
// array-controller discovery gives PERFORM_NOT_REACHABLE; SendATACommand gives NOT_SUPPORTED even
// on a Server.
TEST(OperationFrames, UnbuiltVisitsNeverSucceed) {
    DevicePtr controller(new Schema::ArrayController(std::string(), 32, 128, "1"));
    Core::OperationReturn discovered =
        controller->PerformOperation(OperationPtr(new FrameOnlyVisit()));
    EXPECT_EQ(discovered.GetAttribute(QM::ATTR_NAME_STATUS), "ATTR_VALUE_STATUS_NOT_SUPPORTED");
    // A class the operation does not visit is not reached.
    DevicePtr server(new Schema::Server());
    EXPECT_EQ(server->PerformOperation(Make<Operations::DiscoverArrayController>())
                  .GetAttribute(QM::ATTR_NAME_STATUS),
              "ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE");
    // Pass-through frames without visitor interfaces answer for any device.
    EXPECT_EQ(server->PerformOperation(Make<Operations::SendATACommand>())
                  .GetAttribute(QM::ATTR_NAME_STATUS),
              "ATTR_VALUE_STATUS_NOT_SUPPORTED");
}

TEST(OperationFrames, AssociationTypesAndCapabilityPublishers) {
    auto typeOf = [](const OperationPtr& op) {
        // The reference dynamic_cast throws std::bad_cast on a non-association, so these lines
        // also require each of the three operations to be a DeviceAssociationOperation.
        return dynamic_cast<Core::DeviceAssociationOperation&>(*op).GetTypeName();
    };
    EXPECT_EQ(typeOf(Make<Operations::AssociationArrayControllerPhysicalDrive>()),
              "ATTR_VALUE_TYPE_PHYSICAL_DRIVE");
    EXPECT_EQ(typeOf(Make<Operations::AssociationStorageEnclosurePort>()), "ATTR_VALUE_TYPE_PORT");
    // The port-device association reports an empty type name.
    EXPECT_EQ(typeOf(Make<Operations::AssociationPortDevice>()), "");

    auto publishes = [](const OperationPtr& op) {
        // The pointer form of dynamic_cast yields null instead of throwing, so an operation that
        // is not a CapabilityPublisher simply gives false.
        return dynamic_cast<Core::CapabilityPublisher*>(op.get()) != nullptr;
    };
    EXPECT_TRUE(publishes(Make<Operations::ReadArrayControllerInfo>()));
    EXPECT_TRUE(publishes(Make<Operations::WriteDeviceBlink>()));
    EXPECT_FALSE(publishes(Make<Operations::DiscoverPhy>()));
    EXPECT_FALSE(publishes(Make<Operations::ReadPhysicalDriveInfo>()));
}

} // namespace
