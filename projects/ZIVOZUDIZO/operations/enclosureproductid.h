#pragma once

// The canonical product id of an enclosure family and the enclosure's
// marketing name. Several product ids stand for one kind of enclosure; the
// canonical id makes them compare equal (the SEP image family is chosen by
// it, so a wrong id flashes the wrong family or none).

#include <string>

#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/device.h"

namespace Operations {

// The device's canonical product id; its own product id when no rule maps
// it; empty when it has none. Takes no lock of its own while it walks up the
// tree, so a caller may hold the tree lock or not.
std::string GetCanonicalEnclosureProductId(Common::shared_ptr<Core::Device> device);

// Sets the enclosure's marketing name: from its product id, else from its
// canonical id, else the generic name.
void SetEnclosureMarketingName(Common::shared_ptr<Core::Device> enclosure);

} // namespace Operations
