#include "projects/QUORMOD/core/reenumerationpass.h"

#include <atomic>

namespace Core {

namespace {
thread_local ReenumerationPass* currentPass = nullptr;
std::atomic<bool> remembering(true);
} // namespace

PassState::~PassState() = default;

ReenumerationPass::ReenumerationPass() : outer(currentPass) {
    currentPass = this;
}

ReenumerationPass::~ReenumerationPass() {
    // The states go first, while this pass is still the current one: a state
    // that looks itself up as it goes must not find the outer pass's.
    while (!states.empty()) {
        states.pop_back();
    }
    currentPass = outer;
}

ReenumerationPass* ReenumerationPass::Current() {
    return currentPass;
}

bool ReenumerationPass::Remembering() {
    return remembering.load();
}

void ReenumerationPass::SetRememberingForTesting(bool on) {
    remembering.store(on);
}

PassState* ReenumerationPass::Find(const void* key) const {
    for (const auto& entry : states) {
        if (entry.first == key) {
            return entry.second.get();
        }
    }
    return nullptr;
}

PassState& ReenumerationPass::Attach(const void* key, std::unique_ptr<PassState> state) {
    states.emplace_back(key, std::move(state));
    return *states.back().second;
}

} // namespace Core
