/*
 * Declares the array-controller task device and its visitor interface. A task is identified by its
 * name, and its key carries the controller part only once the task has a parent.
 */
#pragma once

#include <string>

#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/ZIVOZUDIZO/schema/frame.h"

namespace Schema {

class Tasks;

class VisitorTasks {
public:
    virtual ~VisitorTasks() = default;
    virtual Core::OperationReturn visit(Tasks& device) = 0;
};

// A background task of an array controller.
class Tasks : public Common::CloneableInherit<Core::DeviceComposite,
                                              Common::shared_ptr<Core::Device>, Tasks>,
              public BMICForwardDevice,
              public DeviceOperationRegistry<Tasks> {
public:
    // The address is accepted but not stored; only the task name is kept.
    Tasks(const std::string& address, const std::string& taskName);
    Tasks(const Tasks& other);
    ~Tasks() override;

    bool IsSameDevice(Core::Device& other) override;
    std::string GetKey() override;
    Core::OperationReturn Accept(Core::VisitorDevice& visitor) override;

    const std::string& GetTaskName() const { return taskName; }

private:
    // Fixed at construction. IsSameDevice compares it, and GetKey appends it after "Task:".
    std::string taskName;
};

} // namespace Schema
