#pragma once

#include "projects/COMMON/convertible.h"

namespace Common {

template <class A, class B> class pair : public Convertible {
public:
    pair() : Convertible(), first(), second() {}
    pair(const A& a, const B& b) : Convertible(), first(a), second(b) {}
    pair(const pair& other) : Convertible(other), first(other.first), second(other.second) {}
    pair& operator=(const pair& other) {
        if (this != &other) {
            first = other.first;
            second = other.second;
        }
        return *this;
    }
    ~pair() override = default;

    A first;
    B second;
};

} // namespace Common
