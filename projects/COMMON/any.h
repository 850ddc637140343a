#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "projects/COMMON/stringutils.h"

namespace Common {

// How a held type renders and compares. Every type an Any may hold has a
// specialisation; a value of any other type does not compile.
template <class T> struct AnyTraits;

template <> struct AnyTraits<std::string> {
    static std::string ToString(const std::string& v) { return v; }
    static bool Equals(const std::string& a, const std::string& b) { return a == b; }
};
template <> struct AnyTraits<int> {
    static std::string ToString(int v) { return Common::ToString(v); }
    static bool Equals(int a, int b) { return a == b; }
};
template <> struct AnyTraits<unsigned char> {
    static std::string ToString(unsigned char v) { return Common::ToString(v); }
    static bool Equals(unsigned char a, unsigned char b) { return a == b; }
};
template <> struct AnyTraits<unsigned short> {
    static std::string ToString(unsigned short v) { return UShortToString(v); }
    static bool Equals(unsigned short a, unsigned short b) { return a == b; }
};
template <> struct AnyTraits<unsigned int> {
    static std::string ToString(unsigned int v) { return Common::ToString(v); }
    static bool Equals(unsigned int a, unsigned int b) { return a == b; }
};
template <> struct AnyTraits<unsigned long long> {
    static std::string ToString(unsigned long long v) { return Common::ToString(v); }
    static bool Equals(unsigned long long a, unsigned long long b) { return a == b; }
};
template <> struct AnyTraits<double> {
    static std::string ToString(double v) { return DoubleToString(v); }
    // Numeric equality: 0.0 equals -0.0 and a NaN equals nothing.
    static bool Equals(double a, double b) { return a == b; }
};
// A C string is held as the pointer: it compares by identity, and renders as
// the characters it points to.
template <> struct AnyTraits<const char*> {
    static std::string ToString(const char* v) { return v ? std::string(v) : std::string(); }
    static bool Equals(const char* a, const char* b) { return a == b; }
};

// Pointers to objects owned elsewhere (commands, request records): the holder
// neither owns nor inspects the object.
template <class P> struct AnyPointerTraits {
    static std::string ToString(P v) { return PointerToString(v); }
    static bool Equals(P a, P b) { return a == b; }
};

// The type under which a value is held. Fixed-width numbers that are
// `unsigned long` on some hosts are held as the type of the same width, so
// that a value reads back the same way in both builds.
template <class T> struct AnyStored { using type = T; };
template <> struct AnyStored<unsigned long> {
    using type = std::conditional_t<sizeof(unsigned long) == sizeof(unsigned long long),
                                    unsigned long long, unsigned int>;
};
template <> struct AnyStored<char*> { using type = const char*; };
template <class T> using AnyStoredType = typename AnyStored<std::decay_t<T>>::type;

// Holder of one typed value. Copying an Any clones the holder; two Anys never
// share one.
class Any {
public:
    class ValueInterface {
    public:
        virtual ~ValueInterface() = default;
        virtual const std::type_info& Type() const = 0;
        virtual std::unique_ptr<ValueInterface> Clone() const = 0;
        virtual std::string ToString() const = 0;
        virtual bool Equals(const ValueInterface& other) const = 0;
    };

    template <class T> class Value : public ValueInterface {
    public:
        explicit Value(const T& v) : value(v) {}
        explicit Value(T&& v) : value(std::move(v)) {}
        const std::type_info& Type() const override { return typeid(T); }
        std::unique_ptr<ValueInterface> Clone() const override {
            return std::unique_ptr<ValueInterface>(new Value<T>(value));
        }
        std::string ToString() const override { return AnyTraits<T>::ToString(value); }
        bool Equals(const ValueInterface& other) const override {
            const auto* same = dynamic_cast<const Value<T>*>(&other);
            return same != nullptr && AnyTraits<T>::Equals(value, same->value);
        }

        T value;
    };

    Any() = default;

    template <class T, class = std::enable_if_t<!std::is_same<std::decay_t<T>, Any>::value>>
    explicit Any(const T& v)
        : holder(new Value<AnyStoredType<T>>(static_cast<AnyStoredType<T>>(v))) {}
    // Takes over the characters of a temporary text.
    explicit Any(std::string&& text) : holder(new Value<std::string>(std::move(text))) {}

    Any(const Any& other) : holder(other.holder ? other.holder->Clone() : nullptr) {}
    // Takes over the holder; `other` is left empty. The holder still has one
    // owner only.
    Any(Any&& other) noexcept : holder(std::move(other.holder)) {}

    Any& operator=(const Any& other) {
        if (this != &other) {
            holder = other.holder ? other.holder->Clone() : nullptr;
        }
        return *this;
    }
    Any& operator=(Any&& other) noexcept {
        if (this != &other) {
            holder = std::move(other.holder);
        }
        return *this;
    }
    Any& operator=(const std::string& text) {
        holder.reset(new Value<std::string>(text));
        return *this;
    }
    Any& operator=(std::string&& text) {
        holder.reset(new Value<std::string>(std::move(text)));
        return *this;
    }
    // Holds the pointer, not a copy of the text.
    Any& operator=(const char* text) {
        holder.reset(new Value<const char*>(text));
        return *this;
    }

    bool IsEmpty() const { return holder == nullptr; }
    const ValueInterface* Holder() const { return holder.get(); }

    // The held value when it is exactly of type T, else null.
    template <class T> const AnyStoredType<T>* Get() const {
        using S = AnyStoredType<T>;
        if (holder && holder->Type() == typeid(S)) {
            return &static_cast<const Value<S>*>(holder.get())->value;
        }
        return nullptr;
    }

    std::string ToString() const { return holder ? holder->ToString() : std::string(); }

    // Empty values equal nothing, not even themselves; values of different
    // types are never equal, however alike they render.
    bool operator==(const Any& other) const {
        if (!holder || !other.holder) {
            return false;
        }
        if (holder->Type() != other.holder->Type()) {
            return false;
        }
        return holder->Equals(*other.holder);
    }
    bool operator!=(const Any& other) const { return !(*this == other); }

private:
    std::unique_ptr<ValueInterface> holder;
};

} // namespace Common
