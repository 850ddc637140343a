#pragma once

#include "os_common/logging/safeLogStreamBase.h"
#include "os_common/threads/nonCopyable.h"
#include "platform/WideText.h"

#include <cstdint>
#include <string>

// Keeps every text and hands it, in 16-bit characters, to a callback (the
// framework's log). The callback runs while the stream's mutex is held.
template <class M>
class FunctionLogStream : public SafeLogStreamBase<M>, public Corvane::NonCopyable {
public:
    using Function = void (*)(const char16_t*);

    CP_DECLARE_EXCEPTION(FailedSetFunctionException, LogStreamBase::LogStreamException, "");

    FunctionLogStream() : function(nullptr) {}
    ~FunctionLogStream() override = default;

    std::int64_t output(const char* text) override {
        std::int64_t result = 0;
        this->locked([&]() {
            if (text == nullptr) {
                result = -1;
                return;
            }
            const std::string formatted = this->format(text);
            this->addToBuffer(formatted);
            if (function != nullptr) {
                // The text as kept: formatting it again would judge its time
                // stamp against a buffer that already holds it.
                const std::u16string wide = platform::textToWide(formatted);
                function(wide.c_str());
            }
            result = static_cast<std::int64_t>(std::char_traits<char>::length(text));
        });
        return result;
    }

    // Null switches the callback off.
    virtual void setFunction(Function newFunction) {
        this->template locked<FailedSetFunctionException>([&]() { function = newFunction; });
    }

private:
    Function function;
};
