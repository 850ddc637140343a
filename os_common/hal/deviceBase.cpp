#include "os_common/hal/deviceBase.h"

namespace hal {

DeviceBase::DeviceBase(const std::string& id, StorageApiInterface* hwInterface)
    : id(id), hwInterface(hwInterface) {}

DeviceBase::~DeviceBase() {
    clearChildren();
}

std::string DeviceBase::getId() const {
    return id;
}

std::string DeviceBase::getDescription() const {
    return std::string();
}

std::int32_t DeviceBase::getDeviceType() const {
    return Unknown;
}

std::string DeviceBase::getAttribute(const std::string& name) const {
    if (hwInterface == nullptr) {
        throw UseOfNullInterfaceException(__FILE__, __LINE__) << "device <" << id << ">";
    }
    return hwInterface->getAttribute(id, name);
}

std::string DeviceBase::getFirmwareVersion() const {
    return std::string();
}

std::string DeviceBase::getProductId() const {
    return std::string();
}

std::string DeviceBase::getSerialNumber() const {
    return std::string();
}

const DeviceBase* DeviceBase::getControllerNode() const {
    return nullptr;
}

void DeviceBase::printTree(std::string& text) const {
    text.clear();
    printSubtree(text, 0);
}

void DeviceBase::printSubtree(std::string& text, int depth) const {
    const std::string description = getDescription();
    if (!description.empty()) {
        text.append(static_cast<std::size_t>(depth) * 2, ' ');
        text += description;
        text += "\n";
    }
    for (const DeviceBase* child : children) {
        child->printSubtree(text, description.empty() ? depth : depth + 1);
    }
}

bool DeviceBase::getStatus(std::string& text) const {
    text.clear();
    return false;
}

bool DeviceBase::checkStatus() const {
    std::string text;
    return getStatus(text);
}

bool DeviceBase::checkParentsStatus() const {
    for (const DeviceBase* ancestor = parent; ancestor != nullptr && ancestor->parent != nullptr;
         ancestor = ancestor->parent) {
        if (!ancestor->checkStatus()) {
            return false;
        }
    }
    return true;
}

bool DeviceBase::checkAssociatesStatus() const {
    for (const DeviceBase* associate : associates) {
        if (!associate->checkStatus()) {
            return false;
        }
    }
    return true;
}

bool DeviceBase::checkAssociatesTreeStatus() const {
    for (const DeviceBase* associate : associates) {
        if (associate->getDeviceType() == Port) {
            continue;
        }
        for (const DeviceBase* related : associate->associates) {
            if (!related->checkStatus()) {
                return false;
            }
        }
        for (const DeviceBase* child : associate->children) {
            if (!child->checkStatus()) {
                return false;
            }
        }
    }
    return true;
}

void DeviceBase::addAssociate(DeviceBase* associate) {
    if (associate != nullptr && associate != this) {
        associates.insert(associate);
    }
}

DeviceBase* DeviceBase::addChild(DeviceBase* child) {
    if (child == nullptr) {
        return nullptr;
    }
    const auto inserted = children.insert(child);
    if (!inserted.second) {
        delete child;
        return *inserted.first;
    }
    child->parent = this;
    return child;
}

void DeviceBase::clearChildren() {
    Set doomed;
    doomed.swap(children);
    for (DeviceBase* child : doomed) {
        delete child;
    }
}

} // namespace hal
