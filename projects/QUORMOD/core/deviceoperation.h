#pragma once

#include <string>

#include "projects/COMMON/list.h"
#include "projects/COMMON/pair.h"
#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/associations.h"
#include "projects/QUORMOD/core/attributevalue.h"
#include "projects/QUORMOD/core/capability.h"
#include "projects/QUORMOD/core/filter.h"
#include "projects/QUORMOD/core/operationcontext.h"
#include "projects/QUORMOD/core/visitor.h"

namespace Core {

// The base of every operation. One object serves every device of a class
// and every thread: its arguments are one request's only while that request
// holds the re-enumeration mutex, so a request hands them over with the call
// (Device::PerformOperation with OperationArguments), never by adding them to
// the shared object beforehand.
class DeviceOperation : public VisitorDevice, public AttributePublisher, public DevicePublisher {
public:
    // How an argument entry is applied.
    enum EnAction {
        ACTION_NONE = 0,
        ACTION_RELATIVE_DEFAULT = 1, // a relative instance marked default
        ACTION_RELATIVE = 4,         // a relative instance not marked default
        ACTION_VALUE = 8,            // the value to use
    };
    using Argument = Common::pair<EnAction, Common::pair<std::string, AttributeValue>>;
    using ArgumentList = Common::list<Argument>;

    // Categories: which list an operation enters.
    enum Category {
        CATEGORY_READ = 0,
        CATEGORY_WRITE = 1,
        CATEGORY_DISCOVER = 2,
        CATEGORY_ASSOCIATION = 3
    };
    // Kind-word bits: the re-enumeration passes that run the operation.
    enum KindBits : unsigned int {
        KIND_TOP_DOWN = 0x3,
        KIND_ASSOCIATE = 0x4,
        KIND_BOTTOM_UP = 0x8
    };

    explicit DeviceOperation(int kind);
    ~DeviceOperation() override = 0;

    OperationReturn visit(Device& device) override;
    // By default an empty capability root: no arguments to check.
    virtual Common::shared_ptr<Capability> GetCapabilities(Common::shared_ptr<Device> device);
    virtual std::string GetOperationName() = 0;
    virtual int GetCategory() = 0;
    // A new filter object on every call; by default a NullFilter.
    virtual Common::shared_ptr<Filter> pFilterImpl();

    // The kind word as given to the constructor.
    int GetPassMask() const { return passMask; }
    Common::shared_ptr<OperationContext> GetContext() const { return context; }
    void SetContext(const Common::shared_ptr<OperationContext>& newContext);

    // Removes an identical entry (action, name and value), then appends.
    void AddArgument(const Argument& argument);
    void AddArgument(EnAction action, const std::string& name, const AttributeValue& value);
    void RemoveArgument(const Argument& argument);
    void ClearArguments();
    // The whole list, replaced or taken away (leaving it empty).
    void SetArguments(const ArgumentList& list) { arguments = list; }
    ArgumentList TakeArguments() {
        ArgumentList taken;
        taken.swap(arguments);
        return taken;
    }
    bool HasArgument(const std::string& name) const;
    std::string GetArgument(const std::string& name) const;
    AttributeValue GetArgumentValue(const std::string& name) const;
    bool IsArgumentValue(const std::string& name, const std::string& text) const;
    ArgumentList::iterator ArgumentsBegin() { return arguments.Begin(); }
    ArgumentList::iterator ArgumentsEnd() { return arguments.End(); }

    // Checks and completes the arguments against the capability tree for the
    // device: 0 fine, 1 a required argument missing without default, 2 a
    // value the capability does not offer (2 wins over 1).
    int ResolveArguments(Common::shared_ptr<Device> device);
    // Walks the class nodes below `node`; updates `result`.
    void ResolveCapabilityArguments(const Common::shared_ptr<Capability>& node, int& result);

private:
    int passMask;
    ArgumentList arguments;
    Common::shared_ptr<OperationContext> context;
};

// The arguments of one request, carried by Device::PerformOperation to the
// operation once the request has the library to itself.
class OperationArguments {
public:
    OperationArguments() = default;
    OperationArguments(DeviceOperation::EnAction action, const std::string& name,
                       const AttributeValue& value) {
        Add(action, name, value);
    }
    void Add(DeviceOperation::EnAction action, const std::string& name,
             const AttributeValue& value) {
        list.PushBack(DeviceOperation::Argument(
            action, Common::pair<std::string, AttributeValue>(name, value)));
    }
    // The perform completes the list from the operation's capabilities
    // (DeviceOperation::ResolveArguments) before it runs.
    void ResolveDefaults() { resolve = true; }
    const DeviceOperation::ArgumentList& List() const { return list; }
    bool Resolves() const { return resolve; }

private:
    DeviceOperation::ArgumentList list;
    bool resolve = false;
};

// The operation's filter verdict for the device; a missing filter admits.
FilterReturn EvaluateOperationFilter(DeviceOperation& operation,
                                     const Common::shared_ptr<Device>& device);

} // namespace Core
