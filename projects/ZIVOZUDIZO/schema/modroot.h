#pragma once

#include <string>

#include "projects/ZIVOZUDIZO/schema/frame.h"

namespace Schema {

class ModRoot;

class VisitorModRoot {
public:
    virtual ~VisitorModRoot() = default;
    virtual Core::OperationReturn visit(ModRoot& device) = 0;
};

// The root of the device tree. It hands out pointers to itself through a
// count that it does not own, so that its reference to itself does not keep
// it alive: roots are therefore only made by Create (and Clone), which
// share that count at once.
class ModRoot : public Common::CloneableInherit<Core::DeviceComposite,
                                                Common::shared_ptr<Core::Device>, ModRoot>,
                public DeviceOperationRegistry<ModRoot> {
public:
    // A new root, "MR:" followed by the number of roots made before it.
    static Common::shared_ptr<Core::Device> Create();

    ~ModRoot() override;

    bool IsSameDevice(Core::Device& other) override;
    Common::shared_ptr<Core::Device> GetSharedThis() override;
    std::string GetKey() override;
    // A copy with the same key, sharing the copy's own self count.
    Common::shared_ptr<Core::Device> Clone() override;
    Core::OperationReturn Accept(Core::VisitorDevice& visitor) override;

private:
    friend class Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>,
                                          ModRoot>;
    using Pointer = Common::shared_ptr<Core::Device>;

    ModRoot();
    ModRoot(const ModRoot& other);

    std::string keyText;
    Pointer::Count* selfCount;
};

} // namespace Schema
