#include "projects/QUORMOD/core/finders.h"

#include "platform/Module.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"

namespace Core {

Common::shared_ptr<Device> DeviceFactory::GetRoot() {
    // Made once, on the first call, however many threads ask; released with
    // the library, which frees the whole tree.
    static platform::LibraryStatic<Common::shared_ptr<Device>> root([] {
        Common::shared_ptr<Device> made = Schema::ModRoot::Create();
        made->Refresh();
        return made;
    }());
    return *root;
}

} // namespace Core
