#include "projects/ZIVOZUDIZO/operations/discovertasks.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

DiscoverTasks::DiscoverTasks() : Core::DeviceOperation(7) {}

DiscoverTasks::~DiscoverTasks() = default;

Core::OperationReturn DiscoverTasks::visit(Schema::ArrayController& /*device*/) {
    return NotSupportedYet();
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
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverTasksFilter());
}

} // namespace Operations
