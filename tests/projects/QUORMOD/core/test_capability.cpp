/*
 * Checks a tree of capability nodes. Plain Capability roots come first, then CapabilityClass nodes
 * that describe one argument with five attributes. CapabilityInstance nodes carry one value plus
 * optional default and current flags. Tests build nodes with FileClass and Instance and attach
 * them with AddCapability. Children and Pointers read the results back as raw pointers, so
 * identity and order can be compared. CapabilityFinder queries a node's direct children. An
 * instance added to a class has its value attribute renamed to the class's argument name, so
 * checks on names follow AddCapability.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "projects/QUORMOD/core/capability.h"
#include "projects/QUORMOD/core/vocabulary.h"

namespace {

namespace Q = Interface::QUORMod;
namespace Flash = Interface::RuvadEzo::ArrayController;
using Core::AttributeValue;
using Core::Capability;
using Core::CapabilityFinder;
using Ptr = Common::shared_ptr<Capability>;

// The tests expect this class node to hold exactly these five attributes.
Ptr FileClass() {
    return Ptr(new CapabilityClass(AttributeValue(Flash::ATTR_NAME_FIRMWARE_FILE_NAME),
                                   AttributeValue(Q::ATTR_VALUE_INSTANCE_TYPE_FILE),
                                   AttributeValue(Q::ATTR_VALUE_CARDINALITY_SINGLE),
                                   AttributeValue(Q::ATTR_VALUE_ACTION_ABSOLUTE),
                                   AttributeValue(Q::ATTR_VALUE_INSTANCE_RANGE_OPEN)));
}

// The value sits under the instance attribute name until a class renames it. Each flag that is set
// adds one attribute.
Ptr Instance(const std::string& value, bool isDefault, bool isCurrent = false) {
    return Ptr(new CapabilityInstance(AttributeValue(value), isDefault, isCurrent));
}

// Copies the children's raw pointers in order, so one vector comparison checks identity and
// position.
std::vector<Capability*> Children(const Capability& node) {
    std::vector<Capability*> out;
    for (auto it = node.ChildrenBegin(); it != node.ChildrenEnd(); ++it) {
        out.push_back(it->get());
    }
    return out;
}

// Flattens finder results the same way, keeping their order.
std::vector<Capability*> Pointers(const Common::list<Ptr>& list) {
    std::vector<Capability*> out;
    for (const Ptr& p : list) {
        out.push_back(p.get());
    }
    return out;
}

// A bare Capability has the capability name, no attributes and no children.
TEST(Capability, NodesCarryTheirKindAndAttributes) {
    Capability root;
    EXPECT_EQ(root.GetName(), Q::ATTR_NAME_CAPABILITY);
    EXPECT_EQ(root.AttributeCount(), 0u);
    EXPECT_EQ(root.ChildrenBegin(), root.ChildrenEnd());

    Ptr cls = FileClass();
    EXPECT_EQ(cls->GetName(), Q::ATTR_NAME_CAPABILITY_CLASS);
    EXPECT_EQ(cls->GetAttribute(Q::ATTR_NAME_ATTRIBUTE_NAME), Flash::ATTR_NAME_FIRMWARE_FILE_NAME);
    EXPECT_EQ(cls->GetAttribute(Q::ATTR_NAME_ACTION), Q::ATTR_VALUE_ACTION_ABSOLUTE);
    EXPECT_EQ(cls->AttributeCount(), 5u);

    const struct {
        bool isDefault, isCurrent;
    } flags[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto& f : flags) {
        Ptr instance = Instance("a.bin", f.isDefault, f.isCurrent);
        EXPECT_EQ(instance->GetName(), Q::ATTR_NAME_CAPABILITY_INSTANCE);
        EXPECT_EQ(instance->GetAttribute(Q::ATTR_NAME_CAPABILITY_INSTANCE), "a.bin");
        EXPECT_EQ(instance->HasAttributeValue(Q::ATTR_NAME_DEFAULT_VALUE,
                                              Q::ATTR_VALUE_DEFAULT_VALUE_TRUE),
                  f.isDefault);
        EXPECT_EQ(instance->HasAttributeValue(Q::ATTR_NAME_CURRENT_VALUE,
                                              Q::ATTR_VALUE_CURRENT_VALUE_TRUE),
                  f.isCurrent);
        // The bools add as 0 or 1, so an instance has 1 to 3 attributes; both flags set give 1 + 1
        // + 1 = 3.
        EXPECT_EQ(instance->AttributeCount(), 1u + f.isDefault + f.isCurrent);
    }
}

TEST(Capability, ValuesAddedToAClassTakeTheArgumentNameAndStayUnique) {
    Ptr cls = FileClass();
    Ptr first = Instance("fw.bin", true);
    Ptr other = Instance("other.bin", false);
    // Attaches through the subscriber's static form, while the next line uses the member form.
    Core::CapabilitySubscriber::AddCapability(*cls, first);
    cls->AddCapability(other);

    // Inside the class, the value moves from the instance attribute name to the firmware file
    // name, and the default flag stays.
    EXPECT_EQ(first->GetAttribute(Flash::ATTR_NAME_FIRMWARE_FILE_NAME), "fw.bin");
    EXPECT_FALSE(first->HasAttribute(Q::ATTR_NAME_CAPABILITY_INSTANCE));
    EXPECT_TRUE(
        first->HasAttributeValue(Q::ATTR_NAME_DEFAULT_VALUE, Q::ATTR_VALUE_DEFAULT_VALUE_TRUE));

    // The same value again replaces the earlier instance and goes last.
    Ptr again = Instance("fw.bin", false);
    cls->AddCapability(again);
    EXPECT_EQ(Children(*cls), (std::vector<Capability*>{other.get(), again.get()}));

    // The same object again keeps its value and moves to the end.
    cls->AddCapability(other);
    EXPECT_EQ(Children(*cls), (std::vector<Capability*>{again.get(), other.get()}));
    // other keeps its value under the argument name after being moved to the end.
    EXPECT_EQ(other->GetAttribute(Flash::ATTR_NAME_FIRMWARE_FILE_NAME), "other.bin");
}

// Renaming and deduplication apply only to instances added to a class. Under a root, two instances
// with the value "x" both stay and keep the instance name. A class nested in a class keeps its
// five attributes.
TEST(Capability, OtherPairingsAppendUnchanged) {
    Capability root;
    Ptr instance = Instance("x", false);
    root.AddCapability(instance);
    Ptr twin = Instance("x", false);
    root.AddCapability(twin);
    EXPECT_EQ(Children(root), (std::vector<Capability*>{instance.get(), twin.get()}));
    EXPECT_EQ(instance->GetAttribute(Q::ATTR_NAME_CAPABILITY_INSTANCE), "x");

    Ptr cls = FileClass();
    Ptr nested = FileClass();
    cls->AddCapability(nested);
    EXPECT_EQ(Children(*cls), std::vector<Capability*>{nested.get()});
    EXPECT_EQ(nested->AttributeCount(), 5u);
}

// Removal goes by object: a fresh instance with value "a" removes nothing, while the held pointer
// a removes it.
TEST(Capability, RemoveTakesOnlyTheSameObject) {
    Ptr cls = FileClass();
    Ptr a = Instance("a", false);
    Ptr b = Instance("b", false);
    cls->AddCapability(a);
    cls->AddCapability(b);

    cls->RemoveCapability(Instance("a", false));
    EXPECT_EQ(Children(*cls), (std::vector<Capability*>{a.get(), b.get()}));
    cls->RemoveCapability(a);
    EXPECT_EQ(Children(*cls), std::vector<Capability*>{b.get()});
}

// Three instances under one class sit under a root to show that the search does not descend. Every
// criterion must match, and results keep child order.
TEST(CapabilityFinder, MatchesDirectChildrenOnEveryCriterion) {
    Ptr root(new Capability());
    Ptr cls = FileClass();
    Ptr a = Instance("a.bin", false);
    Ptr b = Instance("b.bin", true);
    Ptr one = Instance("1", true, true);
    cls->AddCapability(a);
    cls->AddCapability(b);
    cls->AddCapability(one);
    root->AddCapability(cls);

    EXPECT_EQ(Pointers(CapabilityFinder(cls).FindAll()),
              (std::vector<Capability*>{a.get(), b.get(), one.get()}));
    // Only direct children are searched.
    EXPECT_TRUE(Pointers(CapabilityFinder(root).FindAll()) == std::vector<Capability*>{cls.get()});

    CapabilityFinder defaults(cls);
    defaults.AddCriterion(Q::ATTR_NAME_DEFAULT_VALUE, Q::ATTR_VALUE_DEFAULT_VALUE_TRUE);
    EXPECT_EQ(Pointers(defaults.FindAll()), (std::vector<Capability*>{b.get(), one.get()}));
    // FindFirst gives the first match in child order, so b comes before one.
    EXPECT_EQ(defaults.FindFirst().get(), b.get());

    // Values compare as text, and a later criterion of the same name wins.
    CapabilityFinder byValue(cls);
    byValue.AddCriterion(Flash::ATTR_NAME_FIRMWARE_FILE_NAME, AttributeValue("a.bin"));
    // The value 1 replaces the "a.bin" criterion and compares as the text "1". With the current
    // flag also required, only the instance one matches.
    byValue.AddCriterion(Flash::ATTR_NAME_FIRMWARE_FILE_NAME, AttributeValue(1));
    byValue.AddCriterion(Q::ATTR_NAME_CURRENT_VALUE, Q::ATTR_VALUE_CURRENT_VALUE_TRUE);
    EXPECT_EQ(Pointers(byValue.FindAll()), std::vector<Capability*>{one.get()});

    CapabilityFinder none(cls);
    none.AddCriterion(Flash::ATTR_NAME_FIRMWARE_FILE_NAME, AttributeValue("c.bin"));
    EXPECT_TRUE(none.FindAll().empty());
    // With no match, and with a finder over a null pointer, FindFirst gives an empty pointer.
    EXPECT_FALSE(none.FindFirst());

    EXPECT_FALSE(CapabilityFinder(Ptr()).FindFirst());
}

} // namespace
