/*
 * Checks with GoogleTest how Core::AttributeValue renders, compares and reads back what it holds:
 * integers of each width, doubles, texts, pointers, lists and maps. Each test builds values, then
 * asserts on ToString, IsText, TextView, equality and To<T>. The tests expect a read of a type
 * other than the held one to yield zero or null. Lists come from ListOf, which keeps element
 * order. The last test compares Common::list values of the local Outcome type held in Common::Any,
 * with Outcome joined to list matching through a ListElementMatch specialization.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "projects/QUORMOD/core/attributevalue.h"

namespace {

// Stands in for an operation result: only its outcome takes part in the
// comparison of result lists.
struct Outcome {
    // Only ok is read by IsSuccess; detail differs between lists in the tests to show it plays no
    // part in comparison.
    bool ok;
    std::string detail;
    bool IsSuccess() const { return ok; }
};

} // namespace

// Reuses the element matching of Core::OperationReturn for Outcome. It sits at global scope
// because an explicit specialization of a Common template must be declared in an enclosing
// namespace, which the anonymous namespace is not.
template <>
struct Common::ListElementMatch<Outcome> : Common::ListElementMatch<Core::OperationReturn> {};

namespace {

using Core::AttributeValue;

// Pushes the values in brace order, so list order in the tests follows the source; an empty
// initializer gives an empty List.
AttributeValue::List ListOf(std::initializer_list<AttributeValue> values) {
    AttributeValue::List list;
    for (const auto& v : values) {
        list.PushBack(v);
    }
    return list;
}

// Each case checks both ToString and IsText against one text. Integers render in full decimal, up
// to the largest 64-bit unsigned value. INT_MIN is written -2147483647 - 1 because the literal
// 2147483648 does not fit int and would give a long. The double 3.14 renders with six decimals as
// 3.140000.
TEST(AttributeValue, DecimalTexts) {
    const struct {
        AttributeValue value;
        const char* text;
    } cases[] = {
        {AttributeValue(0ull), "0"},
        {AttributeValue(18446744073709551615ull), "18446744073709551615"},
        {AttributeValue(-1), "-1"},
        {AttributeValue(-2147483647 - 1), "-2147483648"},
        {AttributeValue(static_cast<unsigned char>(255)), "255"},
        {AttributeValue(static_cast<unsigned short>(65535)), "65535"},
        {AttributeValue(4294967295u), "4294967295"},
        {AttributeValue(3.14), "3.140000"},
        {AttributeValue(std::uint64_t{42}), "42"},
        {AttributeValue("abc"), "abc"},
        {AttributeValue(std::string("def")), "def"},
        {AttributeValue(), ""},
        {AttributeValue(static_cast<const char*>(nullptr)), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.ToString(), c.text);
        EXPECT_TRUE(c.value.IsText(c.text));
    }
    // A null pointer never matches, and a prefix such as "ab" of "abc" does not count as the text.
    EXPECT_FALSE(AttributeValue("abc").IsText(nullptr));
    EXPECT_FALSE(AttributeValue("abc").IsText("ab"));
    // Appending a value to a std::string uses its rendering, as message building does.
    EXPECT_EQ(std::string("Performing Operation: ") + AttributeValue("OPERATION_X"),
              "Performing Operation: OPERATION_X");
}

// Separates the two empty forms. A default value holds the empty text and equals
// AttributeValue(""). A null C string gives a value that IsEmpty and compares unequal to
// everything, itself included.
TEST(AttributeValue, DefaultAndNullValues) {
    AttributeValue defaulted;
    AttributeValue null(static_cast<const char*>(nullptr));
    EXPECT_FALSE(defaulted.IsEmpty());
    EXPECT_TRUE(null.IsEmpty());
    EXPECT_TRUE(defaulted == AttributeValue());
    EXPECT_TRUE(defaulted == AttributeValue(""));
    EXPECT_FALSE(null == null);
    EXPECT_TRUE(null != null);
    EXPECT_FALSE(null == AttributeValue());
}

// The C-string constructor keeps its own copy, so writing 'x' into the buffer afterwards leaves
// "abc", equal to a value made from std::string.
TEST(AttributeValue, TextsFromCStringsAreCopies) {
    char buffer[] = "abc";
    AttributeValue fromCString(buffer);
    buffer[0] = 'x';
    EXPECT_EQ(fromCString.ToString(), "abc");
    EXPECT_TRUE(fromCString == AttributeValue(std::string("abc")));

    // An Any given the same text as a C string holds the pointer instead.
    Common::Any pointer;
    pointer = "abc";
    EXPECT_FALSE(pointer == fromCString.GetAny());
}

// Equality needs the exact held type: int 5 and unsigned 5 differ, as do unsigned 5 and the text
// "5".
TEST(AttributeValue, NoComparisonOrReadAcrossTypes) {
    EXPECT_FALSE(AttributeValue(5) == AttributeValue(5u));
    EXPECT_FALSE(AttributeValue(5u) == AttributeValue("5"));
    EXPECT_TRUE(AttributeValue(5u) == AttributeValue(5u));
    // Doubles compare as doubles do with ==, so 0.0 equals -0.0 and NaN is unequal to itself.
    EXPECT_TRUE(AttributeValue(0.0) == AttributeValue(-0.0));
    const AttributeValue nan(std::nan(""));
    EXPECT_FALSE(nan == nan);

    EXPECT_EQ(AttributeValue(static_cast<unsigned short>(5)).To<unsigned short>(), 5);
    // Reads do not convert: unsigned int read as unsigned short gives 0, the reverse gives 0u, and
    // a text read as int gives 0.
    EXPECT_EQ(AttributeValue(5u).To<unsigned short>(), 0);
    EXPECT_EQ(AttributeValue(static_cast<unsigned short>(5)).To<unsigned int>(), 0u);
    EXPECT_EQ(AttributeValue("5").To<int>(), 0);
    EXPECT_EQ(AttributeValue(std::uint64_t{9}).To<std::uint64_t>(), 9u);
    EXPECT_EQ(AttributeValue(9ull).To<std::uint64_t>(), 9u);
    // A null text value read as a pointer gives nullptr, and a non-list value reads as an empty
    // list.
    EXPECT_EQ(AttributeValue(static_cast<const char*>(nullptr)).To<BmicCommand*>(), nullptr);
    EXPECT_TRUE(AttributeValue(5).ToList().empty());
}

// Addresses are built from integers and never dereferenced by the test. Each renders in decimal,
// so 0x1000 shows as 4096. To<T*> gives the pointer back only for the pointer type it was built
// with.
TEST(AttributeValue, PointersRenderAsDecimalAddresses) {
    auto* command = reinterpret_cast<BmicCommand*>(std::uintptr_t{0x1000});
    auto* request = reinterpret_cast<Interface::SysMod::Command::SCSIRequest*>(std::uintptr_t{8});
    AttributeValue a(command);
    AttributeValue b(command);
    EXPECT_EQ(a.ToString(), "4096");
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.To<BmicCommand*>(), command);
    EXPECT_EQ(a.To<ScsiCommand*>(), nullptr);
    // A pointer of another kind reads as the null pointer.
    EXPECT_EQ(a.To<Interface::SysMod::Command::BMICRequest*>(), nullptr);

    AttributeValue r(request);
    EXPECT_EQ(r.ToString(), "8");
    EXPECT_EQ(r.To<Interface::SysMod::Command::SCSIRequest*>(), request);
    auto* ata = reinterpret_cast<Interface::SysMod::Command::ATARequest*>(std::uintptr_t{16});
    EXPECT_EQ(AttributeValue(ata).To<Interface::SysMod::Command::ATARequest*>(), ata);
    EXPECT_FALSE(AttributeValue(ata) == r);
}

// Lists render as one blank between neighbouring elements and nothing for the elements here, so
// three elements give two blanks and one or none give the empty text.
TEST(AttributeValue, ListsRenderAsBlanksAndCompareByContainment) {
    EXPECT_EQ(AttributeValue(ListOf({"a", "b", "c"})).ToString(), "  ");
    EXPECT_EQ(AttributeValue(ListOf({"a"})).ToString(), "");
    EXPECT_EQ(AttributeValue(AttributeValue::List()).ToString(), "");

    const AttributeValue aab(ListOf({"a", "a", "b"}));
    const AttributeValue abb(ListOf({"a", "b", "b"}));
    const AttributeValue ab(ListOf({"a", "b"}));
    const AttributeValue ba(ListOf({"b", "a"}));
    const AttributeValue abc(ListOf({"a", "b", "c"}));
    // Equality ignores order and repeats: aab equals abb and ab equals ba. The lists ab and abc
    // differ in length and compare unequal.
    EXPECT_TRUE(aab == abb);
    EXPECT_TRUE(ab == ba);
    EXPECT_FALSE(ab == abc);
    EXPECT_FALSE(ListOf({1}).size() == 0);
    // Element types count: a list of int 1 differs from a list of unsigned 1.
    EXPECT_FALSE(AttributeValue(ListOf({1})) == AttributeValue(ListOf({1u})));

    // A null C-string element never equals anything, so the list holding it is unequal to itself.
    const AttributeValue holdsEmpty(ListOf({"a", static_cast<const char*>(nullptr)}));
    EXPECT_FALSE(holdsEmpty == holdsEmpty);

    // Reading the list gives a copy.
    AttributeValue::List read = abc.ToList();
    // ASSERT stops the test before Begin() is dereferenced on a shorter list.
    ASSERT_EQ(read.size(), 3u);
    read.Begin()->operator=(AttributeValue("z"));
    EXPECT_EQ(abc.ToList().Begin()->ToString(), "a");
}

// Maps are filled in opposite orders to show that comparison goes by key, not insertion order.
TEST(AttributeValue, MapsRenderEmptyAndCompareByEntries) {
    AttributeValue::Map first;
    first["A"] = AttributeValue(1);
    first["B"] = AttributeValue("x");
    AttributeValue::Map second;
    second["B"] = AttributeValue("x");
    second["A"] = AttributeValue(1);

    EXPECT_EQ(AttributeValue(first).ToString(), "");
    EXPECT_TRUE(AttributeValue(first) == AttributeValue(second));
    // Changing A to unsigned 1, or adding key C, makes the maps unequal.
    second["A"] = AttributeValue(1u);
    EXPECT_FALSE(AttributeValue(first) == AttributeValue(second));
    second["C"] = AttributeValue(1);
    EXPECT_FALSE(AttributeValue(first) == AttributeValue(second));
    EXPECT_EQ(AttributeValue(first).To<AttributeValue::Map>().size(), 2u);
}

// Reassigning a after copying leaves b's one-element list intact, and self-assignment keeps it
// too.
TEST(AttributeValue, CopiesAreIndependent) {
    AttributeValue a(ListOf({"x"}));
    AttributeValue b(a);
    a = AttributeValue(3);
    EXPECT_EQ(b.ToList().size(), 1u);
    EXPECT_EQ(a.ToString(), "3");
    b = b;
    EXPECT_EQ(b.ToList().size(), 1u);
}

// A moved-from value is empty (not the empty text) and takes a new value;
// the value moved keeps its type.
TEST(AttributeValue, MovesLeaveTheSourceEmpty) {
    AttributeValue a(7u);
    AttributeValue b(std::move(a));
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(a.ToString(), "");
    // The moved-from value is empty and also renders as "", so HasEmptyText holds.
    EXPECT_TRUE(a.HasEmptyText());
    EXPECT_EQ(b.To<unsigned int>(), 7u);
    EXPECT_EQ(b.To<int>(), 0);

    a = std::move(b);
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(a.To<unsigned int>(), 7u);
    b = AttributeValue("x");
    EXPECT_TRUE(b.HasText("x"));

    // Moving a value onto itself through an alias must leave 7u readable.
    AttributeValue& alias = a;
    a = std::move(alias);
    EXPECT_EQ(a.To<unsigned int>(), 7u);

    // The text is long enough to exceed usual short-string storage, so the move of a heap-held
    // std::string is exercised.
    std::string text("a text longer than any short-string buffer");
    const AttributeValue fromTemporary(std::move(text));
    EXPECT_EQ(fromTemporary, AttributeValue("a text longer than any short-string buffer"));
}

// The text as a view: the held text itself, or the rendering of any other
// type; empty only when the value renders as the empty text.
TEST(AttributeValue, TextViewAndEmptyText) {
    const struct {
        AttributeValue value;
        const char* text;
    } cases[] = {
        {AttributeValue("abc"), "abc"},
        {AttributeValue(""), ""},
        {AttributeValue(), ""},
        {AttributeValue(static_cast<const char*>(nullptr)), ""},
        {AttributeValue(12), "12"},
        {AttributeValue(ListOf({"x", "y"})), " "},
        {AttributeValue(AttributeValue::Map()), ""},
    };
    for (const auto& c : cases) {
        std::string rendered;
        // Streaming c.text labels a failure with its case.
        EXPECT_EQ(c.value.TextView(rendered), c.text) << c.text;
        EXPECT_EQ(c.value.HasEmptyText(), std::string(c.text).empty()) << c.text;
    }
    const AttributeValue held("held");
    std::string rendered;
    // For a held text, the view points at the held std::string's own characters, and rendered
    // stays empty.
    EXPECT_EQ(held.TextView(rendered).data(), held.GetAny().Get<std::string>()->data());
    EXPECT_TRUE(rendered.empty());
}

} // namespace

namespace {

// Builds the list in brace order, like ListOf.
Common::list<Outcome> Outcomes(std::initializer_list<Outcome> items) {
    Common::list<Outcome> list;
    for (const auto& o : items) {
        list.PushBack(o);
    }
    return list;
}

// Result lists in Common::Any compare by IsSuccess alone, so detail texts are ignored. Order does
// not matter, since okFail equals failOk, but the three-element list differs from the two-element
// one.
TEST(AttributeValue, ResultListsCompareByOutcomeOnly) {
    const Common::Any okFail(Outcomes({{true, "a"}, {false, "b"}}));
    const Common::Any failOk(Outcomes({{false, "x"}, {true, "y"}}));
    const Common::Any okOk(Outcomes({{true, "a"}, {true, "b"}}));
    const Common::Any three(Outcomes({{true, ""}, {true, ""}, {false, ""}}));
    EXPECT_TRUE(okFail == failOk);
    // Containment in one direction: every left outcome has a match on the
    // right, not the other way round.
    EXPECT_FALSE(okFail == okOk);
    EXPECT_TRUE(okOk == okFail);
    EXPECT_FALSE(okFail == three);
    // A three-element list in an Any renders as two blanks, like AttributeValue lists.
    EXPECT_EQ(three.ToString(), "  ");
}

} // namespace
