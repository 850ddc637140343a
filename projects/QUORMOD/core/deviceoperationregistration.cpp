/*
 * Keeps three process-wide tables for device operations: the known device types, each with the
 * list it fills; the allowed type and operation pairs; and one creator per operation name. Texts
 * go into fixed arrays, so each registration checks length and capacity first and refuses with a
 * log line rather than growing. RegisterOperation records a pair and its creator and, when
 * automatic, adds a fresh operation to the type's list. EnableOperation does the same later for a
 * recorded pair. Either reaches a list only if its type was registered first.
 */
#include "projects/QUORMOD/core/deviceoperationregistration.h"

#include <cstring>

#include "platform/Module.h"
#include "projects/COMMON/debuglog.h"
#include "projects/QUORMOD/core/device.h"

namespace Core {

namespace {

// One byte more than the longest accepted text, for the terminator: a 99-character text fills all
// 100 bytes.
constexpr std::size_t FieldSize = MaxRegisteredTextLength + 1;

struct RegisteredType {
    char name[FieldSize];
    // May be null, in which case automatic registration and EnableOperation skip the type.
    OperationList* registry;
};

struct RegisteredPair {
    char type[FieldSize];
    char operation[FieldSize];
};

RegisteredType RegisteredTypes[MaxRegisteredTypes];
unsigned int RegisteredTypeCount = 0;
RegisteredPair RegisteredPairs[MaxRegisteredPairs];
unsigned int RegisteredPairCount = 0;

// One list across all types, keyed in effect by operation name; the function-local static is built
// on the first call.
Common::list<Common::shared_ptr<DeviceOperationCreatorBase>>& RegisteredCreators() {
    static platform::LibraryStatic<Common::list<Common::shared_ptr<DeviceOperationCreatorBase>>>
        creators;
    return *creators;
}

// The stored copy is compared with strcmp, so an inner null character would cut it short and let
// different texts match.
bool Fits(const std::string& text) {
    return text.size() <= MaxRegisteredTextLength && text.find('\0') == std::string::npos;
}

void Copy(char (&field)[FieldSize], const std::string& text) {
    // Copies the terminator too; callers check Fits first, which keeps size + 1 within FieldSize.
    std::memcpy(field, text.c_str(), text.size() + 1);
}

// The name is only reachable through an instance, so a throwaway one is made; a creator returning
// null gives an empty name.
std::string NameOf(DeviceOperationCreatorBase& creator) {
    Common::shared_ptr<DeviceOperation> operation = creator.Create();
    return operation ? operation->GetOperationName() : std::string();
}

int FindPair(const std::string& type, const std::string& operation) {
    for (unsigned int i = 0; i < RegisteredPairCount; ++i) {
        if (operation == RegisteredPairs[i].operation && type == RegisteredPairs[i].type) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

} // namespace

OperationRegistry* GetOperationRegistry(Device& device) {
    return dynamic_cast<OperationRegistry*>(&device);
}

void RegisterOperationType(const std::string& type, OperationList* list) {
    // A type already present keeps its first list; the new list is ignored without a log line.
    if (FindRegisteredType(type.c_str()) >= 0) {
        return;
    }
    if (!Fits(type)) {
        Common::DebugLog::Printf(Common::DebugLog::General,
                                 "Operation type refused: text longer than %u characters",
                                 MaxRegisteredTextLength);
        return;
    }
    if (RegisteredTypeCount >= MaxRegisteredTypes) {
        Common::DebugLog::Printf(Common::DebugLog::General,
                                 "Operation type %s refused: the type table is full", type.c_str());
        return;
    }
    Copy(RegisteredTypes[RegisteredTypeCount].name, type);
    RegisteredTypes[RegisteredTypeCount].registry = list;
    ++RegisteredTypeCount;
}

int FindRegisteredType(const char* type) {
    if (type == nullptr) {
        return -1;
    }
    for (unsigned int i = 0; i < RegisteredTypeCount; ++i) {
        if (std::strcmp(RegisteredTypes[i].name, type) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool AddOperationPair(const std::string& type, const std::string& operation) {
    if (FindPair(type, operation) >= 0) {
        return false;
    }
    if (!Fits(type) || !Fits(operation)) {
        Common::DebugLog::Printf(Common::DebugLog::General,
                                 "Operation pair refused: text longer than %u characters",
                                 MaxRegisteredTextLength);
        return false;
    }
    if (RegisteredPairCount >= MaxRegisteredPairs) {
        Common::DebugLog::Printf(Common::DebugLog::General,
                                 "Operation pair %s, %s refused: the pair table is full",
                                 type.c_str(), operation.c_str());
        return false;
    }
    Copy(RegisteredPairs[RegisteredPairCount].type, type);
    Copy(RegisteredPairs[RegisteredPairCount].operation, operation);
    ++RegisteredPairCount;
    return true;
}

void RegisterOperation(const std::string& type,
                       Common::shared_ptr<DeviceOperationCreatorBase> creator, bool automatic) {
    if (!creator) {
        return;
    }
    const std::string name = NameOf(*creator);
    // A pair seen before, or refused, stops here, so repeating a registration never puts a second
    // operation into the type's list.
    if (!AddOperationPair(type, name)) {
        return;
    }
    bool listed = false;
    // Only the first creator of a name is kept; a later one under another type still gets its
    // pair, but EnableOperation will use the first creator.
    for (const auto& known : RegisteredCreators()) {
        if (NameOf(*known) == name) {
            listed = true;
            break;
        }
    }
    if (!listed) {
        RegisteredCreators().PushBack(creator);
    }
    if (automatic) {
        const int row = FindRegisteredType(type.c_str());
        if (row >= 0 && RegisteredTypes[row].registry != nullptr) {
            RegisteredTypes[row].registry->PushBack(creator->Create());
        }
    }
}

void EnableOperation(const std::string& type, const std::string& operation) {
    if (FindPair(type, operation) < 0) {
        return;
    }
    const int row = FindRegisteredType(type.c_str());
    if (row < 0 || RegisteredTypes[row].registry == nullptr) {
        return;
    }
    OperationList& list = *RegisteredTypes[row].registry;
    // An operation of that name already in the list ends the call, so enabling twice adds one
    // entry.
    for (const auto& listed : list) {
        if (listed->GetOperationName() == operation) {
            return;
        }
    }
    // Each creator builds an instance just to compare names; those that do not match are dropped.
    for (const auto& creator : RegisteredCreators()) {
        Common::shared_ptr<DeviceOperation> made = creator->Create();
        if (made && made->GetOperationName() == operation) {
            list.PushBack(made);
            return;
        }
    }
}

} // namespace Core
