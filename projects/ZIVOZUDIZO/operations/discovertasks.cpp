/*
 * Publishes one surface-scan task device under each visited array controller, adding a running or
 * stopped status when the controller answers a sense command. The visit checks the controller's
 * type text, builds the task from the controller's SCSI address, and sends SenseSurfaceStatus on a
 * result of its own, so a failed send never reaches the returned result. The visit returns success
 * in every case. The filter adds no condition of its own and defers wholly to FilterOFAStatus(0).
 */
#include "projects/ZIVOZUDIZO/operations/discovertasks.h"

#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfocommands.h"
#include "projects/ZIVOZUDIZO/operations/executecommand.h"
#include "projects/ZIVOZUDIZO/operations/genericfilters.h"
#include "projects/ZIVOZUDIZO/operations/publishnonempty.h"
#include "projects/ZIVOZUDIZO/schema/tasks.h"

namespace Operations {

namespace {

namespace T = Interface::ZivozudIzo::Tasks;
namespace QM = Interface::QUORMod;

// Byte offset in the sense answer of the 16-bit value read as the scan's activity: zero publishes
// STOPPED, anything else RUNNING.
constexpr std::size_t kActivityAt = 100;
// Used both as the task device's identity text, next to the controller address, and as its
// published task name.
const char* const kSurfaceScan = "SurfaceScan";

} // namespace

DiscoverTasks::DiscoverTasks() : Core::DeviceOperation(7) {}

DiscoverTasks::~DiscoverTasks() = default;

Core::OperationReturn DiscoverTasks::visit(Schema::ArrayController& controller) {
    const Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    // A visited device whose type text is not the array-controller value gets no task, and the
    // visit still reports success.
    if (controller.GetAttribute(QM::ATTR_NAME_TYPE) !=
        Interface::ZivozudIzo::ArrayController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER) {
        return result;
    }
    // The task is keyed by the controller's SCSI address plus kSurfaceScan.
    const std::string address = static_cast<ConcreteSCSIDevice&>(controller).GetAddress();
    Common::shared_ptr<Core::Device> task(new Schema::Tasks(address, kSurfaceScan));
    PublishTextValue(*task, T::ATTR_NAME_TASK_NAME, kSurfaceScan);
    PublishTextValue(*task, T::ATTR_NAME_TASK_TYPE, T::ATTR_VALUE_TASK_TYPE_SURFACE_SCAN);

    // The scan state is optional: a controller that does not answer still
    // gets its task, without a status, and the visit succeeds.
    Core::OperationReturn own(QM::ATTR_VALUE_STATUS_SUCCESS);
    SenseSurfaceStatus command;
    if (ExecuteCommand(command, &controller, own)) {
        const AnswerView answer(command.dataBuffer);
        // For example, a value of 0 at kActivityAt publishes STOPPED and a value of 5 publishes
        // RUNNING.
        PublishTextValue(*task, T::ATTR_NAME_TASK_STATUS,
                         answer.U16(kActivityAt) == 0 ? T::ATTR_VALUE_TASK_STATUS_STOPPED
                                                      : T::ATTR_VALUE_TASK_STATUS_RUNNING);
    }
    // Published after its attributes are set, whether or not the status could be read.
    Core::DevicePublisher::PublishDevice(controller, task);
    return result;
}

std::string DiscoverTasks::GetOperationName() {
    return Interface::ZivozudIzo::ArrayController::OPERATION_DISCOVER_TASKS;
}

int DiscoverTasks::GetCategory() {
    return CATEGORY_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverTasks::pFilterImpl() {
    class DiscoverTasksFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
            // Each device is judged only by FilterOFAStatus(0).
            return FilterOFAStatus(0).Evaluate(device);
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverTasksFilter());
}

} // namespace Operations
