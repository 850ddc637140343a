/*
 * Two public values, first and second, on the Convertible base; map keeps its entries as these.
 * Each constructor takes each member by copy or by move, so map's operator[], passing a named key
 * and a temporary value, copies the key and moves the value.
 */
#pragma once

#include <type_traits>
#include <utility>

#include "projects/COMMON/convertible.h"

namespace Common {

template <class A, class B> class pair : public Convertible {
public:
    pair() : Convertible(), first(), second() {}
    pair(const A& a, const B& b) : Convertible(), first(a), second(b) {}
    // Temporaries are taken over rather than copied.
    pair(A&& a, B&& b) : Convertible(), first(std::move(a)), second(std::move(b)) {}
    pair(const A& a, B&& b) : Convertible(), first(a), second(std::move(b)) {}
    pair(A&& a, const B& b) : Convertible(), first(std::move(a)), second(b) {}
    pair(const pair& other) : Convertible(other), first(other.first), second(other.second) {}
    // Declared noexcept exactly when both members move without throwing.
    pair(pair&& other) noexcept(std::is_nothrow_move_constructible<A>::value &&
                                std::is_nothrow_move_constructible<B>::value)
        : Convertible(other), first(std::move(other.first)), second(std::move(other.second)) {}
    pair& operator=(const pair& other) {
        if (this != &other) {
            first = other.first;
            second = other.second;
        }
        return *this;
    }
    pair& operator=(pair&& other) noexcept(std::is_nothrow_move_assignable<A>::value &&
                                           std::is_nothrow_move_assignable<B>::value) {
        // The self check keeps a self-move from leaving both members moved-from.
        if (this != &other) {
            first = std::move(other.first);
            second = std::move(other.second);
        }
        return *this;
    }
    ~pair() override = default;

    A first;
    B second;
};

} // namespace Common
