/*
 * Implements the storage API on the library's device tree: device ids resolve through a cached id
 * index, attribute names through a translation map, and each query reads the matching node under
 * that node's tree lock. Construction installs the vocabulary translations, registers and enables
 * library operations, takes the root and builds the index under the object's recursive lock.
 * Refresh and re-enumeration run the library call without that lock and rebuild the index under it
 * afterwards, while findDevice checks each cached entry against the live tree and falls back to a
 * search. Per-device request mutexes, created on first use, serialize requests to one device.
 */
#include "os_common/hal/storageApiQuor.h"
#include "os_common/hal/storageApiQuorLog.h"
#include "os_common/hal/storageApiQuorOperations.h"

#include "os_common/threads/commonLock.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/associations.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/eventsource.h"
#include "projects/QUORMOD/core/finders.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/registerflashoperations.h"
#include "projects/ZIVOZUDIZO/operations/registerdeviceoperations.h"

namespace hal {

namespace {

namespace Names = Interface::QUORMod;

// The location the binding's failures name, the same on every build.
const char* const sourceFile = "os_common/hal/storageApiQuor";

// The length check comes first so that a tail longer than the text gives false instead of an
// out-of-range compare.
bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

// The vocabulary goes in before the index so that nameMap is filled before any lookup; the root
// comes from the library's factory.
StorageApiQuor::StorageApiQuor() {
    installVocabulary();
    configureLibrary();
    Core::DeviceFactory factory;
    root = factory.GetRoot();
    CommonLock lock(this, true);
    rebuildIndex();
}

// Same sequence with a caller-supplied root; a null root leaves the index empty, and findDevice
// then returns null for every id.
StorageApiQuor::StorageApiQuor(DevicePtr libraryRoot) {
    installVocabulary();
    configureLibrary();
    root = libraryRoot;
    CommonLock lock(this, true);
    rebuildIndex();
}

StorageApiQuor::~StorageApiQuor() {
    // The name map first, then the tree (the library keeps its own root).
    nameMap.clear();
    deviceIndex.clear();
    root = DevicePtr();
}

void StorageApiQuor::installVocabulary() {
    // Both checks of an entry run before any of its changes, so a failing
    // entry leaves the earlier ones installed and itself untouched.
    const auto install = [this](const char* shortName, std::string& member,
                                const std::string& libraryName, const char* libraryExpression,
                                bool replaced) {
        // Only identifiers whose short name ends in "StatusValueOk" may map to an empty library
        // name; any other empty name aborts construction with the entries before it already
        // installed.
        if (libraryName.empty() && !endsWith(shortName, "StatusValueOk")) {
            FailedInitializeLibraryException failure(sourceFile, __LINE__);
            failure << "Empty value for attribute " << libraryExpression;
            throw failure;
        }
        if (member.empty()) {
            FailedInitializeLibraryException failure(sourceFile, __LINE__);
            failure << "Empty value for attribute "
                    << (std::string("std::string(") + shortName + ")");
            throw failure;
        }
        // The short name's map entry now gives the library name while the member keeps its
        // prefixed text; nameMap maps both that text and the library name to the library name, so
        // translateName accepts either.
        rebindShortName(shortName, libraryName);
        nameMap[member] = libraryName;
        if (!libraryName.empty()) {
            nameMap[libraryName] = libraryName;
        }
        // For a replaced short name Foo with library name X, the member changes from
        // "::hal::STORAGE_API::Foo" to X, and nameMap[X] maps X to itself; the prefixed text stays
        // mapped to X.
        if (replaced) {
            rebind(shortName, libraryName);
            nameMap[member] = libraryName;
        }
    };
// Each definition line becomes one install call; the quoted expression is only used in the failure
// message.
#define VOCABULARY_TRANSLATED(id, name)                                                            \
    install(#id, id, std::string(name), "std::string(" #name ")", false);
#define VOCABULARY_REPLACED(id, name)                                                              \
    install(#id, id, std::string(name), "std::string(" #name ")", true);
#include "os_common/hal/storageApiQuorVocabulary.def"
#undef VOCABULARY_REPLACED
#undef VOCABULARY_TRANSLATED
}

// Registration must come before EnableOperation, which enables each listed pair; the event source
// is registered with its dump and timing flags off.
void StorageApiQuor::configureLibrary() {
    const bool reenumerateDump = false;
    const bool operationTiming = false;
    EventSourceCreator<EventSourceQUORModTreeDelta>::Register(&reenumerateDump, &operationTiming);
    Core::RegisterDeviceOperations();
    Core::RegisterFlashOperations();
    for (const auto& pair : kEnabledOperations) {
        Core::EnableOperation(pair[0], pair[1]);
    }
}

// A name without a map entry passes through unchanged, so the library's own attribute names work
// as given.
std::string StorageApiQuor::translateName(const std::string& name) const {
    const auto found = nameMap.find(name);
    return found == nameMap.end() ? name : found->second;
}

// Exact comparison against four interface value texts; any other text, including an empty one,
// gives false.
bool StorageApiQuor::isNvmeInterface(const std::string& interfaceValue) {
    return interfaceValue == "ATTR_VALUE_INTERFACE_NVME_SSD" ||
           interfaceValue == "ATTR_VALUE_INTERFACE_NVME_SSD_4K" ||
           interfaceValue == "ATTR_VALUE_INTERFACE_NVME_HDD" ||
           interfaceValue == "ATTR_VALUE_INTERFACE_NVME_HDD_4K";
}

// Cleared first, so a null root leaves an empty index; emplace keeps the first device found for an
// id and ignores later duplicates.
void StorageApiQuor::rebuildIndex() {
    deviceIndex.clear();
    if (!root) {
        return;
    }
    // Every device that is not deleted, in the search's order; the first of
    // two devices with one id wins, as the search would find it first.
    Core::DeviceFinder everything(root);
    Core::DeviceList all = everything.FindAll(Core::DeviceFinder::DIRECTION_DOWN);
    for (auto it = all.Begin(); it != all.End(); ++it) {
        const DevicePtr& device = *it;
        if (device->HasAttribute(Names::ATTR_NAME_UNIQUE_ID)) {
            deviceIndex.emplace(device->GetAttribute(Names::ATTR_NAME_UNIQUE_ID), device);
        }
    }
}

// An empty id returns the root itself. The cached path runs under the API lock, while the fallback
// search runs outside it and stores its result afterwards; an id found nowhere returns null and
// caches nothing.
StorageApiQuor::DevicePtr StorageApiQuor::findDevice(const std::string& deviceId) {
    DevicePtr start;
    {
        CommonLock lock(this, true);
        start = root;
        if (!start || deviceId.empty()) {
            return start;
        }
        const auto found = deviceIndex.find(deviceId);
        if (found != deviceIndex.end()) {
            DevicePtr device = found->second;
            // The tree may have changed since the index was taken (a
            // discovery inside an operation): trust an entry only while its
            // device is still in the tree under that id.
            const TreeLock tree(device);
            // A cached entry is used only while its node is not deleted, is the root or still has
            // a parent, and still carries this id; otherwise the entry is erased and the search
            // runs.
            if (device->IsNotDeleted() && (device.get() == start.get() || device->HasParent()) &&
                device->HasAttributeValue(Names::ATTR_NAME_UNIQUE_ID, deviceId)) {
                return device;
            }
            deviceIndex.erase(found);
        }
    }
    Core::DeviceFinder finder(start);
    finder.AddCriterion(Names::ATTR_NAME_UNIQUE_ID, Core::AttributeValue(deviceId));
    DevicePtr device = finder.FindFirst(Core::DeviceFinder::DIRECTION_DOWN);
    if (device) {
        CommonLock lock(this, true);
        deviceIndex[deviceId] = device;
    }
    return device;
}

// A null device, or a device without a mutex, makes the guard a no-op; otherwise the device's
// recursive mutex is held until the destructor.
StorageApiQuor::TreeLock::TreeLock(const DevicePtr& device)
    : mutex(device ? device->GetLock()
                   : Common::shared_ptr<Common::Synchronization::RecursiveProcessMutex>()) {
    if (mutex) {
        mutex->Lock();
    }
}

StorageApiQuor::TreeLock::~TreeLock() {
    if (mutex) {
        mutex->Unlock();
    }
}

StorageApiQuor::RequestLock::RequestLock(StorageApiQuor& api, const std::string& deviceId) {
    // The loop body runs once while holding the API lock; the map entry for the id is created on
    // first use and kept, and the shared pointer keeps the mutex alive after the lock is released.
    for (CommonLock lock(&api, true); lock.once; lock.once = 0) {
        std::shared_ptr<platform::RequestMutex>& entry = api.requestLocks[deviceId];
        if (!entry) {
            entry = std::make_shared<platform::RequestMutex>();
        }
        mutex = entry;
    }
    // A false result leaves taken false, so the destructor does not unlock a mutex this object
    // never acquired.
    taken = mutex->lock();
    if (!taken) {
        requestLog("Device %s is held by a request that was given up on: nothing sent\n",
                   deviceId.c_str());
    }
}

StorageApiQuor::RequestLock::~RequestLock() {
    if (taken) {
        mutex->unlock();
    }
}

// Returns the trimmed value, or empty text for a null device or an absent attribute.
std::string StorageApiQuor::attributeText(const DevicePtr& device, const std::string& name) {
    if (!device) {
        return std::string();
    }
    // An operation on another thread may be writing the device's attributes
    // (it holds the tree lock for that, except while it waits on a device).
    const TreeLock tree(device);
    if (device->HasAttribute(name)) {
        return Common::Trim(device->GetAttribute(name));
    }
    return std::string();
}

// The re-enumeration sends device requests: it runs without the storage API's
// lock (the library's own locks guard its tree); the index is taken again
// under the lock afterwards.
void StorageApiQuor::reenumerateDevice(DevicePtr device) {
    // A null device, such as findDevice's result for an unknown id, throws instead of returning;
    // the index is rebuilt because re-enumeration may add or remove nodes.
    if (!device) {
        throw FailedInitializeLibraryException(sourceFile, __LINE__);
    }
    Core::Device::ReenumeratePredicate predicate;
    device->Reenumerate(predicate);
    for (CommonLock lock(this, true); lock.once; lock.once = 0) {
        rebuildIndex();
    }
}

// Same contract as reenumerateDevice: null throws, and the index is rebuilt after the library
// call.
void StorageApiQuor::refreshDevice(DevicePtr device) {
    if (!device) {
        throw FailedInitializeLibraryException(sourceFile, __LINE__);
    }
    device->Refresh();
    for (CommonLock lock(this, true); lock.once; lock.once = 0) {
        rebuildIndex();
    }
}

// Looks only at the root's direct children: one whose adapter type equals the generic value and
// whose subsystem id is "0" or empty gets reset. All three names go through the translation map
// first.
void StorageApiQuor::resetGenericHbas(DevicePtr libraryRoot) {
    if (!libraryRoot) {
        return;
    }
    const std::string adapterType = translateName(HbaAttrAdapterType);
    const std::string generic = translateName(HbaAttrAdapterTypeValueGeneric);
    const std::string subsystemId = translateName(HbaAttrSubsystemID);
    for (auto it = libraryRoot->ChildrenBegin(); it != libraryRoot->ChildrenEnd(); ++it) {
        const DevicePtr child = *it;
        if (attributeText(child, adapterType) != generic) {
            continue;
        }
        const std::string subsystem = attributeText(child, subsystemId);
        if (subsystem == "0" || subsystem.empty()) {
            child->Reset();
        }
    }
}

void StorageApiQuor::refreshAll() {
    refreshDevice(root);
}

void StorageApiQuor::refresh(const std::string& deviceId) {
    refreshDevice(findDevice(deviceId));
}

void StorageApiQuor::reenumerateAll() {
    reenumerateDevice(root);
    // Runs after re-enumeration, so it sees the adapters as they were just re-read.
    resetGenericHbas(root);
}

void StorageApiQuor::reenumerate(const std::string& deviceId) {
    reenumerateDevice(findDevice(deviceId));
}

// Matches the current identifier texts only, so any text outside them, including unknown names,
// counts as native.
bool StorageApiQuor::isExternalAttribute(const std::string& attribute) {
    return isExternalIdentifierText(attribute);
}

bool StorageApiQuor::isNativeAttribute(const std::string& attribute) {
    return !isExternalAttribute(attribute);
}

bool StorageApiQuor::deviceExists(const std::string& deviceId) {
    // Because an empty id resolves to the root, an empty id reports true whenever a root exists.
    return static_cast<bool>(findDevice(deviceId));
}

std::string StorageApiQuor::getAttribute(const std::string& deviceId,
                                         const std::string& attribute) {
    // The API lock spans both the lookup and the read, and the attribute name is translated before
    // the read.
    CommonLock lock(this, true);
    std::string result;
    const DevicePtr device = findDevice(deviceId);
    if (device) {
        result = attributeText(device, translateName(attribute));
    }
    return result;
}

void StorageApiQuor::keepReadBackFirmware(const std::string& deviceId,
                                          const std::string& revision) {
    if (revision.empty()) {
        return;
    }
    CommonLock lock(this, true);
    const DevicePtr device = findDevice(deviceId);
    // The empty-id check stops the revision from landing on the root, which findDevice returns for
    // an empty id.
    if (!device || deviceId.empty()) {
        return;
    }
    // The tree's own lock: a re-enumeration may be rewriting the node.
    const Common::shared_ptr<Core::Device::Mutex> mutex = device->GetLock();
    Common::Synchronization::ScopedMutexLock<Core::Device::Mutex> guard(*mutex);
    device->SetAttribute(
        Core::Attribute(translateName(PhysicalDriveAttrFirmware), Core::AttributeValue(revision)));
}

void StorageApiQuor::getChildren(const std::string& deviceId, const std::string& typeFilter,
                                 IdSet& children) {
    CommonLock lock(this, true);
    const DevicePtr device = findDevice(deviceId);
    if (!device) {
        return;
    }
    const TreeLock tree(device);
    // With no filter, only direct children are added; ids are inserted into the caller's set,
    // which keeps its existing entries.
    if (typeFilter.empty()) {
        for (auto it = device->ChildrenBegin(); it != device->ChildrenEnd(); ++it) {
            children.insert(attributeText(*it, Names::ATTR_NAME_UNIQUE_ID));
        }
        return;
    }
    // The type text as given: a type search names the library's own value.
    Core::DeviceFinder finder(device);
    finder.AddCriterion(Names::ATTR_NAME_TYPE, Core::AttributeValue(typeFilter));
    Core::DeviceList found = finder.FindAll(Core::DeviceFinder::DIRECTION_DOWN);
    for (auto it = found.Begin(); it != found.End(); ++it) {
        children.insert(attributeText(*it, Names::ATTR_NAME_UNIQUE_ID));
    }
}

StorageApiQuor::IdSet StorageApiQuor::getChildren(const std::string& deviceId,
                                                  const std::string& typeFilter) {
    // A fresh set, so the result holds only this device's children.
    IdSet children;
    getChildren(deviceId, typeFilter, children);
    return children;
}

void StorageApiQuor::getAssociates(const std::string& deviceId, IdSet& associates) {
    CommonLock lock(this, true);
    const DevicePtr device = findDevice(deviceId);
    if (!device) {
        return;
    }
    const TreeLock tree(device);
    // Every device of every association is added; the set merges duplicates, and a device without
    // a unique id contributes empty text.
    for (auto a = device->AssociationsBegin(); a != device->AssociationsEnd(); ++a) {
        for (auto d = (*a)->DevicesBegin(); d != (*a)->DevicesEnd(); ++d) {
            associates.insert(attributeText(*d, Names::ATTR_NAME_UNIQUE_ID));
        }
    }
}

StorageApiQuor::IdSet StorageApiQuor::getAssociates(const std::string& deviceId) {
    // A fresh set, so the result holds only this device's associates.
    IdSet associates;
    getAssociates(deviceId, associates);
    return associates;
}

} // namespace hal
