#pragma once

#include <cstddef>
#include <string>

#include "projects/COMMON/convertible.h"
#include "projects/COMMON/list.h"
#include "projects/COMMON/pair.h"

namespace Common {

template <class T> struct less {
    bool operator()(const T& a, const T& b) const { return a < b; }
};

namespace MapDetail {

// Whether two keys are equivalent under the ordering: neither is less.
template <class K, class Less> struct SameKey {
    static bool Test(const K& a, const K& b) { return !Less()(a, b) && !Less()(b, a); }
};

// Under the plain ordering of texts that is equality, which a length
// mismatch settles without reading a character: the attribute names a device
// is searched for share long prefixes.
template <> struct SameKey<std::string, less<std::string>> {
    static bool Test(const std::string& a, const std::string& b) { return a == b; }
};

} // namespace MapDetail

// Ordered associative container: a list of pairs in ascending key order with
// a one-entry cache of the last key looked up, so that testing for a name and
// then reading it costs one search.
template <class K, class V, class Less = less<K>> class map : public Convertible {
public:
    using value_type = pair<K, V>;
    using iterator = typename list<value_type>::iterator;
    using const_iterator = typename list<value_type>::const_iterator;

    map() : Convertible(), entries(), cacheValid(false), cachedKey(), cachedNode(nullptr) {}
    // A copy starts with an empty cache: its first look-up searches.
    map(const map& other)
        : Convertible(other), entries(other.entries), cacheValid(false), cachedKey(),
          cachedNode(nullptr) {}
    map& operator=(const map& other) {
        if (this != &other) {
            cacheValid = false;
            cachedNode = nullptr;
            entries = other.entries;
        }
        return *this;
    }
    ~map() override = default;

    iterator Begin() { return entries.Begin(); }
    iterator End() { return entries.End(); }
    const_iterator Begin() const { return entries.Begin(); }
    const_iterator End() const { return entries.End(); }
    iterator begin() { return entries.Begin(); }
    iterator end() { return entries.End(); }
    const_iterator begin() const { return entries.Begin(); }
    const_iterator end() const { return entries.End(); }

    // Look-up that remembers its outcome, found or not.
    iterator Find(const K& key) {
        ListDetail::NodeBase* node = LookUp(key);
        Remember(key, node);
        return iterator(node);
    }

    // Look-up that uses the cache but records nothing.
    const_iterator Find(const K& key) const { return const_iterator(LookUp(key)); }

    // Stores the pair under its key. An existing entry of that key is removed
    // and the new one takes its place in the order. Always reports true.
    pair<iterator, bool> Insert(const value_type& entry) {
        ListDetail::NodeBase* found = LookUp(entry.first);
        if (found != entries.End().node) {
            // The new node goes in before the old one is destroyed: the
            // argument may be the old entry itself. The old one goes before
            // anything else can fail, so the key is never stored twice; from
            // then on only the new node's key is read.
            iterator added = entries.Insert(const_iterator(found), entry);
            entries.erase(const_iterator(found));
            Remember(added->first, added.node);
            return pair<iterator, bool>(added, true);
        }
        iterator added = entries.Insert(FirstNotLess(entry.first), entry);
        Remember(entry.first, added.node);
        return pair<iterator, bool>(added, true);
    }

    // Replaces the value of an existing entry in place (false), or inserts a
    // new entry at its sorted position (true).
    pair<iterator, bool> InsertOrUpdate(const value_type& entry) {
        ListDetail::NodeBase* found = LookUp(entry.first);
        if (found != entries.End().node) {
            iterator it(found);
            it->second = entry.second;
            return pair<iterator, bool>(it, false);
        }
        iterator added = entries.Insert(FirstNotLess(entry.first), entry);
        Remember(entry.first, added.node);
        return pair<iterator, bool>(added, true);
    }

    V& operator[](const K& key) {
        ListDetail::NodeBase* found = LookUp(key);
        if (found != entries.End().node) {
            return iterator(found)->second;
        }
        return InsertOrUpdate(value_type(key, V())).first->second;
    }

    // Removes the entry of that key: 1 when one was removed, 0 otherwise.
    std::size_t Erase(const K& key) {
        ListDetail::NodeBase* found = LookUp(key);
        if (found == entries.End().node) {
            return 0;
        }
        Remember(key, entries.End().node);
        entries.erase(const_iterator(found));
        return 1;
    }

    std::size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }

private:
    bool SameKey(const K& a, const K& b) const { return MapDetail::SameKey<K, Less>::Test(a, b); }

    ListDetail::NodeBase* LookUp(const K& key) const {
        if (cacheValid && SameKey(cachedKey, key)) {
            return cachedNode;
        }
        // The walk does not stop at a greater key; keys are few.
        const_iterator it = entries.Begin();
        for (; it != entries.End(); ++it) {
            if (SameKey(it->first, key)) {
                break;
            }
        }
        return it.node;
    }

    const_iterator FirstNotLess(const K& key) const {
        const_iterator it = entries.Begin();
        while (it != entries.End() && Less()(it->first, key)) {
            ++it;
        }
        return it;
    }

    // The cache is valid only once key and node are both stored: a key copy
    // that fails leaves it empty rather than naming a stale node.
    void Remember(const K& key, ListDetail::NodeBase* node) {
        cacheValid = false;
        cachedKey = key;
        cachedNode = node;
        cacheValid = true;
    }

    list<value_type> entries;
    bool cacheValid;
    K cachedKey;
    ListDetail::NodeBase* cachedNode;
};

} // namespace Common
