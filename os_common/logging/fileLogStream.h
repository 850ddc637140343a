#pragma once

#include "os_common/file/fileInterface.h"
#include "os_common/file/fileUtils.h"
#include "os_common/logging/safeLogStreamBase.h"
#include "os_common/threads/nonCopyable.h"

#include <cstdint>
#include <cstring>
#include <string>

// The engineering log: keeps every text, and once a file is set, writes each
// text to it as well. When a write fails (the file was deleted, or cannot be
// written), the file is written anew with everything kept so far, so that it
// holds each line exactly once.
template <class F, class M>
class FileLogStream : public SafeLogStreamBase<M>, public Corvane::NonCopyable {
public:
    using LogStreamException = LogStreamBase::LogStreamException;
    CP_DECLARE_EXCEPTION(FailedOpenException, LogStreamException, "Failed to open stream");
    CP_DECLARE_EXCEPTION(FailedSetFileException, LogStreamException, "");
    CP_DECLARE_EXCEPTION(FailedAccessException, LogStreamException, "");

    FileLogStream() : file(nullptr, 0) {}
    ~FileLogStream() override = default;

    std::int64_t output(const char* text) override {
        std::int64_t result = 0;
        this->locked([&]() {
            if (text == nullptr) {
                result = -1;
                return;
            }
            const std::string formatted = this->format(text);
            this->addToBuffer(formatted);
            result = static_cast<std::int64_t>(std::strlen(text));
            if (file.getPath().empty() || formatted.empty()) {
                return;
            }
            if (behind || !writeWhole(formatted)) {
                rewrite();
            }
        });
        return result;
    }

    // Opens the log file (not locked by itself). An empty or null path leaves
    // the stream without a file: later texts are only kept. Appends to an
    // existing file unless truncate is set.
    virtual void open(const char* path, bool truncate) {
        behind = false;
        file.close();
        if (path == nullptr || path[0] == '\0') {
            file.setPath("");
            return;
        }
        const std::string target = path;
        // Binary, so that the "\r\n" line ends reach the file unchanged.
        const std::int32_t mode =
            (!truncate && FileManager::fileExists(target))
                ? (FileManager::ModeAppend | FileManager::ModeBinary)
                : (FileManager::ModeWrite | FileManager::ModeTruncate | FileManager::ModeBinary);
        if (!file.open(target.c_str(), mode) || !file.isOpen()) {
            throw FailedOpenException(__FILE__, __LINE__)
                << "stream at <" << target << "> (" << static_cast<std::uint64_t>(target.size())
                << ")";
        }
    }

    // Opens the file under the stream's mutex; a null path reopens the
    // current file.
    virtual void setFile(const char* path, bool truncate) {
        this->template locked<FailedSetFileException>([&]() {
            const std::string target = path != nullptr ? std::string(path) : file.getPath();
            open(target.c_str(), truncate);
        });
    }

    // Writes everything kept so far into the file that was just set, ended
    // by a line end, without keeping it a second time. This is how a log file
    // that is opened late receives what was logged before; writing the kept
    // text through printf would keep it twice, and a later rewrite would put
    // it into the file twice.
    void writeBufferToFile() {
        this->locked([&]() {
            if (!this->buffer.empty() && this->buffer.back() != '\n') {
                this->addToBuffer("\r\n");
            }
            if (file.getPath().empty() || this->buffer.empty()) {
                return;
            }
            if (behind || !writeWhole(this->buffer)) {
                rewrite();
            }
        });
    }

    std::string getFilePath() {
        std::string result;
        this->template locked<FailedAccessException>([&]() { result = file.getPath(); });
        return result;
    }

private:
    // The whole text written to a file that still exists.
    bool writeWhole(const std::string& text) {
        if (!file.isOpen()) {
            return false;
        }
        const std::int64_t written = file.write(static_cast<const void*>(text.data()),
                                                static_cast<std::uint64_t>(text.size()));
        return written == static_cast<std::int64_t>(text.size());
    }

    // Writes the file anew with everything kept, which already ends with the
    // text whose write failed. Until that succeeds the file is behind the
    // kept text, and every later output tries again.
    void rewrite() {
        const std::string path = file.getPath();
        try {
            open(path.c_str(), true);
        } catch (...) {
            behind = true;
            throw;
        }
        if (!writeWhole(this->buffer)) {
            behind = true;
            throw LogStreamBase::FailedWriteException(__FILE__, __LINE__)
                << "File no longer exists or is not writable";
        }
        behind = false;
    }

    F file;
    bool behind = false;
};
