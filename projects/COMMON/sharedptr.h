#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <type_traits>

namespace Common {

// Reference-counted owner with a separately allocated count that starts at 1,
// also for the null pointer. The count is atomic: SEP flash threads and the
// event poller hand copies of devices between threads. The pointed-to object
// itself is not guarded.
template <class T> class shared_ptr {
public:
    using Count = std::atomic<std::int32_t>;

    shared_ptr() : object(nullptr), count(NewCount()) {}
    // When the count cannot be allocated the allocator's exception is passed
    // on and the object is deleted, so nothing is leaked.
    explicit shared_ptr(T* p) : object(p), count(nullptr) {
        try {
            count = NewCount();
        } catch (...) {
            delete p;
            throw;
        }
    }

    shared_ptr(const shared_ptr& other) : object(other.object), count(other.count) { AddRef(); }

    // A pointer to a derived class shares its object and count as a pointer
    // to the base.
    template <class U, class = std::enable_if_t<std::is_convertible<U*, T*>::value>>
    shared_ptr(const shared_ptr<U>& other) : object(other.object), count(other.count) {
        AddRef();
    }

    shared_ptr& operator=(const shared_ptr& other) {
        if (count != other.count) {
            // Share first, release after: the old object may own `other`.
            shared_ptr copy(other);
            swap(copy);
        }
        return *this;
    }

    ~shared_ptr() { Release(); }

    void swap(shared_ptr& other) noexcept {
        T* o = object;
        object = other.object;
        other.object = o;
        Count* c = count;
        count = other.count;
        other.count = c;
    }

    T* get() const { return object; }
    T* operator->() const { return object; }
    T& operator*() const { return *object; }
    explicit operator bool() const { return object != nullptr; }
    bool IsNull() const { return object == nullptr; }

    // An object that hands out pointers to itself without keeping itself alive
    // holds a count made here, at 0, and never releases it: the first pointer
    // taken with ShareUnownedCount brings it to 1, and the last pointer
    // released deletes the object and the count. The object must therefore
    // be shared at least once, or it and the count are never freed.
    static Count* NewUnownedCount() { return new Count(0); }
    static shared_ptr ShareUnownedCount(T* p, Count* unowned) {
        shared_ptr shared(p, unowned);
        shared.AddRef();
        return shared;
    }

    // Number of pointers sharing the count.
    std::int32_t use_count() const { return count ? count->load() : 0; }

private:
    template <class U> friend class shared_ptr;

    static Count* NewCount() { return new Count(1); }

    shared_ptr(T* p, Count* c) : object(p), count(c) {}

    void AddRef() {
        if (count) {
            count->fetch_add(1, std::memory_order_relaxed);
        }
    }

    void Release() {
        if (count == nullptr) {
            return;
        }
        if (count->fetch_sub(1, std::memory_order_acq_rel) == 1) {
            static_assert(sizeof(T) > 0, "shared_ptr needs the complete type to delete it");
            delete object;
            delete count;
        }
        object = nullptr;
        count = nullptr;
    }

    T* object;
    Count* count;
};

template <class T, class U> bool operator==(const shared_ptr<T>& a, const shared_ptr<U>& b) {
    return a.get() == b.get();
}
template <class T, class U> bool operator!=(const shared_ptr<T>& a, const shared_ptr<U>& b) {
    return a.get() != b.get();
}

} // namespace Common
