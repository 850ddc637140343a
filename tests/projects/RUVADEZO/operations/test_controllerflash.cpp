#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/filtercontrollerstatus.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace QM = Interface::QUORMod;

void Set(Core::Device& device, const char* name, const std::string& value) {
    Core::AttributeSubscriber::SetStringAttribute(device, name, value);
}

TEST(ControllerFlashStatusFilter, RefusalsInOrderOnTheControllerAndADriveBelowIt) {
    struct Row {
        const char* status;  // null: absent
        const char* locked;  // null: absent
        const char* waiting; // null: absent
        const char* reason;  // null: available
        const char* comment;
    };
    const Row rows[] = {
        {"ATTR_VALUE_STATUS_OK", nullptr, nullptr, nullptr, nullptr},
        {"ATTR_VALUE_STATUS_OK", "ATTR_VALUE_ENCRYPTION_CONTROLLER_LOCKED_FALSE",
         "ATTR_VALUE_CONTROLLER_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD_FALSE", nullptr,
         nullptr},
        {"ATTR_VALUE_STATUS_OK", "ATTR_VALUE_ENCRYPTION_CONTROLLER_LOCKED_TRUE", nullptr,
         "ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_CONTROLLER_LOCKED",
         "The controller is locked due to a missing Encryption boot password - "
         "(pBootPasswordStatus->wStatus & BIT1)"},
        {"ATTR_VALUE_STATUS_OK", nullptr,
         "ATTR_VALUE_CONTROLLER_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD_TRUE",
         "ATTR_VALUE_UNAVAILABLE_REASON_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD",
         "The Controller is waiting for the user to input the adapter password"},
        // The lock is reported before the password wait.
        {"ATTR_VALUE_STATUS_OK", "ATTR_VALUE_ENCRYPTION_CONTROLLER_LOCKED_TRUE",
         "ATTR_VALUE_CONTROLLER_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD_TRUE",
         "ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_CONTROLLER_LOCKED", nullptr},
        // A status that is not OK stands over both encryption refusals.
        {"ATTR_VALUE_STATUS_FAILED", "ATTR_VALUE_ENCRYPTION_CONTROLLER_LOCKED_TRUE",
         "ATTR_VALUE_CONTROLLER_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD_TRUE",
         "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK",
         "Controller attr ATTR_NAME_STATUS is not OK"},
        {nullptr, "ATTR_VALUE_ENCRYPTION_CONTROLLER_LOCKED_TRUE", nullptr,
         "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK", nullptr},
    };
    for (const Row& row : rows) {
        Common::shared_ptr<Schema::ArrayController> controller(
            new Schema::ArrayController("c", 32, 128, "K"));
        Set(*controller, QM::ATTR_NAME_TYPE, AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
        DevicePtr root = Schema::ModRoot::Create();
        root->AddDevice(controller);
        if (row.status != nullptr) {
            Set(*controller, QM::ATTR_NAME_STATUS, row.status);
        }
        if (row.locked != nullptr) {
            Set(*controller, AC::ATTR_NAME_ENCRYPTION_CONTROLLER_LOCKED, row.locked);
        }
        if (row.waiting != nullptr) {
            Set(*controller, AC::ATTR_NAME_CONTROLLER_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD,
                row.waiting);
        }
        DevicePtr drive(new Schema::PhysicalDrive("d", 1, 0, 0));
        controller->AddDevice(drive);
        for (const DevicePtr& device : {DevicePtr(controller), drive}) {
            SCOPED_TRACE(std::string(row.reason ? row.reason : "available") +
                         (device == drive ? " on the drive" : " on the controller"));
            Operations::FilterControllerStatus filter;
            Core::FilterReturn verdict = Core::Filter::Evaluate(filter, device);
            EXPECT_EQ(verdict.IsAvailable(), row.reason == nullptr);
            if (row.reason != nullptr) {
                EXPECT_EQ(verdict.GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON), row.reason);
            }
            if (row.comment != nullptr) {
                EXPECT_EQ(verdict.GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON_COMMENT),
                          row.comment);
            }
        }
    }
}

TEST(ControllerFlashStatusFilter, NoControllerOrNoDeviceIsRefusedAsStatusNotOk) {
    DevicePtr lone(new Schema::PhysicalDrive("d", 1, 0, 0));
    for (const DevicePtr& device : {lone, DevicePtr()}) {
        Operations::FilterControllerStatus filter;
        Core::FilterReturn verdict = Core::Filter::Evaluate(filter, device);
        EXPECT_FALSE(verdict.IsAvailable());
        EXPECT_EQ(verdict.GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON),
                  "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK");
    }
}

} // namespace
