#include "projects/ZIVOZUDIZO/schema/tasks.h"

#include "projects/ZIVOZUDIZO/schema/schemahelpers.h"

namespace Schema {

namespace Names = Interface::ZivozudIzo::Tasks;

Tasks::Tasks(const std::string& /*address: not kept*/, const std::string& name) : taskName(name) {
    PublishText(*this, Interface::QUORMod::ATTR_NAME_TYPE, Names::ATTR_VALUE_TYPE_TASK);
}

Tasks::Tasks(const Tasks& other)
    : CloneableInherit(other), BMICForwardDevice(), DeviceOperationRegistry<Tasks>(),
      taskName(other.taskName) {}

Tasks::~Tasks() = default;

bool Tasks::IsSameDevice(Core::Device& other) {
    // A rediscovered one is not attached yet, so its key is still "xxx":
    // the own field decides, and between two attached devices the keys
    // must agree as well (the same field below another controller is
    // another device).
    auto* task = dynamic_cast<Tasks*>(&other);
    return task != nullptr && task->taskName == taskName &&
           (!HasParent() || !task->HasParent() || task->GetUniqueId() == GetUniqueId());
}

std::string Tasks::GetKey() {
    if (!HasParent()) {
        return "xxx";
    }
    return ArrayControllerKeyFromParent(*this) + ",Task:" + taskName;
}

Core::OperationReturn Tasks::Accept(Core::VisitorDevice& visitor) {
    return AcceptAs<VisitorTasks>(*this, visitor);
}

} // namespace Schema
