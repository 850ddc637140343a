/*
 * Implements the value type over a held Common::Any: each constructor stores its argument exactly
 * as given, and copies and moves pass the Any along. Every text test goes through TextView.
 * TextView returns a view of a held string without copying it, and renders any other type through
 * ToString into a buffer the caller supplies. So HasText, HasEmptyText and HasSameText make no
 * copy when the value is already text.
 */
#include "projects/QUORMOD/core/attributevalue.h"

#include <utility>

namespace Core {

AttributeValue::AttributeValue() : Common::Convertible(), any(std::string()) {}

AttributeValue::AttributeValue(const std::string& text) : Common::Convertible(), any(text) {}

AttributeValue::AttributeValue(std::string&& text) : Common::Convertible(), any(std::move(text)) {}

// A null pointer leaves the Any empty, so IsEmpty is true, whereas the default constructor holds
// an empty string and is not empty; both render as the empty text.
AttributeValue::AttributeValue(const char* text) : Common::Convertible(), any() {
    if (text != nullptr) {
        any = std::string(text);
    }
}

AttributeValue::AttributeValue(int value) : Common::Convertible(), any(value) {}
AttributeValue::AttributeValue(unsigned char value) : Common::Convertible(), any(value) {}
AttributeValue::AttributeValue(unsigned short value) : Common::Convertible(), any(value) {}
AttributeValue::AttributeValue(unsigned int value) : Common::Convertible(), any(value) {}
AttributeValue::AttributeValue(unsigned long long value) : Common::Convertible(), any(value) {}
AttributeValue::AttributeValue(double value) : Common::Convertible(), any(value) {}
AttributeValue::AttributeValue(const List& values) : Common::Convertible(), any(values) {}
AttributeValue::AttributeValue(const Map& values) : Common::Convertible(), any(values) {}
AttributeValue::AttributeValue(BmicCommand* command) : Common::Convertible(), any(command) {}
AttributeValue::AttributeValue(ScsiCommand* command) : Common::Convertible(), any(command) {}
AttributeValue::AttributeValue(Interface::SysMod::Command::SCSIRequest* request)
    : Common::Convertible(), any(request) {}
AttributeValue::AttributeValue(Interface::SysMod::Command::ATARequest* request)
    : Common::Convertible(), any(request) {}
AttributeValue::AttributeValue(ATACommand* command) : Common::Convertible(), any(command) {}
AttributeValue::AttributeValue(SMPCommand* command) : Common::Convertible(), any(command) {}
AttributeValue::AttributeValue(Interface::SysMod::Command::BMICRequest* request)
    : Common::Convertible(), any(request) {}
AttributeValue::AttributeValue(Interface::SysMod::Command::SMPRequest* request)
    : Common::Convertible(), any(request) {}

AttributeValue::AttributeValue(const AttributeValue& other)
    : Common::Convertible(other), any(other.any) {}

AttributeValue::AttributeValue(AttributeValue&& other) noexcept
    : Common::Convertible(other), any(std::move(other.any)) {}

// Only the held value is replaced; the Convertible base part of this object is left as it was, in
// both assignments.
AttributeValue& AttributeValue::operator=(const AttributeValue& other) {
    any = other.any;
    return *this;
}

AttributeValue& AttributeValue::operator=(AttributeValue&& other) noexcept {
    any = std::move(other.any);
    return *this;
}

AttributeValue::~AttributeValue() = default;

std::string AttributeValue::ToString() const {
    return any.ToString();
}

bool AttributeValue::IsText(const char* text) const {
    return text != nullptr && HasText(text);
}

bool AttributeValue::HasText(std::string_view text) const {
    std::string rendered;
    return TextView(rendered) == text;
}

bool AttributeValue::HasEmptyText() const {
    std::string rendered;
    return TextView(rendered).empty();
}

// For a held "abc" the view points into the held string and `rendered` stays untouched; for a held
// int 42, `rendered` becomes "42" and the view points into it, so `rendered` must outlive the
// view.
std::string_view AttributeValue::TextView(std::string& rendered) const {
    if (const std::string* held = any.Get<std::string>()) {
        return *held;
    }
    rendered = ToString();
    return rendered;
}

// When `other` holds text, its string is passed straight to HasText; otherwise it is rendered
// once. A held int 5 and a held "5" have the same text here, although operator== compares the held
// types and finds them unequal.
bool AttributeValue::HasSameText(const AttributeValue& other) const {
    if (const std::string* held = other.any.Get<std::string>()) {
        return HasText(*held);
    }
    return HasText(other.ToString());
}

AttributeValue::List AttributeValue::ToList() const {
    return To<List>();
}

// Compares the Any objects, so the held type counts, unlike the text comparisons above.
bool operator==(const AttributeValue& a, const AttributeValue& b) {
    return a.GetAny() == b.GetAny();
}

bool operator!=(const AttributeValue& a, const AttributeValue& b) {
    return !(a == b);
}

std::string operator+(const std::string& text, const AttributeValue& value) {
    return text + value.ToString();
}

} // namespace Core
