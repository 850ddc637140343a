#pragma once

#include <string>
#include <vector>

#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/COMMON/list.h"
#include "projects/COMMON/map.h"
#include "projects/QUORMOD/core/associations.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/hostbusadapter.h"

namespace Operations {

// Finds the storage enclosures of a controller, one box index after the
// other, and keeps each physical enclosure one device however many box
// indexes (paths) reach it. Enclosures that are no longer found are detached.
class DiscoverStorageEnclosure : public Schema::VisitorArrayController,
                                 public Schema::VisitorHostBusAdapter,
                                 public Core::DeviceOperation {
public:
    // An enclosure made in this visit: the serial number it was recognised
    // by (empty when it had none) and its identity text.
    struct SeenEnclosure {
        std::string serial;
        std::string identity;
    };
    using IdentityList = Common::list<SeenEnclosure>;

    DiscoverStorageEnclosure();
    ~DiscoverStorageEnclosure() override;

    Core::OperationReturn visit(Schema::ArrayController& device) override;
    Core::OperationReturn visit(Schema::HostBusAdapter& device) override;
    using Core::DeviceOperation::visit;
    std::string GetOperationName() override;
    int GetCategory() override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    // One box probe: true when the controller reports an enclosure at that
    // box index, whether it made a new enclosure or gave an earlier one a
    // further path; false when the command failed or the index is empty.
    // A serial number already met in this visit is a further path to that
    // enclosure, which keeps the identity of the box index it was first
    // found at; an enclosure without a serial is one per box index.
    static bool DiscoverBox(Schema::ArrayController& controller, BMICDevice& bmic,
                            unsigned char boxIndex, unsigned char cageIndex,
                            IdentityList& seenIdentities, Core::DeviceList& stale,
                            Common::shared_ptr<Core::Device> controllerPtr);

    // The enclosures formed by the devices behind the adapter, given as the
    // address map lists them.
    static void DiscoverBehindAdapter(Schema::HostBusAdapter& adapter,
                                      const Common::list<std::string>& addresses);

    // The SAS topology behind a host bus adapter, by port key (two hex
    // digits of the phy and the SAS address): the devices attached to each
    // port, and the expanders below each port.
    struct HbaTopology {
        Common::map<std::string, Common::list<std::string>> attached;
        Common::map<std::string, Common::list<std::string>> childExpanders;
        // By enclosure identity, the drives every path to that enclosure has
        // shown so far in this walk: a second path that sees fewer drives
        // loses none of them.
        Common::map<std::string, Common::list<std::string>> enclosureDrives;
    };
    // The enclosure of the expander at that key (when a SEP is attached to
    // it), then those of the expanders below it at the next depth. `path`
    // holds the keys above, so that a looped topology cannot recurse.
    static void DiscoverBelowExpander(Schema::HostBusAdapter& adapter, HbaTopology& topology,
                                      const std::string& key, unsigned depth,
                                      std::vector<std::string>& path);
};

} // namespace Operations
