#pragma once

#include <cstddef>
#include <cstdint>

#include "projects/COMMON/stringutils.h"

namespace Common {

// Sole owner of a command's data buffer: either one zero-filled T, or a block
// of plain bytes when a transfer needs more room than the structure. Copies
// never share a buffer.
template <class T> class copy_ptr {
public:
    // No buffer.
    copy_ptr() : data(nullptr), count(0), raw(false), size(0) {}

    // Takes ownership of one T allocated with new.
    explicit copy_ptr(T* object)
        : data(object), count(object ? 1 : 0), raw(false), size(object ? sizeof(T) : 0) {}

    // One value-initialised (for plain structures: zero-filled) T.
    static copy_ptr MakeZeroed() { return copy_ptr(new T()); }

    // A zero-filled block of `bytes` plain bytes.
    static copy_ptr MakeRaw(std::uint64_t bytes) {
        copy_ptr p;
        p.data = reinterpret_cast<T*>(new unsigned char[static_cast<std::size_t>(bytes)]());
        p.count = 1;
        p.raw = true;
        p.size = bytes;
        return p;
    }

    copy_ptr(const copy_ptr& other) : data(nullptr), count(0), raw(false), size(0) {
        CopyFrom(other);
    }

    // This is how a command grows its buffer: it assigns a larger raw block.
    copy_ptr& operator=(const copy_ptr& other) {
        if (this != &other) {
            copy_ptr copy(other);
            Swap(copy);
        }
        return *this;
    }

    ~copy_ptr() { Free(); }

    // Exchanges the buffers of two pointers without copying either.
    void swap(copy_ptr& other) noexcept { Swap(other); }

    // Takes over the other pointer's block when it is a block of plain bytes
    // (the other is left empty), dropping this one's; a typed object cannot
    // change owners across types, so false and nothing changes then.
    template <class U> bool TakeRawFrom(copy_ptr<U>& other) noexcept {
        if (other.data == nullptr || !other.raw) {
            return false;
        }
        Free();
        data = reinterpret_cast<T*>(other.data);
        count = other.count;
        raw = true;
        size = other.size;
        other.data = nullptr;
        other.count = 0;
        other.raw = false;
        other.size = 0;
        return true;
    }

    T* Get() const { return data; }
    T* operator->() const { return data; }
    T& operator*() const { return *data; }
    unsigned char* Bytes() const { return reinterpret_cast<unsigned char*>(data); }
    std::uint64_t Size() const { return size; }
    std::uint64_t Count() const { return count; }
    bool IsRaw() const { return raw; }

private:
    void CopyFrom(const copy_ptr& other) {
        if (other.data == nullptr) {
            return;
        }
        T* fresh;
        if (other.raw) {
            fresh = reinterpret_cast<T*>(new unsigned char[static_cast<std::size_t>(other.size)]);
        } else if (other.count < 2) {
            fresh = new T();
        } else {
            fresh = new T[static_cast<std::size_t>(other.count)]();
        }
        data = fresh;
        count = other.count;
        raw = other.raw;
        size = other.size;
        SafeMemcpy(data, static_cast<std::size_t>(size), other.data, static_cast<std::size_t>(size),
                   __FILE__, __LINE__);
    }

    void Free() {
        if (data == nullptr) {
            return;
        }
        if (raw) {
            delete[] reinterpret_cast<unsigned char*>(data);
        } else if (count > 1) {
            delete[] data;
        } else {
            delete data;
        }
        data = nullptr;
    }

    void Swap(copy_ptr& other) noexcept {
        T* d = data;
        data = other.data;
        other.data = d;
        std::uint64_t c = count;
        count = other.count;
        other.count = c;
        bool r = raw;
        raw = other.raw;
        other.raw = r;
        std::uint64_t s = size;
        size = other.size;
        other.size = s;
    }

    template <class U> friend class copy_ptr;

    T* data;
    std::uint64_t count;
    bool raw;
    std::uint64_t size;
};

} // namespace Common
