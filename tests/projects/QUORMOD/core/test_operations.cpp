/*
 * Tests DeviceOperation's argument list, its resolution against a capability tree, and the
 * process-wide operation registry. Configurable exposes a tree each case fills, and Entries
 * renders the list as "action:name=value" so whole lists compare in order. The argument tests show
 * that a repeated identical entry keeps one copy, at the end of the list, and that look-ups take
 * the first entry with that name. Resolution adds defaults and nested defaults and reports 0, 1 or
 * 2. The registry test fills fixed-size tables, so it runs in a fresh process.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "projects/COMMON/debuglog.h"
#include "projects/COMMON/outputstream.h"
#include "tests/fixtures/freshProcess.h"
#include "tests/projects/QUORMOD/core/treefixture.h"

namespace TreeTest {
namespace {

using Core::AttributeValue;
using Core::DeviceOperation;

// ---- arguments and their resolution -------------------------------------------

// An operation whose capability tree the test builds.
class Configurable : public DeviceOperation {
public:
    Configurable() : DeviceOperation(0) {}
    std::string GetOperationName() override { return "TEST_CONFIGURABLE"; }
    int GetCategory() override { return CATEGORY_WRITE; }
    // The device is ignored and the same tree is returned every time, which lets these tests
    // resolve against a null DevicePtr.
    Common::shared_ptr<Core::Capability> GetCapabilities(DevicePtr) override { return tree; }
    // Starts as an empty root; the cases hang classes under it.
    Common::shared_ptr<Core::Capability> tree{new Core::Capability()};
};

// Each class takes string instances, single cardinality and a closed range; only its name and
// action vary. The cases use relative, absolute and both.
Common::shared_ptr<Core::Capability> Class(const std::string& name, const char* action) {
    return Common::shared_ptr<Core::Capability>(
        new CapabilityClass(AttributeValue(name), AttributeValue("ATTR_VALUE_INSTANCE_TYPE_STRING"),
                            AttributeValue("ATTR_VALUE_CARDINALITY_SINGLE"), AttributeValue(action),
                            AttributeValue("ATTR_VALUE_INSTANCE_RANGE_CLOSED")));
}

// Instances are never current; isDefault marks the one resolution adds when the caller gave no
// value.
Common::shared_ptr<Core::Capability> Instance(const std::string& value, bool isDefault) {
    const bool current = false;
    return Common::shared_ptr<Core::Capability>(
        new CapabilityInstance(AttributeValue(value), isDefault, current));
}

// For example, ACTION_VALUE with N="1" renders as "8:N=1".
std::vector<std::string> Entries(DeviceOperation& op) {
    std::vector<std::string> out;
    for (auto it = op.ArgumentsBegin(); it != op.ArgumentsEnd(); ++it) {
        out.push_back(std::to_string(it->first) + ":" + it->second.first + "=" +
                      it->second.second.ToString());
    }
    return out;
}

TEST(Arguments, IdenticalEntriesCollapseAndLookUpsTakeTheFirst) {
    Configurable op;
    op.AddArgument(DeviceOperation::ACTION_VALUE, "N", AttributeValue("1"));
    op.AddArgument(DeviceOperation::ACTION_VALUE, "N", AttributeValue("2"));
    // This equals the first entry, so the list keeps one N=1, now after N=2: "8:N=2", "8:N=1".
    op.AddArgument(DeviceOperation::ACTION_VALUE, "N", AttributeValue("1"));
    EXPECT_EQ(Entries(op), std::vector<std::string>({"8:N=2", "8:N=1"}));
    // Look-up by name takes the first entry, N=2; an absent name gives "".
    EXPECT_EQ(op.GetArgument("N"), "2");
    EXPECT_EQ(op.GetArgument("ABSENT"), "");
    // An absent argument is not reported as matching "", so an empty value cannot stand in for a
    // missing one.
    EXPECT_FALSE(op.IsArgumentValue("ABSENT", ""));
    EXPECT_TRUE(op.IsArgumentValue("N", "2"));
    // An entry of the list itself can be added again.
    op.AddArgument(*op.ArgumentsBegin());
    // The entry is a reference into the list itself. Re-adding N=2 moves it to the end, giving N=1
    // then N=2.
    EXPECT_EQ(Entries(op), std::vector<std::string>({"8:N=1", "8:N=2"}));
}

TEST(Arguments, ResolutionAgainstACapabilityTree) {
    struct Case {
        const char* name;
        std::function<void(Configurable&)> build; // the tree and the caller's arguments
        int result;
        std::vector<std::string> entries;
    };
    // Each case's result is checked alongside the entries. An absolute class with no caller value
    // and no default gives 1 and adds nothing. A caller value that no instance offers gives 2,
    // whether it comes before or after the missing class. In the relative case the default renders
    // with action 1 and the other instances with 4.
    const std::vector<Case> cases = {
        {"no capabilities", [](Configurable&) {}, 0, {}},
        {"relative: three instances, one default",
         [](Configurable& op) {
             auto k = Class("R", "ATTR_VALUE_ACTION_RELATIVE");
             k->AddCapability(Instance("a", true));
             k->AddCapability(Instance("b", false));
             k->AddCapability(Instance("c", false));
             op.tree->AddCapability(k);
         },
         0,
         {"1:R=a", "4:R=b", "4:R=c"}},
        {"absolute missing without default",
         [](Configurable& op) {
             auto k = Class("A", "ATTR_VALUE_ACTION_ABSOLUTE");
             k->AddCapability(Instance("x", false));
             op.tree->AddCapability(k);
         },
         1,
         {}},
        {"unoffered value after a missing one",
         [](Configurable& op) {
             auto missing = Class("A", "ATTR_VALUE_ACTION_ABSOLUTE");
             missing->AddCapability(Instance("x", false));
             auto offered = Class("V", "ATTR_VALUE_ACTION_ABSOLUTE");
             offered->AddCapability(Instance("ok", false));
             op.tree->AddCapability(missing);
             op.tree->AddCapability(offered);
             op.AddArgument(DeviceOperation::ACTION_VALUE, "V", AttributeValue("bad"));
         },
         2,
         {"8:V=bad"}},
        {"unoffered value before a missing one",
         [](Configurable& op) {
             auto offered = Class("V", "ATTR_VALUE_ACTION_ABSOLUTE");
             offered->AddCapability(Instance("ok", false));
             auto missing = Class("A", "ATTR_VALUE_ACTION_BOTH");
             missing->AddCapability(Instance("x", false));
             op.tree->AddCapability(offered);
             op.tree->AddCapability(missing);
             op.AddArgument(DeviceOperation::ACTION_VALUE, "V", AttributeValue("bad"));
         },
         2,
         {"8:V=bad"}},
        {"nested default below a chosen value",
         [](Configurable& op) {
             auto mode = Class("MODE", "ATTR_VALUE_ACTION_ABSOLUTE");
             auto fast = Instance("fast", false);
             auto speed = Class("SPEED", "ATTR_VALUE_ACTION_ABSOLUTE");
             speed->AddCapability(Instance("10", true));
             speed->AddCapability(Instance("20", false));
             fast->AddCapability(speed);
             mode->AddCapability(fast);
             mode->AddCapability(Instance("slow", false));
             // Only the chosen instance's subtree counts. Choosing "fast" adds SPEED's default 10
             // as a value entry, and "slow" adds nothing.
             op.tree->AddCapability(mode);
             op.AddArgument(DeviceOperation::ACTION_VALUE, "MODE", AttributeValue("fast"));
         },
         0,
         {"8:MODE=fast", "8:SPEED=10"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Configurable op;
        c.build(op);
        // Null device: Configurable's GetCapabilities never looks at it.
        EXPECT_EQ(op.ResolveArguments(DevicePtr()), c.result);
        EXPECT_EQ(Entries(op), c.entries);
    }
}

// Two chosen values whose instances each add the same default: the second
// addition replaces the first entry while the values are being walked.
TEST(Arguments, ResolutionSurvivesItsOwnAdditions) {
    Configurable op;
    auto outer = Class("X", "ATTR_VALUE_ACTION_ABSOLUTE");
    for (const char* value : {"1", "2"}) {
        auto instance = Instance(value, false);
        auto nested = Class("Y", "ATTR_VALUE_ACTION_ABSOLUTE");
        nested->AddCapability(Instance("d", true));
        instance->AddCapability(nested);
        outer->AddCapability(instance);
    }
    op.tree->AddCapability(outer);
    op.AddArgument(DeviceOperation::ACTION_VALUE, "X", AttributeValue("1"));
    op.AddArgument(DeviceOperation::ACTION_VALUE, "X", AttributeValue("2"));
    EXPECT_EQ(op.ResolveArguments(DevicePtr()), 0);
    // X=1 adds Y=d, then X=2 adds the same entry, which collapses to one copy at the end. The walk
    // over X's values must not lose its place while the list changes under it.
    EXPECT_EQ(Entries(op), std::vector<std::string>({"8:X=1", "8:X=2", "8:Y=d"}));
}

// ---- registry ------------------------------------------------------------------

struct RegistryTypeA {};
// Empty tags: each gives DeviceOperationRegistry its own list.
struct RegistryTypeB {};

// Each N is a distinct class with its own static name, so each N registers as a separate operation
// name.
template <int N> class NamedOperation : public DeviceOperation {
public:
    NamedOperation() : DeviceOperation(7) {}
    std::string GetOperationName() override { return name; }
    int GetCategory() override { return CATEGORY_READ; }
    static std::string name;
};
template <int N>
std::string NamedOperation<N>::name = "TEST_REGISTRY_OPERATION_" + std::to_string(N);

// Each call makes a new creator object. The registry ignores a repeated type and name pair anyway,
// so the pair is what counts, not the creator.
template <int N> Common::shared_ptr<DeviceOperationCreatorBase> Creator() {
    return Common::shared_ptr<DeviceOperationCreatorBase>(
        new DeviceOperationCreator<NamedOperation<N>>());
}

std::vector<std::string> ListNames(Core::OperationList& list) {
    std::vector<std::string> names;
    for (const auto& op : list) {
        names.push_back(op->GetOperationName());
    }
    return names;
}

// Collects what the debug log writes, so the test can count the refusal lines.
class StringStream : public Common::OutputStream {
public:
    void WriteData(const char* data, std::size_t& length) override { written.append(data, length); }
    std::string written;
};

// The registry is process-wide and its tables end: the test fills them, so it
// runs in a fresh process, and every row below uses names of its own.
void RegistrationAndEnablingTable() {
    // listA and listB are the lists the registry fills; the test checks them directly by operation
    // name.
    auto& listA = DeviceOperationRegistry<RegistryTypeA>::List();
    auto& listB = DeviceOperationRegistry<RegistryTypeB>::List();
    Core::RegisterOperationType("TEST_REG_TYPE_A", &listA);
    Core::RegisterOperationType("TEST_REG_TYPE_B", &listB);
    // FindRegisteredType gives an index of 0 or more for a known type and -1 for an unknown one.
    Core::RegisterOperationType("TEST_REG_TYPE_A", &listB); // the first list stays
    EXPECT_GE(Core::FindRegisteredType("TEST_REG_TYPE_A"), 0);
    EXPECT_EQ(Core::FindRegisteredType("TEST_REG_TYPE_NEVER"), -1);

    const std::string op1 = NamedOperation<1>::name, op2 = NamedOperation<2>::name,
                      op3 = NamedOperation<3>::name;
    // One class for two types, automatic: one object in each list.
    Core::RegisterOperation("TEST_REG_TYPE_A", Creator<1>(), true);
    // An automatic registration puts one operation object into that type's list at once.
    Core::RegisterOperation("TEST_REG_TYPE_B", Creator<1>(), true);
    // The same pair again, even automatic, changes nothing.
    Core::RegisterOperation("TEST_REG_TYPE_A", Creator<1>(), true);
    EXPECT_EQ(ListNames(listA), std::vector<std::string>({op1}));
    EXPECT_EQ(ListNames(listB), std::vector<std::string>({op1}));

    // Not automatic: listed only once enabled, once.
    Core::RegisterOperation("TEST_REG_TYPE_A", Creator<2>(), false);
    EXPECT_EQ(ListNames(listA), std::vector<std::string>({op1}));
    Core::EnableOperation("TEST_REG_TYPE_A", op2);
    // A second enable adds nothing. Enabling the automatic op1 adds no second op1 either.
    Core::EnableOperation("TEST_REG_TYPE_A", op2);
    Core::EnableOperation("TEST_REG_TYPE_A", op1); // automatic already
    EXPECT_EQ(ListNames(listA), std::vector<std::string>({op1, op2}));
    // Unregistered pair or type: nothing.
    Core::EnableOperation("TEST_REG_TYPE_B", op2);
    Core::EnableOperation("TEST_REG_TYPE_NEVER", op2);
    // Registering under an unknown type adds nothing to any list, but the pair is still recorded,
    // as the AddOperationPair check below shows.
    Core::RegisterOperation("TEST_REG_TYPE_NEVER", Creator<3>(), true);
    EXPECT_EQ(ListNames(listB), std::vector<std::string>({op1}));
    EXPECT_FALSE(Core::AddOperationPair("TEST_REG_TYPE_NEVER", op3)); // the pair was recorded

    // Oversized texts are refused: nothing written, one log line each.
    auto stream = Common::shared_ptr<Common::OutputStream>(new StringStream());
    Common::DebugLog::AddOutputStream(0xFFFF, stream);
    // Texts of 100 characters are refused and texts of 99 are accepted, so the limit lies between
    // them.
    const std::string longText(100, 'X');
    Core::RegisterOperationType(longText, &listA);
    EXPECT_EQ(Core::FindRegisteredType(longText.c_str()), -1);
    EXPECT_FALSE(Core::AddOperationPair(longText, op1));
    EXPECT_FALSE(Core::AddOperationPair("TEST_REG_TYPE_A", longText));
    Core::RegisterOperationType(std::string(99, 'Y'), &listA);
    EXPECT_GE(Core::FindRegisteredType(std::string(99, 'Y').c_str()), 0);
    Common::DebugLog::RemoveOutputStream(stream);
    const std::string& log = static_cast<StringStream&>(*stream).written;
    // The three lines come from the type registration and the two pair refusals. The lookup of the
    // long text and the 99-character registration add none.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);

    // The tables end: the 31st type and the 1001st pair are refused.
    for (int i = 0; i < 40; ++i) {
        Core::RegisterOperationType("TEST_REG_FILL_" + std::to_string(i), &listB);
    }
    // Three types were registered before: 27 more fit.
    EXPECT_GE(Core::FindRegisteredType("TEST_REG_FILL_26"), 0);
    EXPECT_EQ(Core::FindRegisteredType("TEST_REG_FILL_27"), -1);
    int added = 0;
    // Pairs: A/op1, B/op1, A/op2, NEVER/op3, so 1100 tries add 996 and refuse the remaining 104.
    for (int i = 0; i < 1100; ++i) {
        added += Core::AddOperationPair("TEST_REG_FILL", "OP_" + std::to_string(i)) ? 1 : 0;
    }
    EXPECT_EQ(added, 1000 - 4); // four pairs were registered before
    // A pair that was already refused stays refused when tried again.
    EXPECT_FALSE(Core::AddOperationPair("TEST_REG_FILL", "OP_1099"));
    listA.clear();
    listB.clear();
}

TEST(OperationRegistry, RegistrationAndEnablingTable) {
    CP_IN_A_FRESH_PROCESS(RegistrationAndEnablingTable);
}

} // namespace
} // namespace TreeTest
