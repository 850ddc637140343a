/*
 * An operation on expanders: it visits Schema::Expander devices through the expander visitor,
 * keeps the other visit overloads of Core::DeviceOperation visible, and supplies its own name,
 * category and device filter.
 */
#pragma once

#include <string>

#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/expander.h"

namespace Operations {

class SendSMPCommand : public Schema::VisitorExpander, public Core::DeviceOperation {
public:
    SendSMPCommand();
    ~SendSMPCommand() override;

    Core::OperationReturn visit(Schema::Expander& device) override;
    using Core::DeviceOperation::visit;
    std::string GetOperationName() override;
    int GetCategory() override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

} // namespace Operations
