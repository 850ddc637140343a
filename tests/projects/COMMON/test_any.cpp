/*
 * Checks Common::Any, a box that holds one value of any type: how it prints each type, equality
 * that needs the very same held type, C strings held by address, and how copies clone the holder
 * while moves hand it over. Each test builds Anys directly and reads them back through ToString,
 * ==, Get<T>, Holder and IsEmpty.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "projects/COMMON/any.h"

namespace {

TEST(Any, DecimalTextOfEachNumberType) {
    // Integers print in plain decimal across their full range, from zero up to the largest
    // unsigned 64-bit value and the 8-, 16- and 32-bit unsigned maxima.
    EXPECT_EQ(Common::Any(0ull).ToString(), "0");
    EXPECT_EQ(Common::Any(18446744073709551615ull).ToString(), "18446744073709551615");
    EXPECT_EQ(Common::Any(-1).ToString(), "-1");
    EXPECT_EQ(Common::Any(static_cast<unsigned char>(255)).ToString(), "255");
    EXPECT_EQ(Common::Any(static_cast<unsigned short>(65535)).ToString(), "65535");
    EXPECT_EQ(Common::Any(4294967295u).ToString(), "4294967295");
    // A double prints with six decimals, so 3.14 reads "3.140000", and an empty Any reads as an
    // empty text.
    EXPECT_EQ(Common::Any(3.14).ToString(), "3.140000");
    EXPECT_EQ(Common::Any(std::string("text")).ToString(), "text");
    EXPECT_EQ(Common::Any().ToString(), "");
    // A 64-bit fixed-width number renders the same in both builds.
    EXPECT_EQ(Common::Any(std::uint64_t{12345678901234ull}).ToString(), "12345678901234");
}

TEST(Any, EqualityNeedsTheSameTypeAndAHolder) {
    Common::Any empty;
    // An empty Any equals nothing, not even itself, so != on the same empty object is true.
    EXPECT_FALSE(empty == empty);
    EXPECT_FALSE(empty == Common::Any());
    EXPECT_TRUE(empty != empty);

    EXPECT_TRUE(Common::Any(5) == Common::Any(5));
    EXPECT_FALSE(Common::Any(5) == Common::Any(6));
    // Alike in text, different in type.
    EXPECT_FALSE(Common::Any(5) == Common::Any(5u));
    EXPECT_FALSE(Common::Any(5u) == Common::Any(std::string("5")));
    // unsigned short and unsigned int stay distinct held types even when both hold 5.
    EXPECT_FALSE(Common::Any(static_cast<unsigned short>(5)) == Common::Any(5u));

    // Comparison follows the held type's own ==, so 0.0 equals -0.0 and a NaN is unequal to
    // itself.
    EXPECT_TRUE(Common::Any(0.0) == Common::Any(-0.0));
    const Common::Any nan(std::nan(""));
    EXPECT_FALSE(nan == nan);

    // The test expects a std::uint64_t and an unsigned long long literal to be held as one type.
    EXPECT_TRUE(Common::Any(std::uint64_t{7}) == Common::Any(7ull));
}

TEST(Any, CStringsAreHeldAsPointers) {
    // Two static arrays with the same contents: the characters match but the addresses differ.
    static const char text[] = "abc";
    static const char sameText[] = "abc";
    Common::Any a;
    a = text;
    Common::Any b;
    b = text;
    Common::Any c;
    c = sameText;
    EXPECT_EQ(a.ToString(), "abc");
    // C strings compare by address. a and b hold the same pointer, c holds another, and a
    // std::string is a different type altogether.
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c); // the same characters elsewhere in memory
    EXPECT_FALSE(a == Common::Any(std::string("abc")));

    Common::Any null;
    // A null C string still fills the Any, and it reads back as an empty text.
    null = static_cast<const char*>(nullptr);
    EXPECT_FALSE(null.IsEmpty());
    EXPECT_EQ(null.ToString(), "");

    Common::Any s;
    s = std::string("abc");
    EXPECT_TRUE(s == Common::Any(std::string("abc")));
}

TEST(Any, CopiesCloneTheHolder) {
    Common::Any a(std::string("one"));
    Common::Any b(a);
    // The copy owns a separate holder yet compares equal, and reassigning a afterwards leaves b's
    // value untouched.
    EXPECT_NE(a.Holder(), b.Holder());
    EXPECT_TRUE(a == b);
    a = Common::Any(2);
    EXPECT_EQ(b.ToString(), "one");
    EXPECT_EQ(a.ToString(), "2");
    ASSERT_NE(a.Get<int>(), nullptr);
    EXPECT_EQ(*a.Get<int>(), 2);
    // Get<T> returns null unless T is exactly the held type, here int rather than unsigned int.
    EXPECT_EQ(a.Get<unsigned int>(), nullptr);
    b = Common::Any();
    EXPECT_TRUE(b.IsEmpty());
}

// A move hands the one holder over: the source is left empty, still usable,
// and no two Anys ever own the same holder.
TEST(Any, MovesHandTheHolderOver) {
    Common::Any a(std::string("one"));
    // held records the holder's address, to prove the move hands over this same object rather than
    // a clone.
    const Common::Any::ValueInterface* held = a.Holder();
    Common::Any b(std::move(a));
    EXPECT_EQ(b.Holder(), held);
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(a.ToString(), "");
    EXPECT_EQ(a.Get<std::string>(), nullptr);

    a = std::move(b);
    EXPECT_EQ(a.Holder(), held);
    EXPECT_TRUE(b.IsEmpty());
    b = std::string("again");
    EXPECT_EQ(b.ToString(), "again");

    Common::Any& alias = a;
    // A self-move through a reference keeps both the holder and its value.
    a = std::move(alias);
    EXPECT_EQ(a.Holder(), held);
    EXPECT_EQ(a.ToString(), "one");

    // A moved-in text is held as a text, as a copied one is.
    std::string text("moved text that is longer than a short-string buffer");
    const Common::Any fromTemporary(std::move(text));
    ASSERT_NE(fromTemporary.Get<std::string>(), nullptr);
    EXPECT_EQ(*fromTemporary.Get<std::string>(),
              "moved text that is longer than a short-string buffer");
}

} // namespace
