#pragma once

namespace hal {

// The storage API as the devices see it: every attribute of a device is read
// through it. A device without one cannot be asked anything.
class StorageApiInterface {
public:
    virtual ~StorageApiInterface() = 0;

protected:
    StorageApiInterface() = default;
};

inline StorageApiInterface::~StorageApiInterface() = default;

} // namespace hal
