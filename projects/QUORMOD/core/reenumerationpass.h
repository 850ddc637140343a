#pragma once

// One re-enumeration's own memory. While a re-enumeration runs, the thread
// that runs it has a current pass; the parts of the library that want to keep
// something for that pass alone (the command layer keeps the answers of the
// reads it sent) attach it here, and it is gone when the pass ends, so the
// next re-enumeration reads the devices again.
//
// A pass belongs to its thread: other threads see none. A re-enumeration
// started inside another one opens a pass of its own and the outer pass is
// current again once it ends.

#include <memory>
#include <utility>
#include <vector>

#include "projects/COMMON/noncopyable.h"

namespace Core {

// What one part of the library keeps for a pass; destroyed with the pass, on
// the pass's thread.
class PassState {
public:
    virtual ~PassState();
};

class ReenumerationPass : public Common::NonCopyable {
public:
    ReenumerationPass();
    ~ReenumerationPass() override;

    // This thread's innermost pass, or null outside a re-enumeration.
    static ReenumerationPass* Current();

    // Whether re-enumerations keep a memory at all: the reads they send and
    // the devices their association pass finds. Always on in the product;
    // tests switch it off to see what a discovery publishes without one.
    static bool Remembering();
    static void SetRememberingForTesting(bool on);

    // The state attached under `key`, or null.
    PassState* Find(const void* key) const;
    // Attaches `state` under `key` (which must hold none yet) and returns it.
    PassState& Attach(const void* key, std::unique_ptr<PassState> state);

private:
    ReenumerationPass* outer;
    std::vector<std::pair<const void*, std::unique_ptr<PassState>>> states;
};

} // namespace Core
