#include "component/loadEntry.h"

#include <memory>

#include "component/componentMain.h"
#include "os_common/hal/storageApiExtension.h"
#include "os_common/installer/roads/nvmeBootInventory.h"
#include "os_common/installer/roads/tessaroInventory.h"
#include "os_common/logging/debugTracer.h"
#include "platform/CodePage.h"
#include "platform/CommandLine.h"
#include "platform/CommandLineArgs.h"

namespace componentEntry {

std::int32_t installCalled = 0;

namespace {

// Each argument gets a buffer of this size, its terminating 0 included.
const std::size_t argumentBufferSize = 1024;

bool isHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

} // namespace

std::string toAnsiArgument(const std::u16string& argument) {
    std::string converted = platform::toAnsiCodePage(argument);
    if (converted.size() < argumentBufferSize) {
        return converted;
    }
    // The longest prefix of whole characters whose conversion fits; the
    // converted length grows with the prefix, so a binary search finds it.
    std::size_t low = 0;
    std::size_t high = argument.size();
    std::string best;
    while (low < high) {
        std::size_t middle = low + (high - low + 1) / 2;
        if (middle < argument.size() && middle > 0 && isHighSurrogate(argument[middle - 1])) {
            --middle; // never split a surrogate pair
        }
        if (middle <= low) {
            break;
        }
        std::string candidate = platform::toAnsiCodePage(argument.substr(0, middle));
        if (candidate.size() < argumentBufferSize) {
            best.swap(candidate);
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return best;
}

void attachWithArguments(const std::vector<std::u16string>& arguments) {
    try {
        std::vector<std::unique_ptr<char[]>> buffers;
        std::vector<char*> pointers;
        buffers.reserve(arguments.size());
        pointers.reserve(arguments.size() + 1);
        for (const std::u16string& argument : arguments) {
            const std::string converted = toAnsiArgument(argument);
            std::unique_ptr<char[]> buffer(new char[argumentBufferSize]());
            converted.copy(buffer.get(), argumentBufferSize - 1);
            pointers.push_back(buffer.get());
            buffers.push_back(std::move(buffer));
        }
        pointers.push_back(nullptr);
        // Whether initialisation succeeded is the component's business: the
        // library loads either way.
        ComponentMain::getInstance()->initializeEngine(static_cast<int>(arguments.size()),
                                                       pointers.data());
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

void processDetach() {
    try {
        ComponentMain* component = ComponentMain::getInstance();
        DebugTracer::setTraceTarget(nullptr);
        if (installCalled == 0) {
            component->cleanup();
        }
        ComponentMain::deleteInstance();
        if (hal::StorageApiExtension<hal::StorageApiQuor>::exists()) {
            hal::StorageApiExtension<hal::StorageApiQuor>::deleteInstance();
        }
        // A property query after Install may have created the road
        // inventories again; nothing outlives the library.
        TessaroInventory::shutdown();
        NvmeBootInventory::shutdown();
    } catch (...) {
    }
}

} // namespace componentEntry
