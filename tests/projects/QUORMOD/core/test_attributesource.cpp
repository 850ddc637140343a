/*
 * Fixes the observable rules of AttributeSource and of the OperationReturn and FilterReturn
 * results that offer the same attribute calls. The rules are one entry per name, iteration in byte
 * order of names, empty text for absent names, independent copies, and stores that stay empty and
 * usable after being moved from. SetAttributes copies through the virtual setter, and const
 * look-ups may run on several threads at once. An OperationReturn succeeds only while its status
 * reads exactly the success value. A FilterReturn stays available until an unavailable reason is
 * set.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "projects/QUORMOD/core/attributesource.h"
#include "projects/QUORMOD/core/filterreturn.h"
#include "projects/QUORMOD/core/vocabulary.h"

namespace {

namespace Q = Interface::QUORMod;
namespace Ctrl = Interface::ZivozudIzo::ArrayController;
using Core::Attribute;
using Core::AttributeSource;
using Core::AttributeValue;
using Core::OperationReturn;

// Collects names in iteration order, so comparing them checks the order as well as the content.
std::vector<std::string> Names(const AttributeSource& store) {
    std::vector<std::string> names;
    for (const Attribute& attribute : store) {
        names.push_back(attribute.first);
    }
    return names;
}

TEST(OperationReturn, SuccessOnlyWhenStatusReadsSuccess) {
    OperationReturn fresh;
    // A new result counts as a success and, as the copy below shows, holds one attribute.
    EXPECT_TRUE(fresh.IsSuccess());

    OperationReturn withExtras;
    withExtras.SetAttribute(Attribute(Q::ATTR_NAME_OPERATION_FAILURE_REASON,
                                      Q::ATTR_VALUE_OPERATION_FAILURE_REASON_INTERNAL_ERROR));
    EXPECT_TRUE(withExtras.IsSuccess()) << "extra attributes never turn a success into a failure";

    OperationReturn removed;
    EXPECT_TRUE(removed.RemoveAttribute(Q::ATTR_NAME_STATUS));
    EXPECT_FALSE(removed.IsSuccess());

    // The failing statuses show that the comparison is exact: no trimming, no prefix match and no
    // case folding.
    const std::string success = Q::ATTR_VALUE_STATUS_SUCCESS;
    const std::string failures[] = {
        "",
        Q::ATTR_VALUE_STATUS_FAILURE,
        success + " ",
        success.substr(0, success.size() - 1),
        "attr_value_status_success",
    };
    for (const std::string& status : failures) {
        EXPECT_FALSE(OperationReturn(status).IsSuccess()) << '"' << status << '"';
    }
    EXPECT_TRUE(OperationReturn(success).IsSuccess());

    // A failure set on a success, and copies of either, keep their outcome.
    OperationReturn failed;
    // Setting the status replaces the success value. A copy keeps the failure, and assigning from
    // a new result brings back success with a single attribute.
    failed.SetAttribute(Attribute(Q::ATTR_NAME_STATUS, Q::ATTR_VALUE_STATUS_ARGUMENT_MISSING));
    OperationReturn copy(failed);
    EXPECT_FALSE(copy.IsSuccess());
    copy = fresh;
    EXPECT_TRUE(copy.IsSuccess());
    EXPECT_EQ(copy.AttributeCount(), 1u);
}

// How a caller reads a composite failure: the failed sub-results travel in
// the result itself, published although a list's text may be empty.
TEST(OperationReturn, CarriesFailedSubResults) {
    // Two failed results are wrapped as one list value. The second carries an extra argument-name
    // attribute so the read-back below can tell them apart.
    Common::list<OperationReturn> failed;
    failed.PushBack(OperationReturn(Q::ATTR_VALUE_STATUS_FAILURE));
    OperationReturn second(Q::ATTR_VALUE_STATUS_ARGUMENT_MISSING);
    second.SetAttribute(Attribute(Q::ATTR_NAME_ARGUMENT_NAME, Q::ATTR_NAME_FILE_NAME));
    failed.PushBack(second);

    OperationReturn composite(Q::ATTR_VALUE_STATUS_OPERATION_RETURN_LIST);
    Core::AttributePublisher::PublishNonEmpty(
        composite, Attribute(Q::ATTR_NAME_OPERATION_RETURN_LIST, AttributeValue(failed)), true);
    // The list status itself is not the success value, so the composite counts as a failure.
    ASSERT_FALSE(composite.IsSuccess());

    const OperationReturn copy(composite);
    // The list is read back from a copy of the composite, in the order it was built.
    const Common::list<OperationReturn> read =
        copy.GetAttributeValue(Q::ATTR_NAME_OPERATION_RETURN_LIST).ToOperationReturnList();
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read.Begin()->GetAttribute(Q::ATTR_NAME_STATUS), Q::ATTR_VALUE_STATUS_FAILURE);
    EXPECT_EQ((++read.Begin())->GetAttribute(Q::ATTR_NAME_ARGUMENT_NAME), Q::ATTR_NAME_FILE_NAME);
}

TEST(AttributeSource, YesNoTests) {
    namespace LD = Interface::ZivozudIzo::LogicalDrive;
    // IsAttributeTrue and IsAttributeFalse are each checked on every row. Near misses, "1", empty
    // text and an absent attribute make both false.
    const std::string name = LD::ATTR_NAME_IS_VOLUME_HIDDEN;
    const struct {
        const char* value; // nullptr: attribute absent
        bool isTrue;
        bool isFalse;
    } cases[] = {
        {LD::ATTR_VALUE_IS_VOLUME_HIDDEN_TRUE, true, false},
        {LD::ATTR_VALUE_IS_VOLUME_HIDDEN_FALSE, false, true},
        {"ATTR_VALUE_IS_VOLUME_HIDDEN_TRUEX", false, false},
        {"ATTR_VALUE_IS_VOLUME_HIDDEN_FALSE_", false, false},
        {"1", false, false},
        {"", false, false},
        // Only the suffix position counts: another stem of the same length.
        {"ATTR_VALUE_IS_VOLUME_HIDDEX_TRUE", true, false},
        {nullptr, false, false},
    };
    for (const auto& c : cases) {
        AttributeSource store;
        if (c.value != nullptr) {
            store.SetAttribute(Attribute(name, AttributeValue(c.value)));
        }
        EXPECT_EQ(store.IsAttributeTrue(name), c.isTrue) << (c.value ? c.value : "(absent)");
        EXPECT_EQ(store.IsAttributeFalse(name), c.isFalse) << (c.value ? c.value : "(absent)");
    }
}

TEST(AttributeSource, OneEntryPerNameInNameOrder) {
    AttributeSource store;
    store.SetAttribute(Attribute(Ctrl::ATTR_NAME_SLOT, "1"));
    store.SetAttribute(Attribute(Ctrl::ATTR_NAME_CABINET, "7"));
    // Setting SLOT again replaces the entry rather than adding one, and CABINET sorts before SLOT.
    store.SetAttribute(Attribute(Ctrl::ATTR_NAME_SLOT, AttributeValue(2)));
    EXPECT_EQ(Names(store),
              (std::vector<std::string>{Ctrl::ATTR_NAME_CABINET, Ctrl::ATTR_NAME_SLOT}));
    EXPECT_EQ(store.GetAttribute(Ctrl::ATTR_NAME_SLOT), "2");
    // GetAttribute renders the stored int 2 as "2", while GetAttributeValue returns the int value
    // itself.
    EXPECT_EQ(store.GetAttributeValue(Ctrl::ATTR_NAME_SLOT), AttributeValue(2));

    // The shorter of two names with a common prefix comes first.
    store.SetAttribute(Attribute("ATTR_NAME_SLOTS", "x"));
    // "ATTR_NAME_SLO" sorts before "ATTR_NAME_SLOT", which sorts before "ATTR_NAME_SLOTS".
    store.SetAttribute(Attribute("ATTR_NAME_SLO", "y"));
    EXPECT_EQ(Names(store), (std::vector<std::string>{Ctrl::ATTR_NAME_CABINET, "ATTR_NAME_SLO",
                                                      Ctrl::ATTR_NAME_SLOT, "ATTR_NAME_SLOTS"}));
    store.ClearAttributes();
    EXPECT_EQ(store.Begin(), store.End());
}

TEST(AttributeSource, AbsentNamesReadEmptyAndChangeNothing) {
    AttributeSource store;
    store.SetAttribute(Attribute(Ctrl::ATTR_NAME_SLOT, "1"));
    const std::string absent = Ctrl::ATTR_NAME_CABINET;
    EXPECT_FALSE(store.HasAttribute(absent));
    EXPECT_EQ(store.GetAttribute(absent), "");
    EXPECT_EQ(store.GetAttributeValue(absent).ToString(), "");
    // GetAttribute gives "" for an absent name, yet HasAttributeValue with "" is false. Only
    // HasAttribute or HasAttributeValue can tell absence from empty text.
    EXPECT_FALSE(store.HasAttributeValue(absent, ""));
    // Removing an absent name reports false and creates no entry.
    EXPECT_FALSE(store.RemoveAttribute(absent));
    EXPECT_FALSE(store.HasAttribute(absent));
    EXPECT_EQ(Names(store), std::vector<std::string>{Ctrl::ATTR_NAME_SLOT});

    // A present attribute with an empty text is present.
    store.SetAttribute(Attribute(absent, ""));
    EXPECT_TRUE(store.HasAttributeValue(absent, ""));
    EXPECT_TRUE(store.RemoveAttribute(absent));
    EXPECT_FALSE(store.HasAttribute(absent));
}

TEST(AttributeSource, CopiesAndSelfAssignment) {
    AttributeSource store;
    store.SetAttribute(Attribute(Ctrl::ATTR_NAME_SLOT, "1"));
    store.SetAttribute(Attribute(Ctrl::ATTR_NAME_CABINET, "7"));
    AttributeSource& alias = store;
    // Self-assignment through a reference keeps both entries.
    store = alias;
    EXPECT_EQ(store.GetAttribute(Ctrl::ATTR_NAME_SLOT), "1");
    EXPECT_EQ(store.AttributeCount(), 2u);

    AttributeSource copy(store);
    // Changing the copy leaves the source as it was.
    copy.SetAttribute(Attribute(Ctrl::ATTR_NAME_SLOT, "9"));
    EXPECT_EQ(store.GetAttribute(Ctrl::ATTR_NAME_SLOT), "1");
    EXPECT_EQ(copy.GetAttribute(Ctrl::ATTR_NAME_SLOT), "9");
}

// A moved store keeps its entries in order and finds them by name; the store
// moved from is empty and takes new entries.
TEST(AttributeSource, MovesLeaveAnEmptyUsableStore) {
    AttributeSource store;
    store.SetAttribute(Attribute(Ctrl::ATTR_NAME_SLOT, "1"));
    store.SetAttribute(Attribute(Ctrl::ATTR_NAME_CABINET, "7"));
    const std::vector<std::string> names = Names(store);

    AttributeSource moved(std::move(store));
    EXPECT_EQ(Names(moved), names);
    EXPECT_EQ(moved.GetAttribute(Ctrl::ATTR_NAME_SLOT), "1");
    // The store moved from holds nothing, finds nothing and still accepts a new entry.
    EXPECT_EQ(store.AttributeCount(), 0u);
    EXPECT_EQ(store.Begin(), store.End());
    EXPECT_FALSE(store.HasAttribute(Ctrl::ATTR_NAME_SLOT));
    store.SetAttribute(Attribute(Ctrl::ATTR_NAME_SLOT, "2"));
    EXPECT_EQ(store.GetAttribute(Ctrl::ATTR_NAME_SLOT), "2");

    // Assignment drops what the target held.
    store = std::move(moved);
    EXPECT_EQ(Names(store), names);
    EXPECT_EQ(store.GetAttribute(Ctrl::ATTR_NAME_SLOT), "1");
    EXPECT_EQ(moved.AttributeCount(), 0u);
    moved.SetAttribute(Attribute(Ctrl::ATTR_NAME_CABINET, "3"));
    EXPECT_EQ(moved.GetAttribute(Ctrl::ATTR_NAME_CABINET), "3");
    EXPECT_FALSE(moved.HasAttribute(Ctrl::ATTR_NAME_SLOT));

    AttributeSource& alias = store;
    // Move-assigning a store to itself through a reference keeps its entries.
    store = std::move(alias);
    EXPECT_EQ(Names(store), names);
    EXPECT_EQ(store.GetAttribute(Ctrl::ATTR_NAME_CABINET), "7");

    // A result moved keeps its outcome.
    OperationReturn failed(Q::ATTR_VALUE_STATUS_DEVICE_DELETED);
    // The moved result keeps its failing status.
    OperationReturn taken(std::move(failed));
    EXPECT_FALSE(taken.IsSuccess());
    EXPECT_EQ(taken.GetAttribute(Q::ATTR_NAME_STATUS), Q::ATTR_VALUE_STATUS_DEVICE_DELETED);
}

// An attribute handed over replaces the one of its name in place and takes
// its sorted place otherwise, as a copied one does.
TEST(AttributeSource, MovedAttributesReplaceOrTakeTheirPlace) {
    AttributeSource store;
    store.SetAttribute(Attribute("B", "old"));
    Attribute replacement("B", AttributeValue(std::string("new")));
    store.SetAttribute(std::move(replacement));
    Attribute first("A", AttributeValue(5));
    store.SetAttribute(std::move(first));
    // A null char pointer is stored as an entry whose value is empty, and FindAttribute still
    // returns a pointer to it.
    store.SetAttribute(Attribute("C", AttributeValue(static_cast<const char*>(nullptr))));
    EXPECT_EQ(Names(store), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(store.GetAttribute("B"), "new");
    EXPECT_EQ(store.GetAttributeValue("A"), AttributeValue(5));
    EXPECT_TRUE(store.FindAttribute("C")->IsEmpty());
    // A store's own entry handed back to it stays as it was.
    Core::AttributeSubscriber& subscriber = store;
    const Attribute& own = *store.Begin();
    // The const_cast hands the store's own first entry, "A", back to it as an rvalue through the
    // subscriber interface. The expectations below require that entry to survive unchanged and the
    // count to stay 3.
    subscriber.SetAttribute(std::move(const_cast<Attribute&>(own)));
    EXPECT_EQ(store.GetAttributeValue("A"), AttributeValue(5));
    EXPECT_EQ(store.AttributeCount(), 3u);
}

// A store of many names set, replaced and removed in a scrambled order reads
// and iterates like an ordered map of the same operations; its copy and an
// assignment over a fuller store are independent of the source.
TEST(AttributeSource, ManyNamesStayInOrderThroughReplaceAndRemove) {
    AttributeSource store;
    std::map<std::string, std::string> model;
    // Names of one prefix and of lengths that differ by a character, so that
    // the byte order (not length) decides.
    std::vector<std::string> names;
    // Since 37 and 60 share no factor, (i * 37) % 60 takes each value 0 to 59 once, so all 60
    // names differ. For example, i = 1 gives "ATTR_NAME_A37".
    for (int i = 0; i < 60; ++i) {
        names.push_back("ATTR_NAME_" + std::string(static_cast<std::size_t>(i % 7), 'A') +
                        std::to_string((i * 37) % 60));
    }
    // Names of one length that end alike and differ only at the front: a
    // look-up must not take one for another. Short names and the empty one too.
    for (char front = 'P'; front < 'X'; ++front) {
        names.push_back(std::string(1, front) + "_ENDS_THE_SAME_WAY");
    }
    for (const char* shortName : {"", "A", "AB", "ABCDEFG", "BBCDEFG"}) {
        names.push_back(shortName);
    }
    for (std::size_t step = 0; step < 400; ++step) {
        // With 73 names the index jumps around; step 8 gives (184 + 1) % 73 = 39. Every fifth step
        // removes instead of sets, and RemoveAttribute's result must match whether the map erased
        // an entry.
        const std::string& name = names[(step * 23 + step / 7) % names.size()];
        if (step % 5 == 3) {
            EXPECT_EQ(store.RemoveAttribute(name), model.erase(name) == 1) << name;
        } else {
            const std::string text = std::to_string(step);
            store.SetAttribute(Attribute(name, text));
            model[name] = text;
        }
    }
    // Compares the full sequence of name and text pairs with the map's order. std::map orders
    // strings by character comparison, the byte order the store must keep.
    auto expectLike = [](const AttributeSource& actual,
                         const std::map<std::string, std::string>& expected) {
        std::vector<std::pair<std::string, std::string>> seen;
        for (const Attribute& attribute : actual) {
            seen.emplace_back(attribute.first, attribute.second.ToString());
        }
        EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>(expected.begin(),
                                                                          expected.end())));
        EXPECT_EQ(actual.AttributeCount(), expected.size());
    };
    expectLike(store, model);
    // Every name is checked, present or not, through each look-up call.
    for (const std::string& name : names) {
        const auto it = model.find(name);
        EXPECT_EQ(store.HasAttribute(name), it != model.end()) << name;
        EXPECT_EQ(store.GetAttribute(name), it == model.end() ? "" : it->second) << name;
        const AttributeValue* value = store.FindAttribute(name);
        EXPECT_EQ(value != nullptr, it != model.end()) << name;
        if (value != nullptr) {
            EXPECT_TRUE(store.HasAttributeValue(name, it->second)) << name;
        }
    }

    AttributeSource copy(store);
    AttributeSource assigned;
    assigned.SetAttribute(Attribute("ATTR_NAME_ONLY_IN_TARGET", "x"));
    // The assignment goes over a store that holds a name the source lacks, so that name must
    // disappear.
    assigned = store;
    // The reference into model stays valid because model is not changed after this point.
    const std::string& first = model.begin()->first;
    store.RemoveAttribute(first);
    store.SetAttribute(Attribute("ATTR_NAME_0", "new"));
    expectLike(copy, model);
    expectLike(assigned, model);
    // Changing the copy must not reach the assigned store.
    copy.SetAttribute(Attribute(first, "changed"));
    EXPECT_EQ(assigned.GetAttribute(first), model.begin()->second);
    EXPECT_FALSE(store.HasAttribute(first));
    EXPECT_EQ(store.GetAttribute("ATTR_NAME_0"), "new");
}

// Texts compare without regard to how they were given; other kinds compare
// by their rendering.
TEST(AttributeSource, ValueTextsCompareByRendering) {
    AttributeSource store;
    store.SetAttribute(Attribute(Ctrl::ATTR_NAME_SLOT, AttributeValue(12)));
    store.SetAttribute(Attribute(Ctrl::ATTR_NAME_CABINET, AttributeValue("12")));
    for (const char* name : {Ctrl::ATTR_NAME_SLOT, Ctrl::ATTR_NAME_CABINET}) {
        // Both the int 12 and the text "12" match "12" but not "1" or "120", so the whole rendered
        // text must match.
        EXPECT_TRUE(store.HasAttributeValue(name, "12")) << name;
        EXPECT_FALSE(store.HasAttributeValue(name, "1")) << name;
        EXPECT_FALSE(store.HasAttributeValue(name, "120")) << name;
        EXPECT_TRUE(store.FindAttribute(name)->HasSameText(AttributeValue(12))) << name;
        EXPECT_TRUE(store.FindAttribute(name)->HasSameText(AttributeValue("12"))) << name;
        EXPECT_FALSE(store.FindAttribute(name)->HasSameText(AttributeValue(13))) << name;
    }
}

// Counts what reaches the virtual SetAttribute.
class CountingStore : public AttributeSource {
public:
    // Each override records the name it receives and then forwards to the base store.
    void SetAttribute(const Attribute& attribute) override {
        seen.push_back(attribute.first);
        AttributeSource::SetAttribute(attribute);
    }
    void SetAttribute(Attribute&& attribute) override {
        seen.push_back(attribute.first);
        AttributeSource::SetAttribute(std::move(attribute));
    }
    std::vector<std::string> seen;
};

TEST(AttributeSource, SetAttributesGoesThroughTheVirtualSetter) {
    AttributeSource from;
    from.SetAttribute(Attribute(Ctrl::ATTR_NAME_SLOT, "2"));
    from.SetAttribute(Attribute(Ctrl::ATTR_NAME_CABINET, "7"));

    CountingStore to;
    // The qualified calls go straight to the base setter, so seen stays empty until SetAttributes
    // runs.
    to.AttributeSource::SetAttribute(Attribute(Ctrl::ATTR_NAME_SLOT, "1"));
    to.AttributeSource::SetAttribute(Attribute(Q::ATTR_NAME_UNIQUE_ID, "U"));
    to.SetAttributes(from);
    // SetAttributes passes entries in the source's name order. It replaces SLOT and keeps
    // UNIQUE_ID, which the source lacks.
    EXPECT_EQ(to.seen, (std::vector<std::string>{Ctrl::ATTR_NAME_CABINET, Ctrl::ATTR_NAME_SLOT}));
    EXPECT_EQ(to.GetAttribute(Ctrl::ATTR_NAME_SLOT), "2");
    EXPECT_EQ(to.GetAttribute(Q::ATTR_NAME_UNIQUE_ID), "U");

    // A store given its own attributes keeps them.
    to.SetAttributes(to);
    // A store given itself to copy keeps all three entries.
    EXPECT_EQ(to.AttributeCount(), 3u);
    EXPECT_EQ(to.GetAttribute(Ctrl::ATTR_NAME_SLOT), "2");
}

// Look-ups only read, so threads may share a store that nobody changes: with
// a look-up that remembered its last name, these readers would overwrite
// each other's memory of it.
TEST(AttributeSource, ConcurrentReaders) {
    AttributeSource store;
    const std::vector<std::string> names = {Ctrl::ATTR_NAME_SLOT, Ctrl::ATTR_NAME_CABINET,
                                            Q::ATTR_NAME_UNIQUE_ID, Q::ATTR_NAME_STATUS};
    for (std::size_t i = 0; i < names.size(); ++i) {
        store.SetAttribute(Attribute(names[i], AttributeValue(static_cast<int>(i))));
    }
    const AttributeSource& shared = store;
    // Each thread counts only into its own element, so no counter is written by two threads.
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            for (int n = 0; n < 5000; ++n) {
                const std::size_t i = static_cast<std::size_t>(n + t) % names.size();
                // The look-up of an absent name is mixed in with those of present names, and each
                // thread starts at a different name.
                if (shared.GetAttribute(names[i]) != std::to_string(i) ||
                    shared.HasAttribute("ATTR_NAME_ABSENT")) {
                    ++wrong[t];
                }
            }
        });
    }
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(FilterReturn, ReasonsAndAvailability) {
    Core::FilterReturn result;
    // A new result is available and holds no attributes.
    EXPECT_TRUE(result.IsAvailable());
    EXPECT_EQ(result.AttributeCount(), 0u);

    result.SetUnavailableReasonComment("Controller is in HBA mode");
    EXPECT_TRUE(result.IsAvailable()) << "a comment alone refuses nothing";

    result.SetUnavailableReason(Q::ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_IN_HBA_MODE);
    // The second reason replaces the first, and the comment is kept beside it.
    result.SetUnavailableReason(Q::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
    EXPECT_FALSE(result.IsAvailable());
    EXPECT_EQ(result.GetAttribute(Q::ATTR_NAME_UNAVAILABLE_REASON),
              Q::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
    EXPECT_EQ(result.GetAttribute(Q::ATTR_NAME_UNAVAILABLE_REASON_COMMENT),
              "Controller is in HBA mode");

    // A copy keeps the unavailable state.
    Core::FilterReturn copy(result);
    EXPECT_FALSE(copy.IsAvailable());
}

} // namespace
