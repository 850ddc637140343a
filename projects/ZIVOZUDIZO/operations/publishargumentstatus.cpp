#include "projects/ZIVOZUDIZO/operations/publishargumentstatus.h"

#include <string>

#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"

namespace Operations {

namespace {

void ArgumentStatusPublishText(Core::OperationReturn& result, const char* name, const char* text) {
    const std::string value = text == nullptr ? std::string() : std::string(text);
    Core::AttributePublisher::PublishNonEmpty(
        result, Core::Attribute(name, Core::AttributeValue(value)), false);
}

} // namespace

void PublishArgumentStatus(const char* status, const char* argumentName,
                           Core::OperationReturn& result) {
    namespace QM = Interface::QUORMod;
    // Status first, then the name: a reader that sees the name can rely on
    // the status already saying why.
    ArgumentStatusPublishText(result, QM::ATTR_NAME_STATUS, status);
    ArgumentStatusPublishText(result, QM::ATTR_NAME_ARGUMENT_NAME, argumentName);
}

} // namespace Operations
