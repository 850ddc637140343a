#include "projects/ZIVOZUDIZO/operations/writecachesettings.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

WriteCacheSettings::WriteCacheSettings() : Core::DeviceOperation(7) {}

WriteCacheSettings::~WriteCacheSettings() = default;

Core::OperationReturn WriteCacheSettings::visit(Core::Device& /*device*/) {
    return NotSupportedYet();
}

std::string WriteCacheSettings::GetOperationName() {
    return Interface::ZivozudIzo::ArrayController::OPERATION_WRITE_CACHE_SETTINGS;
}

int WriteCacheSettings::GetCategory() {
    return CATEGORY_WRITE;
}

Common::shared_ptr<Core::Filter> WriteCacheSettings::pFilterImpl() {
    class WriteCacheSettingsFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new WriteCacheSettingsFilter());
}

} // namespace Operations
