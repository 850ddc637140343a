/*
 * Gives the settings tests readable views of argument schemas, a way to run operations, and a log
 * capture. Make builds an operation through its registration creator. Classes walks a capability
 * schema's argument classes and uses Values to turn each class's children into short texts.
 * Perform adds value arguments to an operation and runs it on a device. CapturedLog collects every
 * debug-log entry written while it exists, so a test can count how often a text appeared.
 */
#pragma once

// Helpers of the settings tests: a readable form of an argument schema, an
// operation performed with value arguments, and a captured debug log.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "projects/COMMON/debuglog.h"
#include "projects/COMMON/outputstream.h"
#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/capability.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/vocabulary.h"

namespace SettingsTest {

using DevicePtr = Common::shared_ptr<Core::Device>;
using OperationPtr = Common::shared_ptr<Core::DeviceOperation>;
using Arguments = std::vector<std::pair<std::string, std::string>>;

// The operation is built by DeviceOperationCreator, the same way its registration builds it,
// rather than constructed directly.
template <class Op> OperationPtr Make() {
    return DeviceOperationCreator<Op>().Create();
}

// One text per value of one argument class: "VALUE", with " default" and
// " current" appended as marked.
inline std::vector<std::string> Values(const Common::shared_ptr<Core::Capability>& argumentClass) {
    namespace QM = Interface::QUORMod;
    std::vector<std::string> out;
    // Each child keeps its value under an attribute whose name the class itself names, so that
    // name is read once here and used as the key for every child.
    const std::string name = argumentClass->GetAttribute(QM::ATTR_NAME_ATTRIBUTE_NAME);
    for (auto it = argumentClass->ChildrenBegin(); it != argumentClass->ChildrenEnd(); ++it) {
        std::string text = (*it)->GetAttribute(name);
        // Default is added before current, so a child marked both ways reads "X default current".
        if ((*it)->HasAttributeValue(QM::ATTR_NAME_DEFAULT_VALUE,
                                     QM::ATTR_VALUE_DEFAULT_VALUE_TRUE)) {
            text += " default";
        }
        if ((*it)->HasAttributeValue(QM::ATTR_NAME_CURRENT_VALUE,
                                     QM::ATTR_VALUE_CURRENT_VALUE_TRUE)) {
            text += " current";
        }
        out.push_back(text);
    }
    return out;
}

// The argument classes of a schema in order: name and values.
struct SchemaClass {
    std::string name;
    std::string cardinality;
    std::vector<std::string> values;
};

inline std::vector<SchemaClass> Classes(const Common::shared_ptr<Core::Capability>& root) {
    namespace QM = Interface::QUORMod;
    std::vector<SchemaClass> out;
    for (auto it = root->ChildrenBegin(); it != root->ChildrenEnd(); ++it) {
        // EXPECT_EQ records a failure but does not stop, so a class with the wrong shape is still
        // collected and shows up in the compared result.
        EXPECT_EQ((*it)->GetName(), QM::ATTR_NAME_CAPABILITY_CLASS);
        EXPECT_EQ((*it)->GetAttribute(QM::ATTR_NAME_INSTANCE_TYPE),
                  QM::ATTR_VALUE_INSTANCE_TYPE_STRING);
        EXPECT_EQ((*it)->GetAttribute(QM::ATTR_NAME_ACTION), QM::ATTR_VALUE_ACTION_ABSOLUTE);
        EXPECT_EQ((*it)->GetAttribute(QM::ATTR_NAME_INSTANCE_RANGE),
                  QM::ATTR_VALUE_INSTANCE_RANGE_CLOSED);
        out.push_back({(*it)->GetAttribute(QM::ATTR_NAME_ATTRIBUTE_NAME),
                       (*it)->GetAttribute(QM::ATTR_NAME_CARDINALITY), Values(*it)});
    }
    return out;
}

// Performs the operation on the device with each argument as a value entry.
inline Core::OperationReturn Perform(const DevicePtr& device, const OperationPtr& operation,
                                     const Arguments& arguments) {
    for (const auto& argument : arguments) {
        // Arguments are added in the given order as value entries, and a repeated name is added
        // again rather than merged.
        operation->AddArgument(Core::DeviceOperation::ACTION_VALUE, argument.first,
                               Core::AttributeValue(argument.second));
    }
    return device->PerformOperation(operation);
}

// Every debug-log entry while it lives.
class CapturedLog {
public:
    struct Stream : Common::OutputStream {
        void WriteData(const char* data, std::size_t& length) override {
            text.append(data, length);
        }
        std::string text;
    };
    // The all-ones mask lets entries of every category reach the stream.
    CapturedLog() { Common::DebugLog::AddOutputStream(0xFFFFFFFFu, shared); }
    ~CapturedLog() { Common::DebugLog::RemoveOutputStream(shared); }
    // Copying is deleted because the destructor removes the stream, and two copies would both
    // remove the same one.
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;
    int Count(const std::string& what) const {
        int n = 0;
        // Each search restarts one byte past the last hit, so overlapping matches count: "aa" in
        // "aaa" gives 2. An empty text matches at every position, so it counts the text's length
        // plus one.
        for (std::size_t at = stream->text.find(what); at != std::string::npos;
             at = stream->text.find(what, at + 1)) {
            ++n;
        }
        return n;
    }

private:
    // The raw pointer is kept only to read the text; ownership passes to shared, which is declared
    // after it and so is initialized from it.
    Stream* stream = new Stream;
    Common::shared_ptr<Common::OutputStream> shared{stream};
};

} // namespace SettingsTest
