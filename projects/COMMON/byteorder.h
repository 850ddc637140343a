#pragma once

namespace Common {

// Controller data structures are little-endian, and so is every host the
// library is built for: bringing one of them into host order changes nothing.
// The commands still call it on each structure they read, so that the place
// for a conversion exists should a big-endian host ever appear.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the storage library reads controller data in little-endian order");

template <class Structure> inline void ConvertByteOrder(Structure&) {}

} // namespace Common
