#include "component/loadEntry.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include "component/componentMain.h"
#include "os_common/hal/logStream.h"
#include "os_common/hal/storageApiExtension.h"
#include "os_common/installer/installer.h"
#include "os_common/installer/roads/nvmeBootInventory.h"
#include "os_common/installer/roads/tessaroInventory.h"
#include "os_common/logging/componentLogger.h"
#include "os_common/logging/debugTracer.h"
#include "os_dep_windows/threads/commonThread.h"
#include "platform/CommandLine.h"
#include "platform/CommandLineArgs.h"
#include "platform/Module.h"
#include "platform/WideText.h"

namespace componentEntry {

std::int32_t installCalled = 0;

namespace {

using StorageApi = hal::StorageApiExtension<hal::StorageApiQuor>;

std::chrono::milliseconds letGoWait = defaultLetGoWait;

// What an unload left allocated because a thread the flash pool let go was
// still inside a device call and may use it when the call returns; freed by
// a later unload once no such thread runs. In the library's own storage, so
// that an unload with nothing left behind has allocated nothing for it, and
// never destroyed once a thread was let go.
struct LeftBehind {
    std::mutex mutex;
    std::vector<ComponentMain*> components;
    std::vector<StorageApi*> storageApis;
};

platform::LibraryStatic<LeftBehind> leftBehindStorage;

LeftBehind& leftBehind() {
    return *leftBehindStorage;
}

void keepForLetGoThreads(ComponentMain* component) {
    const std::size_t running = CommonThread::runningLetGoThreads();
    const char* const notice =
        "%u flash thread(s) still inside a device call at unload: the component, its device "
        "tree and the storage API stay allocated for them\n";
    std::fprintf(stderr, notice, static_cast<unsigned>(running));
    try {
        component->getLogger().log(ComponentLogger::ToFile, notice, static_cast<unsigned>(running));
    } catch (...) {
    }
    LeftBehind& kept = leftBehind();
    std::lock_guard<std::mutex> hold(kept.mutex);
    kept.components.push_back(ComponentMain::releaseInstance());
    if (StorageApi::exists()) {
        kept.storageApis.push_back(StorageApi::releaseInstance());
    }
}

// Frees what earlier unloads left behind (no let-go thread runs any more).
void freeLeftBehind() {
    LeftBehind& kept = leftBehind();
    std::lock_guard<std::mutex> hold(kept.mutex);
    for (ComponentMain* component : kept.components) {
        delete component;
    }
    kept.components.clear();
    for (StorageApi* api : kept.storageApis) {
        delete api;
    }
    kept.storageApis.clear();
}

} // namespace

bool toEngineArgument(const std::u16string& argument, std::string& narrow) {
    // Whole, however long: a value cut to fit a buffer is another value (a
    // path to another file). UTF-8, as the file names the engine hands to
    // the system, so that a path on the command line names the same file
    // whatever the system's code page holds.
    return platform::textFromWide(argument, narrow);
}

namespace {

// The argument as a message shows it: its characters, and each unit that
// is no character of its own as "\u" and its four hex digits.
std::string shownArgument(const std::u16string& argument) {
    static const char digits[] = "0123456789ABCDEF";
    std::string shown;
    for (std::size_t i = 0; i < argument.size(); ++i) {
        const char16_t unit = argument[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < argument.size() &&
            argument[i + 1] >= 0xDC00 && argument[i + 1] <= 0xDFFF) {
            shown += platform::wideToUtf8(argument.substr(i, 2));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            shown += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) {
                shown += digits[(unit >> shift) & 0x0F];
            }
        } else {
            shown += platform::wideToUtf8(std::u16string(1, unit));
        }
    }
    return shown;
}

} // namespace

void attachWithArguments(const std::vector<std::u16string>& arguments) {
    try {
        std::vector<std::unique_ptr<char[]>> buffers;
        std::vector<char*> pointers;
        buffers.reserve(arguments.size());
        pointers.reserve(arguments.size() + 1);
        std::string refusal;
        for (const std::u16string& argument : arguments) {
            std::string converted;
            if (!toEngineArgument(argument, converted) && refusal.empty()) {
                // Its nearest text would name another file: the run is
                // refused rather than read, write or flash by that one.
                refusal = "Command line argument <" + shownArgument(argument) +
                          "> holds a UTF-16 unit that is no character (an unpaired "
                          "surrogate) and names nothing the component can open";
            }
            std::unique_ptr<char[]> buffer(new char[converted.size() + 1]());
            converted.copy(buffer.get(), converted.size());
            pointers.push_back(buffer.get());
            buffers.push_back(std::move(buffer));
        }
        pointers.push_back(nullptr);
        // Whether initialisation succeeded is the component's business: the
        // library loads either way.
        ComponentMain::getInstance()->initializeEngine(static_cast<int>(arguments.size()),
                                                       pointers.data(), refusal);
    } catch (...) {
        // Nothing may escape into the loader.
    }
}

bool processAttach() {
    std::vector<std::u16string> arguments;
    try {
        if (!platform::CommandLineToArgvW(platform::getCommandLine(), arguments)) {
            return false;
        }
    } catch (...) {
        return false;
    }
    attachWithArguments(arguments);
    return true;
}

void setLetGoWait(std::chrono::milliseconds bound) {
    letGoWait = bound;
}

void processDetach(bool processEnding) {
    try {
        ComponentMain* component = ComponentMain::getInstance();
        DebugTracer::setTraceTarget(nullptr);
        if (installCalled == 0) {
            component->cleanup();
        }
        // The road inventories started last and log through the component's
        // logger: they go first. A property query after Install may have
        // created them again; nothing outlives the library. The roads run on
        // the calling thread only.
        TessaroInventory::shutdown();
        NvmeBootInventory::shutdown();
        // A flash the task pool gave up on may still run on a thread it let
        // go, using the component, its device tree and the storage API. When
        // the process ends, its other threads are already gone.
        const std::chrono::milliseconds wait =
            processEnding ? std::chrono::milliseconds(0) : letGoWait;
        if (Corvane::Installer::releaseLetGoTasks(wait)) {
            hal::logStream = nullptr;
            ComponentMain::deleteInstance();
            if (StorageApi::exists()) {
                StorageApi::deleteInstance();
            }
            freeLeftBehind();
            platform::libraryUnloaded();
        } else {
            // Such a thread is the operating system's to end; freeing what
            // it uses would pull it from under the thread.
            keepForLetGoThreads(component);
        }
    } catch (...) {
    }
}

} // namespace componentEntry
