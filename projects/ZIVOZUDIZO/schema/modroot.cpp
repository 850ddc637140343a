/*
 * Builds tree root devices that each take a key from a process-wide counter and publish their
 * type, that key and the library version as attributes. Create and Clone are the only makers, and
 * each hands out its root through GetSharedThis, which shares the self count made in the
 * constructor.
 */
#include "projects/ZIVOZUDIZO/schema/modroot.h"

#include <atomic>

#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/library.h"
#include "projects/QUORMOD/core/vocabulary.h"

namespace Schema {

namespace RootNames = Interface::ZivozudIzo::ModRoot;

namespace {

// fetch_add returns the value before the increment, so the first root gets "MR:0" and the next
// "MR:1", even when threads construct at once.
std::atomic<unsigned int> constructionCounter{0};

std::string VersionText() {
    // Four version numbers joined by dots, then a blank and the build date text.
    return Common::ToString(Core::GetQuorModMajorVersion()) + "." +
           Common::ToString(Core::GetQuorModMinorVersion()) + "." +
           Common::ToString(Core::GetQuorModRevision()) + "." +
           Common::ToString(Core::GetQuorModBuildNumber()) + " " +
           std::string(Core::GetQuorModBuildDate());
}

void Publish(Core::AttributeSource& device, const char* name, const std::string& text) {
    device.SetAttribute(Core::Attribute(name, Core::AttributeValue(text)));
}

} // namespace

Common::shared_ptr<Core::Device> ModRoot::Create() {
    ModRoot* root = new ModRoot();
    return root->GetSharedThis();
}

ModRoot::ModRoot()
    : keyText("MR:" + Common::ToString(constructionCounter.fetch_add(1))),
      selfCount(Pointer::NewUnownedCount()) {
    Publish(*this, RootNames::ATTR_NAME_TYPE, RootNames::ATTR_VALUE_TYPE_MOD_ROOT);
    Publish(*this, RootNames::ATTR_NAME_UNIQUE_ID, keyText);
    Publish(*this, RootNames::ATTR_NAME_QUORMOD_VERSION, VersionText());
}

// Keeps the key, so IsSameDevice treats the copy as the same device, but makes the copy its own
// self count.
ModRoot::ModRoot(const ModRoot& other)
    : CloneableInherit(other), DeviceOperationRegistry<ModRoot>(), keyText(other.keyText),
      selfCount(Pointer::NewUnownedCount()) {}

// The self count is freed by the last pointer that shares it.
ModRoot::~ModRoot() = default;

bool ModRoot::IsSameDevice(Core::Device& other) {
    Guard guard(*this);
    auto* root = dynamic_cast<ModRoot*>(&other);
    return root != nullptr && root->keyText == keyText;
}

Common::shared_ptr<Core::Device> ModRoot::GetSharedThis() {
    Guard guard(*this);
    return Pointer::ShareUnownedCount(this, selfCount);
}

std::string ModRoot::GetKey() {
    return keyText;
}

Common::shared_ptr<Core::Device> ModRoot::Clone() {
    ModRoot* copy = new ModRoot(*this);
    return copy->GetSharedThis();
}

Core::OperationReturn ModRoot::Accept(Core::VisitorDevice& visitor) {
    return AcceptAs<VisitorModRoot>(*this, visitor);
}

} // namespace Schema
