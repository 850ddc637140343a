#pragma once

#include <cstddef>
#include <iterator>
#include <type_traits>
#include <utility>

namespace Common {

namespace ListDetail {

struct NodeBase {
    NodeBase* next;
    NodeBase* prev;
};

template <class T> struct Node : NodeBase {
    explicit Node(const T& value) : NodeBase{nullptr, nullptr}, element(value) {}
    explicit Node(T&& value) : NodeBase{nullptr, nullptr}, element(std::move(value)) {}
    T element;
};

} // namespace ListDetail

// A position in a Common::list: one node. The end position is the list's head.
template <class T, class Ref, class Ptr> class ListIterator {
public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = Ptr;
    using reference = Ref;

    ListIterator() : node(nullptr) {}
    explicit ListIterator(ListDetail::NodeBase* n) : node(n) {}
    // A mutable position converts to a read-only one, not the other way round.
    template <
        class R2, class P2,
        class = std::enable_if_t<std::is_same<R2, T&>::value && std::is_same<Ref, const T&>::value>>
    ListIterator(const ListIterator<T, R2, P2>& other) : node(other.node) {}

    Ref operator*() const { return static_cast<ListDetail::Node<T>*>(node)->element; }
    Ptr operator->() const { return &static_cast<ListDetail::Node<T>*>(node)->element; }

    ListIterator& operator++() {
        node = node->next;
        return *this;
    }
    ListIterator operator++(int) {
        ListIterator old(*this);
        node = node->next;
        return old;
    }
    ListIterator& operator--() {
        node = node->prev;
        return *this;
    }
    ListIterator operator--(int) {
        ListIterator old(*this);
        node = node->prev;
        return old;
    }

    template <class R2, class P2> bool operator==(const ListIterator<T, R2, P2>& other) const {
        return node == other.node;
    }
    template <class R2, class P2> bool operator!=(const ListIterator<T, R2, P2>& other) const {
        return node != other.node;
    }

    ListDetail::NodeBase* node;
};

// Doubly linked ring of nodes through a head node that is never an element.
// Positions stay valid until their own node is removed.
template <class T> class list {
public:
    using value_type = T;
    using iterator = ListIterator<T, T&, T*>;
    using const_iterator = ListIterator<T, const T&, const T*>;

    list() { head.next = head.prev = &head; }
    list(const list& other) : list() { InsertRange(End(), other.Begin(), other.End()); }
    list& operator=(const list& other) {
        if (this != &other) {
            clear();
            InsertRange(End(), other.Begin(), other.End());
        }
        return *this;
    }
    ~list() { clear(); }

    iterator Begin() { return iterator(head.next); }
    iterator End() { return iterator(&head); }
    const_iterator Begin() const { return const_iterator(head.next); }
    const_iterator End() const { return const_iterator(const_cast<ListDetail::NodeBase*>(&head)); }
    iterator begin() { return Begin(); }
    iterator end() { return End(); }
    const_iterator begin() const { return Begin(); }
    const_iterator end() const { return End(); }

    // Links a copy of value before pos and returns its position.
    iterator Insert(const_iterator pos, const T& value) {
        return Link(pos, new ListDetail::Node<T>(value));
    }
    // Links a node that takes over value.
    iterator Insert(const_iterator pos, T&& value) {
        return Link(pos, new ListDetail::Node<T>(std::move(value)));
    }

    template <class InputIt> void InsertRange(const_iterator pos, InputIt first, InputIt last) {
        for (; first != last; ++first) {
            Insert(pos, *first);
        }
    }

    iterator PushBack(const T& value) { return Insert(End(), value); }
    iterator PushBack(T&& value) { return Insert(End(), std::move(value)); }
    iterator push_back(const T& value) { return Insert(End(), value); }
    iterator push_back(T&& value) { return Insert(End(), std::move(value)); }

    // Unlinks and destroys the node at pos; returns the position after it.
    // The end position is not an element and is left alone.
    iterator erase(const_iterator pos) {
        ListDetail::NodeBase* node = pos.node;
        if (node == &head) {
            return End();
        }
        ListDetail::NodeBase* next = node->next;
        node->prev->next = next;
        next->prev = node->prev;
        delete static_cast<ListDetail::Node<T>*>(node);
        return iterator(next);
    }

    void clear() {
        ListDetail::NodeBase* node = head.next;
        while (node != &head) {
            ListDetail::NodeBase* next = node->next;
            delete static_cast<ListDetail::Node<T>*>(node);
            node = next;
        }
        head.next = head.prev = &head;
    }

    std::size_t size() const {
        std::size_t n = 0;
        for (const ListDetail::NodeBase* node = head.next; node != &head; node = node->next) {
            ++n;
        }
        return n;
    }

    bool empty() const { return head.next == &head; }

    // Exchanges the elements of two lists without copying them; positions
    // keep naming the same elements, now in the other list.
    void swap(list& other) {
        if (this == &other) {
            return;
        }
        list held;
        held.Adopt(*this);
        Adopt(other);
        other.Adopt(held);
    }

private:
    iterator Link(const_iterator pos, ListDetail::Node<T>* node) {
        ListDetail::NodeBase* at = pos.node;
        node->next = at;
        node->prev = at->prev;
        at->prev->next = node;
        at->prev = node;
        return iterator(node);
    }

    // Takes over the nodes of `from`, which is left empty; this list must be
    // empty.
    void Adopt(list& from) {
        if (from.empty()) {
            return;
        }
        head.next = from.head.next;
        head.prev = from.head.prev;
        head.next->prev = &head;
        head.prev->next = &head;
        from.head.next = from.head.prev = &from.head;
    }

    ListDetail::NodeBase head;
};

} // namespace Common
