/*
 * Exercises four Common containers: list, whose positions survive the erasure of other nodes and
 * which moves temporaries in; map, ordered by the key's <, with a look-up cache that erase,
 * insert, copy and failed key copies must keep consistent; shared_ptr, with a shared count,
 * copying across threads and deletion through a base; and copy_ptr, which deep-copies either a
 * typed object or a raw byte block. The Items and Keys helpers flatten a container into a vector
 * so that whole contents compare in one check.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "projects/COMMON/copyptr.h"
#include "projects/COMMON/list.h"
#include "projects/COMMON/map.h"
#include "projects/COMMON/sharedptr.h"

namespace {

// Copies the list through its Begin/End iterators into a vector, so both order and contents
// compare at once.
template <class T> std::vector<T> Items(const Common::list<T>& l) {
    return std::vector<T>(l.Begin(), l.End());
}

// Range-for visits entries in iteration order. Only the keys are kept, so tests compare ordering.
std::vector<std::string> Keys(const Common::map<std::string, int>& m) {
    std::vector<std::string> keys;
    for (const auto& entry : m) {
        keys.push_back(entry.first);
    }
    return keys;
}

// ---- list --------------------------------------------------------------------

TEST(List, InsertEraseAndStablePositions) {
    Common::list<int> l;
    EXPECT_EQ(l.size(), 0u);
    EXPECT_TRUE(l.Begin() == l.End());

    // PushBack returns a position to the new node, which is used later as an insert anchor.
    // push_back is the other spelling being tested.
    auto two = l.PushBack(2);
    l.push_back(4);
    l.Insert(l.Begin(), 1);
    // Insert places the value before the given position and returns its position. std::next(two)
    // is the node holding 4, so 3 lands between 2 and 4.
    auto three = l.Insert(std::next(two), 3);
    EXPECT_EQ(Items(l), (std::vector<int>{1, 2, 3, 4}));

    // Removing other nodes leaves a position valid.
    auto after = l.erase(two);
    // erase returns the position after the removed node, and the separately held position three
    // still reads 3.
    EXPECT_EQ(*after, 3);
    EXPECT_EQ(*three, 3);
    EXPECT_EQ(Items(l), (std::vector<int>{1, 3, 4}));

    // The end position is not an element.
    EXPECT_TRUE(l.erase(l.End()) == l.End());
    EXPECT_EQ(l.size(), 3u);

    const int more[] = {7, 8};
    // InsertRange puts 7 and 8 before three in order, giving 1, 7, 8, 3, 4.
    l.InsertRange(three, more, more + 2);
    EXPECT_EQ(Items(l), (std::vector<int>{1, 7, 8, 3, 4}));

    l.clear();
    EXPECT_EQ(l.size(), 0u);
    // After clear the list is still usable for new elements.
    l.PushBack(5);
    EXPECT_EQ(Items(l), (std::vector<int>{5}));
}

// An element handed over as a temporary is moved into its node: a type that
// cannot be copied can still be listed.
TEST(List, InsertOfATemporaryMovesIt) {
    Common::list<std::unique_ptr<int>> owners;
    auto one = std::make_unique<int>(1);
    // raw records where the owned int lives, to show that the node holds that same object rather
    // than a copy.
    int* const raw = one.get();
    owners.PushBack(std::move(one));
    owners.Insert(owners.Begin(), std::make_unique<int>(0));
    owners.push_back(std::make_unique<int>(2));
    EXPECT_EQ(one, nullptr);
    ASSERT_EQ(owners.size(), 3u);
    auto it = owners.Begin();
    EXPECT_EQ(**it, 0);
    ++it;
    EXPECT_EQ(it->get(), raw);
    ++it;
    EXPECT_EQ(**it, 2);
}

TEST(List, CopiesAreIndependent) {
    Common::list<std::string> a;
    Common::list<std::string> empty;
    // Copying an empty list yields an empty list.
    Common::list<std::string> fromEmpty(empty);
    EXPECT_EQ(fromEmpty.size(), 0u);

    a.PushBack("x");
    a.PushBack("y");
    Common::list<std::string> b(a);
    b.PushBack("z");
    *b.Begin() = "changed";
    // a still reads x, y even though b gained an element and its first one changed, so the copy
    // made its own nodes.
    EXPECT_EQ(Items(a), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(Items(b), (std::vector<std::string>{"changed", "y", "z"}));

    a = b;
    EXPECT_EQ(Items(a), Items(b));
    // Self-assignment must keep all three elements.
    a = a;
    EXPECT_EQ(a.size(), 3u);
}

// ---- map ---------------------------------------------------------------------

TEST(Map, KeepsKeysInOrder) {
    Common::map<std::string, int> m;
    EXPECT_EQ(m.size(), 0u);
    // Find on an empty map returns End.
    EXPECT_TRUE(m.Find("A") == m.End());

    m.Insert(Common::pair<std::string, int>("B", 1));
    m.Insert(Common::pair<std::string, int>("A", 2));
    m.Insert(Common::pair<std::string, int>("C", 3));
    // Inserting B, A, C still iterates as A, B, C.
    EXPECT_EQ(Keys(m), (std::vector<std::string>{"A", "B", "C"}));

    // Insert of a present key replaces the entry at its place, and says true.
    auto result = m.Insert(Common::pair<std::string, int>("B", 10));
    EXPECT_TRUE(result.second);
    EXPECT_EQ(result.first->second, 10);
    EXPECT_EQ(Keys(m), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(m.Find("B")->second, 10);

    // A prefix sorts first; keys are case-sensitive.
    m.Insert(Common::pair<std::string, int>("ABCD", 4));
    m.Insert(Common::pair<std::string, int>("ABC", 5));
    m.Insert(Common::pair<std::string, int>("a", 6));
    // Keys follow std::string's <: "A" before "ABC" before "ABCD", and upper-case letters before
    // the lower-case "a".
    EXPECT_EQ(Keys(m), (std::vector<std::string>{"A", "ABC", "ABCD", "B", "C", "a"}));
    EXPECT_EQ(m.Find("a")->second, 6);
    EXPECT_EQ(m.Find("A")->second, 2);
}

// Re-inserting an entry read out of the same map: the old node is the
// argument itself, so it must not go before the copy is made.
TEST(Map, InsertOfAnEntryOfTheSameMap) {
    Common::map<std::string, int> m;
    m.Insert(Common::pair<std::string, int>("A", 1));
    m.Insert(Common::pair<std::string, int>("B", 2));
    m.Insert(Common::pair<std::string, int>("C", 3));
    // The argument refers to the map's own node for B, so the replacement must copy it first,
    // keeping key B, value 2 and a single entry.
    auto result = m.Insert(*m.Find("B"));
    EXPECT_TRUE(result.second);
    EXPECT_EQ(result.first->first, "B");
    EXPECT_EQ(result.first->second, 2);
    EXPECT_EQ(Keys(m), (std::vector<std::string>{"A", "B", "C"}));
    // After the re-insert, Find reaches the same position that Insert returned.
    EXPECT_TRUE(m.Find("B") == result.first);
}

TEST(Map, InsertOrUpdateKeepsTheNode) {
    Common::map<std::string, int> m;
    auto first = m.InsertOrUpdate(Common::pair<std::string, int>("K", 1));
    // InsertOrUpdate reports true only when it adds a node. The second call updates the value in
    // place, so both results point at one node and size stays 1.
    EXPECT_TRUE(first.second);
    auto second = m.InsertOrUpdate(Common::pair<std::string, int>("K", 2));
    EXPECT_FALSE(second.second);
    EXPECT_TRUE(first.first == second.first);
    EXPECT_EQ(first.first->second, 2);
    EXPECT_EQ(m.size(), 1u);

    m["L"] = 7; // indexing inserts a default value first
    EXPECT_EQ(m["L"], 7);
    // Reading a missing key through [] inserts it with int's default of 0, which is why size
    // becomes 3.
    EXPECT_EQ(m["M"], 0);
    EXPECT_EQ(m.size(), 3u);
}

TEST(Map, CacheFollowsEraseAndInsert) {
    Common::map<std::string, int> m;
    m.Insert(Common::pair<std::string, int>("X", 1));
    EXPECT_EQ(m.Find("X")->second, 1);
    // Erase returns how many entries it removed: 1 for a present key, 0 for one already gone or
    // never inserted.
    EXPECT_EQ(m.Erase("X"), 1u);
    EXPECT_TRUE(m.Find("X") == m.End());
    EXPECT_EQ(m.Erase("X"), 0u);
    EXPECT_EQ(m.Erase("never"), 0u);

    // A cached miss is replaced by the insertion of that key.
    EXPECT_TRUE(m.Find("Y") == m.End());
    m.Insert(Common::pair<std::string, int>("Y", 2));
    // A cached miss for Y must not be returned once Y has been inserted.
    ASSERT_TRUE(m.Find("Y") != m.End());
    EXPECT_EQ(m.Find("Y")->second, 2);

    // Same through InsertOrUpdate and indexing.
    EXPECT_TRUE(m.Find("Z") == m.End());
    m.InsertOrUpdate(Common::pair<std::string, int>("Z", 3));
    EXPECT_EQ(m.Find("Z")->second, 3);
    EXPECT_TRUE(m.Find("W") == m.End());
    m["W"] = 4;
    EXPECT_EQ(m.Find("W")->second, 4);

    // Replacing a cached entry through Insert leaves the cache on a live node.
    EXPECT_EQ(m.Find("Y")->second, 2);
    // Replacing Y while Find has it cached must leave Find reading the new value, 20.
    m.Insert(Common::pair<std::string, int>("Y", 20));
    EXPECT_EQ(m.Find("Y")->second, 20);
    EXPECT_EQ(m.size(), 3u);
}

TEST(Map, CopyAndAssignmentStartWithTheirOwnCache) {
    Common::map<std::string, int> a;
    a.Insert(Common::pair<std::string, int>("K", 1));
    EXPECT_EQ(a.Find("K")->second, 1); // a caches K

    // b is copied while a caches K, so erasing K from a must not affect b's look-ups.
    Common::map<std::string, int> b(a);
    a.Erase("K");
    ASSERT_TRUE(b.Find("K") != b.End());
    EXPECT_EQ(b.Find("K")->second, 1);
    EXPECT_TRUE(a.Find("K") == a.End());

    Common::map<std::string, int> c;
    EXPECT_TRUE(c.Find("K") == c.End()); // c caches a miss
    // After assignment c must look in its own copied nodes and not answer from its earlier miss.
    // Erasing K from b then leaves c's K in place.
    c = b;
    ASSERT_TRUE(c.Find("K") != c.End());
    b.Erase("K");
    EXPECT_EQ(c.Find("K")->second, 1);

    const Common::map<std::string, int>& readOnly = c;
    // Find also works through a const reference, for both misses and hits.
    EXPECT_TRUE(readOnly.Find("none") == readOnly.End());
    EXPECT_EQ(readOnly.Find("K")->second, 1);
}

// A text key whose assignment fails on demand, as a longer text's copy does
// when memory runs out. Copy construction (making a node) still works.
struct FragileKey {
    // One static switch shared by every FragileKey, so a test can turn failures on around a single
    // change.
    static bool failAssignment;
    std::string text;
    FragileKey() = default;
    FragileKey(const char* t) : text(t) {}
    FragileKey(const FragileKey&) = default;
    FragileKey& operator=(const FragileKey& other) {
        if (failAssignment) {
            throw std::bad_alloc();
        }
        text = other.text;
        return *this;
    }
    // Keys order as their texts do.
    bool operator<(const FragileKey& other) const { return text < other.text; }
};
bool FragileKey::failAssignment = false;

// A change that fails half way leaves one entry per key, and the look-up
// cache answers only for live entries; a failed change may or may not have
// happened, but never both.
TEST(Map, AFailedKeyCopyLeavesNoDuplicateAndNoStaleCache) {
    using FragileMap = Common::map<FragileKey, int>;
    using Entry = FragileMap::value_type;
    // Each case names one change to attempt while key assignment is failing.
    struct Case {
        const char* label;
        std::function<void(FragileMap&)> change;
    };
    const std::vector<Case> cases = {
        {"insert replacing", [](FragileMap& m) { m.Insert(Entry("a", 3)); }},
        {"insert new", [](FragileMap& m) { m.Insert(Entry("c", 3)); }},
        {"insert or update new", [](FragileMap& m) { m.InsertOrUpdate(Entry("c", 3)); }},
        {"index new", [](FragileMap& m) { m["c"] = 3; }},
        {"erase", [](FragileMap& m) { m.Erase("b"); }},
        {"find", [](FragileMap& m) { m.Find("a"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FragileMap m;
        m.Insert(Entry("a", 1));
        m.Insert(Entry("b", 2));
        m.Insert(Entry("old", 0));
        ASSERT_TRUE(m.Find("old") != m.End()); // the cache holds "old"
        FragileMap fresh;
        fresh.Insert(Entry("a", 1));
        fresh.Insert(Entry("b", 2));
        // Before this assignment m held and cached "old". Afterwards "old" is gone, so a stale
        // cache would point at a node that no longer exists.
        m = fresh; // as when a device's attributes are cleared or copied

        // From here every FragileKey assignment throws bad_alloc, while copy construction still
        // works. The catch swallows the throw so the checks below run for every case.
        FragileKey::failAssignment = true;
        try {
            c.change(m);
        } catch (const std::bad_alloc&) {
        }
        // Reset before the checks, because the Find calls and iteration below must not throw.
        FragileKey::failAssignment = false;

        std::vector<std::string> keys;
        for (const auto& entry : m) {
            keys.push_back(entry.first.text);
        }
        // Sorted with no adjacent duplicates means each key appears once, and size must match the
        // number of entries iterated.
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
        EXPECT_TRUE(std::adjacent_find(keys.begin(), keys.end()) == keys.end());
        EXPECT_EQ(m.size(), keys.size());
        const FragileMap& readOnly = m;
        // "old" must never be found again, whatever the change did.
        EXPECT_TRUE(readOnly.Find("old") == readOnly.End());
        for (const std::string& key : keys) {
            auto found = readOnly.Find(key.c_str());
            ASSERT_TRUE(found != readOnly.End()) << key;
            EXPECT_EQ(found->first.text, key);
        }
        auto a = m.Find("a");
        ASSERT_TRUE(a != m.End());
        // The replacing insert may or may not have taken effect, so a holds either its old value 1
        // or the new 3.
        EXPECT_TRUE(a->second == 1 || a->second == 3);
    }
}

// ---- shared_ptr --------------------------------------------------------------

struct Counted {
    // Keeps a reference to a counter that the destructor increments, so tests see exactly how many
    // objects were destroyed.
    explicit Counted(std::atomic<int>& d) : destroyed(d) {}
    // Virtual, so that deleting through a Counted pointer also runs a Derived's destructor.
    virtual ~Counted() { ++destroyed; }
    std::atomic<int>& destroyed;
};

struct Derived : Counted {
    using Counted::Counted;
    int extra = 5;
};

TEST(SharedPtr, CountsAndDeletesOnce) {
    std::atomic<int> destroyed{0};
    {
        Common::shared_ptr<Counted> a(new Counted(destroyed));
        EXPECT_EQ(a.use_count(), 1);
        {
            Common::shared_ptr<Counted> b(a);
            EXPECT_EQ(a.use_count(), 2);
            EXPECT_TRUE(a == b);
            b = a; // already sharing: nothing changes
            EXPECT_EQ(a.use_count(), 2);
        }
        EXPECT_EQ(a.use_count(), 1);
        EXPECT_EQ(destroyed, 0);

        Common::shared_ptr<Counted> other(new Counted(destroyed));
        // other's own object loses its only reference and is destroyed, and other then shares a's
        // object, making the count 2.
        other = a; // releases the old object
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(a.use_count(), 2);
        // Self-assignment leaves the count unchanged.
        a = a;
        EXPECT_EQ(a.use_count(), 2);
    }
    // Leaving the scope drops both references to a's object, bringing the total destroyed to 2.
    EXPECT_EQ(destroyed, 2);
}

TEST(SharedPtr, NullPointersHaveACountToo) {
    Common::shared_ptr<int> empty;
    EXPECT_TRUE(empty.IsNull());
    EXPECT_FALSE(empty);
    // A default shared_ptr still reports a count of 1, and copying it raises that count as for any
    // object.
    EXPECT_EQ(empty.use_count(), 1);
    Common::shared_ptr<int> copy(empty);
    EXPECT_EQ(empty.use_count(), 2);
    Common::shared_ptr<int> value(new int(3));
    // swap exchanges what the two point at, so value becomes null and copy points at 3.
    value.swap(copy);
    EXPECT_TRUE(value.IsNull());
    EXPECT_EQ(*copy, 3);
}

TEST(SharedPtr, DerivedSharesWithBaseAndDeletesThroughIt) {
    std::atomic<int> destroyed{0};
    {
        Common::shared_ptr<Derived> d(new Derived(destroyed));
        // base shares d's count, so d reports 2, and resetting d leaves the object alive until
        // base goes.
        Common::shared_ptr<Counted> base(d);
        EXPECT_EQ(d.use_count(), 2);
        d = Common::shared_ptr<Derived>();
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
}

// Assigning from a pointer owned by the object being released must not read
// freed memory.
struct Node {
    // Each Node owns the next one, so releasing a head can release the very node being assigned
    // from.
    Common::shared_ptr<Node> next;
};

TEST(SharedPtr, AssignFromAPointerTheOldObjectOwns) {
    Common::shared_ptr<Node> head(new Node);
    head->next = Common::shared_ptr<Node>(new Node);
    // head->next lives inside the object head is about to release. The assignment must take its
    // reference before that object goes, leaving the new head with a count of 1.
    head = head->next;
    EXPECT_TRUE(head);
    EXPECT_EQ(head.use_count(), 1);
}

TEST(SharedPtr, CopiesAcrossThreads) {
    std::atomic<int> destroyed{0};
    {
        Common::shared_ptr<Counted> shared(new Counted(destroyed));
        std::vector<std::thread> threads;
        // Eight threads each copy and assign the same pointer 20000 times. Every copy is gone once
        // the threads join, so the count is back to 1 and nothing has been destroyed.
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&shared] {
                for (int i = 0; i < 20000; ++i) {
                    Common::shared_ptr<Counted> copy(shared);
                    Common::shared_ptr<Counted> another;
                    another = copy;
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        EXPECT_EQ(shared.use_count(), 1);
        EXPECT_EQ(destroyed, 0);

        // The last reference may go on any thread.
        std::vector<Common::shared_ptr<Counted>> copies(8, shared);
        // After shared is reset, the eight copies hold the only references, and eight threads race
        // to drop them. Exactly one drop must delete the object.
        shared = Common::shared_ptr<Counted>();
        threads.clear();
        for (auto& copy : copies) {
            threads.emplace_back([&copy] { copy = Common::shared_ptr<Counted>(); });
        }
        for (auto& t : threads) {
            t.join();
        }
        EXPECT_EQ(destroyed, 1);
    }
    EXPECT_EQ(destroyed, 1);
}

// ---- copy_ptr ----------------------------------------------------------------

struct Buffer1024 {
    unsigned char bytes[1024];
};

TEST(CopyPtr, CopiesOwnTheirBuffer) {
    // MakeZeroed creates a typed Buffer1024 (IsRaw is false) of 1024 bytes, all zero.
    auto a = Common::copy_ptr<Buffer1024>::MakeZeroed();
    ASSERT_NE(a.Get(), nullptr);
    EXPECT_EQ(a.Size(), 1024u);
    EXPECT_FALSE(a.IsRaw());
    for (unsigned char b : a->bytes) {
        ASSERT_EQ(b, 0);
    }
    a->bytes[0] = 0x11;
    a->bytes[1023] = 0x22;

    // The copy gets its own buffer with the same bytes, so writing to b leaves a unchanged.
    Common::copy_ptr<Buffer1024> b(a);
    EXPECT_NE(b.Get(), a.Get());
    EXPECT_EQ(b.Size(), 1024u);
    EXPECT_EQ(std::memcmp(a.Bytes(), b.Bytes(), 1024), 0);
    b->bytes[0] = 0x33;
    EXPECT_EQ(a->bytes[0], 0x11);
}

TEST(CopyPtr, GrowsByAssigningARawBlock) {
    auto buffer = Common::copy_ptr<Buffer1024>::MakeZeroed();
    // MakeRaw(4096) gives a zeroed raw block of 4096 bytes, larger than the type itself.
    auto bigger = Common::copy_ptr<Buffer1024>::MakeRaw(4096);
    EXPECT_TRUE(bigger.IsRaw());
    for (std::uint64_t i = 0; i < bigger.Size(); ++i) {
        ASSERT_EQ(bigger.Bytes()[i], 0);
    }
    bigger.Bytes()[4095] = 0x5A;

    // Assigning from a raw block replaces the typed buffer with a copy of that block: size 4096,
    // same contents, a different address.
    buffer = bigger;
    EXPECT_TRUE(buffer.IsRaw());
    EXPECT_EQ(buffer.Size(), 4096u);
    EXPECT_EQ(buffer.Bytes()[4095], 0x5A);
    EXPECT_NE(buffer.Bytes(), bigger.Bytes());

    // Self-assignment keeps the contents.
    buffer = buffer;
    EXPECT_EQ(buffer.Bytes()[4095], 0x5A);

    Common::copy_ptr<Buffer1024> none;
    Common::copy_ptr<Buffer1024> copyOfNone(none);
    EXPECT_EQ(copyOfNone.Get(), nullptr);
    // Assigning from an empty copy_ptr empties the target, leaving size 0.
    buffer = none;
    EXPECT_EQ(buffer.Size(), 0u);
}

// A raw block changes owners across types without a copy; a typed object, or
// nothing, does not move and leaves both sides as they were. The sanitizer
// build checks that each block is freed once, the way it was allocated.
TEST(CopyPtr, HandsARawBlockToAnotherTypeOnly) {
    auto raw = Common::copy_ptr<Buffer1024>::MakeRaw(3072);
    raw.Bytes()[3071] = 0x7E;
    const unsigned char* block = raw.Bytes();
    auto bytes = Common::copy_ptr<unsigned char>::MakeRaw(16);
    // TakeRawFrom moves the 3072-byte block from a Buffer1024 owner into an unsigned char owner
    // and returns true. The 16-byte block it held is replaced, and the source ends empty with size
    // 0.
    ASSERT_TRUE(bytes.TakeRawFrom(raw));
    EXPECT_EQ(bytes.Bytes(), block);
    EXPECT_EQ(bytes.Size(), 3072u);
    EXPECT_TRUE(bytes.IsRaw());
    EXPECT_EQ(bytes.Bytes()[3071], 0x7E);
    EXPECT_EQ(raw.Get(), nullptr);
    EXPECT_EQ(raw.Size(), 0u);

    auto typed = Common::copy_ptr<Buffer1024>::MakeZeroed();
    const Buffer1024* object = typed.Get();
    // A typed source is refused: the call returns false and both sides keep what they had.
    EXPECT_FALSE(bytes.TakeRawFrom(typed));
    EXPECT_EQ(typed.Get(), object);
    EXPECT_EQ(bytes.Bytes(), block);

    Common::copy_ptr<Buffer1024> none;
    // An empty source is refused too, leaving the 3072-byte block in place.
    EXPECT_FALSE(bytes.TakeRawFrom(none));
    EXPECT_EQ(bytes.Size(), 3072u);
}

} // namespace
