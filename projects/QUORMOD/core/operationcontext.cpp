/*
 * Stores a pass mode and a name-to-text option map. Reading an absent option gives the empty text,
 * and setting an existing name replaces its text.
 */
#include "projects/QUORMOD/core/operationcontext.h"

namespace Core {

OperationContext::OperationContext(std::int32_t m) : mode(m), options() {}

bool OperationContext::HasOption(const std::string& name) const {
    return options.Find(name) != options.End();
}

std::string OperationContext::GetOption(const std::string& name) const {
    auto it = options.Find(name);
    return it == options.End() ? std::string() : it->second;
}

void OperationContext::SetOption(const std::string& name, const std::string& value) {
    options.InsertOrUpdate(Common::pair<std::string, std::string>(name, value));
}

} // namespace Core
