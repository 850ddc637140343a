#include "os_common/hal/uniqueInterface.h"

bool UniqueInterface::compare_ptr::operator()(const UniqueInterface* a,
                                              const UniqueInterface* b) const {
    if (a == nullptr || b == nullptr) {
        throw InvalidNullIDPointer(__FILE__, __LINE__);
    }
    // std::string compares through char_traits<char>, which compares as
    // unsigned char: byte order regardless of the sign of char.
    return a->getId().compare(b->getId()) < 0;
}
