/*
 * Checks AttributePublisher::PublishNonEmpty and the AttributeSubscriber helpers against Store, a
 * subscriber backed by one AttributeValue::Map. Unless forced, PublishNonEmpty is expected to skip
 * a value whose text is empty. It must also replace an earlier value of the same name and leave
 * that value alone when the new one is empty.
 */
#include <gtest/gtest.h>

#include <string>

#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"

namespace {

using Core::AttributeValue;

// A minimal store: one value per name.
class Store : public Core::AttributeSubscriber {
public:
    using Core::AttributeSubscriber::SetAttribute;
    // The using-declaration above keeps the base's other SetAttribute overloads visible beside
    // this override. ReplacesAnEarlierValue relies on Insert replacing an entry of the same name.
    void SetAttribute(const Core::Attribute& attribute) override {
        values.Insert(attribute);
        ++sets;
    }
    // Reports true only when exactly one entry was erased.
    bool RemoveAttribute(const std::string& name) override { return values.Erase(name) == 1; }
    bool Has(const std::string& name) const { return values.Find(name) != values.End(); }
    std::string Text(const std::string& name) const {
        auto it = values.Find(name);
        // An absent name reads as empty text.
        return it == values.End() ? std::string() : it->second.ToString();
    }
    AttributeValue::Map values;
    int sets = 0;
};

// Empty text, a default value, a null char pointer, an empty list and an empty map all count as
// empty. Numeric zero and a single blank do not. Each value is published from a temporary, from an
// attribute the caller keeps (the other overload), and with force set, which always publishes.
TEST(PublishNonEmpty, LeavesOutValuesWithoutText) {
    const struct {
        AttributeValue value;
        bool published;
    } cases[] = {
        {AttributeValue(""), false},
        {AttributeValue(), false},
        {AttributeValue(static_cast<const char*>(nullptr)), false},
        {AttributeValue(AttributeValue::List()), false},
        {AttributeValue(AttributeValue::Map()), false},
        {AttributeValue(0), true},
        {AttributeValue(0u), true},
        {AttributeValue(" "), true},
        {AttributeValue("OK"), true},
    };
    for (const auto& c : cases) {
        Store unforced;
        Core::AttributePublisher::PublishNonEmpty(unforced, Core::Attribute("N", c.value), false);
        EXPECT_EQ(unforced.Has("N"), c.published) << c.value.ToString();
        // The same test for an attribute the caller keeps.
        const Core::Attribute kept("N", c.value);
        Store fromKept;
        Core::AttributePublisher::PublishNonEmpty(fromKept, kept, false);
        EXPECT_EQ(fromKept.Has("N"), c.published) << c.value.ToString();

        Store forced;
        Core::AttributePublisher::PublishNonEmpty(forced, Core::Attribute("N", c.value), true);
        EXPECT_TRUE(forced.Has("N"));
    }
}

TEST(PublishNonEmpty, ReplacesAnEarlierValue) {
    Store store;
    Core::AttributePublisher::PublishNonEmpty(
        store, Core::Attribute(Interface::QUORMod::ATTR_NAME_STATUS, "A"), false);
    Core::AttributePublisher::PublishNonEmpty(
        store, Core::Attribute(Interface::QUORMod::ATTR_NAME_STATUS, "B"), false);
    EXPECT_EQ(store.values.size(), 1u);
    EXPECT_EQ(store.Text(Interface::QUORMod::ATTR_NAME_STATUS), "B");
    // An empty value leaves the earlier one alone.
    Core::AttributePublisher::PublishNonEmpty(
        store, Core::Attribute(Interface::QUORMod::ATTR_NAME_STATUS, ""), false);
    EXPECT_EQ(store.Text(Interface::QUORMod::ATTR_NAME_STATUS), "B");
}

// SetStringAttribute stores even an empty string, unlike PublishNonEmpty. The thunks forward to
// SetAttribute and RemoveAttribute, and the second removal reports false.
TEST(SubscriberHelpers, StringAttributeAndThunks) {
    Store store;
    Core::AttributeSubscriber::SetStringAttribute(store, "EMPTY", "");
    EXPECT_TRUE(store.Has("EMPTY"));
    EXPECT_TRUE(store.values.Find("EMPTY")->second == AttributeValue(std::string()));

    Core::AttributeSubscriber::SetAttributeThunk(store, Core::Attribute("NUMBER", 5));
    EXPECT_EQ(store.Text("NUMBER"), "5");
    EXPECT_TRUE(Core::AttributeSubscriber::RemoveAttributeThunk(store, "NUMBER"));
    EXPECT_FALSE(Core::AttributeSubscriber::RemoveAttributeThunk(store, "NUMBER"));
    EXPECT_FALSE(store.Has("NUMBER"));
}

} // namespace
