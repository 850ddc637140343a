#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "projects/COMMON/any.h"
#include "projects/COMMON/convertible.h"
#include "projects/COMMON/list.h"
#include "projects/COMMON/map.h"

// Command objects and request records travel in attribute values as pointers
// owned by the caller; the command layer and the OS layer define them.
class BmicCommand;
class ScsiCommand;
class ATACommand;
class SMPCommand;
namespace Interface {
namespace SysMod {
namespace Command {
struct ScsiRequest;
struct ATARequest;
struct BmicRequest;
struct SmpRequest;
using SCSIRequest = ScsiRequest;
using BMICRequest = BmicRequest;
using SMPRequest = SmpRequest;
} // namespace Command
} // namespace SysMod
} // namespace Interface

namespace Core {

class OperationReturn;

// The one value type of attributes, operation arguments and results. It holds
// exactly the type it was built from (no widening) and renders numbers as
// decimal text.
class AttributeValue : public Common::Convertible {
public:
    using List = Common::list<AttributeValue>;
    using Map = Common::map<std::string, AttributeValue, Common::less<std::string>>;

    // The empty text (a value, not an empty one).
    AttributeValue();
    AttributeValue(const std::string& text);
    // Takes over the characters of a temporary text.
    AttributeValue(std::string&& text);
    // A copy of the text; a null pointer gives an empty value.
    AttributeValue(const char* text);
    AttributeValue(int value);
    AttributeValue(unsigned char value);
    AttributeValue(unsigned short value);
    AttributeValue(unsigned int value);
    AttributeValue(unsigned long long value);
    // Fixed-width numbers that are `unsigned long` on some hosts are held as
    // the type of the same width.
    template <class U, std::enable_if_t<std::is_same<U, unsigned long>::value, int> = 0>
    AttributeValue(U value) : Common::Convertible(), any(value) {}
    AttributeValue(double value);
    AttributeValue(const List& values);
    AttributeValue(const Map& values);
    // A list of results; usable where Core::OperationReturn is complete.
    template <class L,
              std::enable_if_t<std::is_same<L, Common::list<OperationReturn>>::value, int> = 0>
    AttributeValue(const L& results) : Common::Convertible(), any(results) {}
    AttributeValue(BmicCommand* command);
    AttributeValue(ScsiCommand* command);
    AttributeValue(Interface::SysMod::Command::SCSIRequest* request);
    AttributeValue(Interface::SysMod::Command::ATARequest* request);
    AttributeValue(ATACommand* command);
    AttributeValue(SMPCommand* command);
    AttributeValue(Interface::SysMod::Command::BMICRequest* request);
    AttributeValue(Interface::SysMod::Command::SMPRequest* request);

    AttributeValue(const AttributeValue& other);
    // Takes over the held value; `other` is left empty (see IsEmpty).
    AttributeValue(AttributeValue&& other) noexcept;
    AttributeValue& operator=(const AttributeValue& other);
    AttributeValue& operator=(AttributeValue&& other) noexcept;
    ~AttributeValue() override;

    // The held value's text; the empty text for an empty value.
    std::string ToString() const override;
    // True when the text equals `text`; false for a null pointer.
    bool IsText(const char* text) const;
    // True when the text equals `text`; a held text is compared without
    // being copied.
    bool HasText(std::string_view text) const;
    // True when the value renders as the empty text (an empty value does);
    // a held text is looked at without being copied.
    bool HasEmptyText() const;
    // The value's text: a view of the held text when it is one, otherwise
    // rendered into `rendered`. Valid while both live unchanged.
    std::string_view TextView(std::string& rendered) const;
    // True when both values render the same text.
    bool HasSameText(const AttributeValue& other) const;

    // The held value when it is exactly of type T; otherwise the zero of T
    // (0, the null pointer, an empty list). Nothing converts between types.
    template <class T> T To() const {
        const auto* held = any.Get<T>();
        return held ? static_cast<T>(*held) : T();
    }
    List ToList() const;
    template <class R = OperationReturn> Common::list<R> ToOperationReturnList() const {
        return To<Common::list<R>>();
    }

    bool IsEmpty() const { return any.IsEmpty(); }
    const Common::Any& GetAny() const { return any; }

private:
    Common::Any any;
};

// Equality of the held values (see Common::Any).
bool operator==(const AttributeValue& a, const AttributeValue& b);
bool operator!=(const AttributeValue& a, const AttributeValue& b);

// The string followed by the value's text, for log lines.
std::string operator+(const std::string& text, const AttributeValue& value);

} // namespace Core

namespace Common {

// How an element of a list value finds its match in the other list.
template <class T> struct ListElementMatch;

template <> struct ListElementMatch<Core::AttributeValue> {
    static bool Matches(const Core::AttributeValue& a, const Core::AttributeValue& b) {
        return a.GetAny() == b.GetAny();
    }
};

// Results match on their outcome alone.
template <> struct ListElementMatch<Core::OperationReturn> {
    template <class R> static bool Matches(const R& a, const R& b) {
        return a.IsSuccess() == b.IsSuccess();
    }
};

// A list value renders as one blank between neighbouring elements (the
// elements themselves contribute no text), and equals a list of the same
// length in which every one of its elements finds a match.
template <class T> struct AnyTraits<Common::list<T>> {
    static std::string ToString(const Common::list<T>& values) {
        const std::size_t n = values.size();
        return n > 1 ? std::string(n - 1, ' ') : std::string();
    }
    static bool Equals(const Common::list<T>& a, const Common::list<T>& b) {
        if (a.size() != b.size()) {
            return false;
        }
        for (const T& left : a) {
            bool found = false;
            for (const T& right : b) {
                if (ListElementMatch<T>::Matches(left, right)) {
                    found = true;
                    break;
                }
            }
            if (!found) {
                return false;
            }
        }
        return true;
    }
};

// A map value renders as the empty text, and equals a map of the same size
// in which every entry finds one of the same name and an equal value.
template <> struct AnyTraits<Core::AttributeValue::Map> {
    static std::string ToString(const Core::AttributeValue::Map&) { return std::string(); }
    static bool Equals(const Core::AttributeValue::Map& a, const Core::AttributeValue::Map& b) {
        if (a.size() != b.size()) {
            return false;
        }
        for (const auto& left : a) {
            bool found = false;
            for (const auto& right : b) {
                if (left.first == right.first && left.second.GetAny() == right.second.GetAny()) {
                    found = true;
                    break;
                }
            }
            if (!found) {
                return false;
            }
        }
        return true;
    }
};

template <> struct AnyTraits<BmicCommand*> : AnyPointerTraits<BmicCommand*> {};
template <> struct AnyTraits<ScsiCommand*> : AnyPointerTraits<ScsiCommand*> {};
template <>
struct AnyTraits<Interface::SysMod::Command::SCSIRequest*>
    : AnyPointerTraits<Interface::SysMod::Command::SCSIRequest*> {};
template <>
struct AnyTraits<Interface::SysMod::Command::ATARequest*>
    : AnyPointerTraits<Interface::SysMod::Command::ATARequest*> {};
template <> struct AnyTraits<ATACommand*> : AnyPointerTraits<ATACommand*> {};
template <> struct AnyTraits<SMPCommand*> : AnyPointerTraits<SMPCommand*> {};
template <>
struct AnyTraits<Interface::SysMod::Command::BMICRequest*>
    : AnyPointerTraits<Interface::SysMod::Command::BMICRequest*> {};
template <>
struct AnyTraits<Interface::SysMod::Command::SMPRequest*>
    : AnyPointerTraits<Interface::SysMod::Command::SMPRequest*> {};

} // namespace Common
