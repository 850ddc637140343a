/*
 * Supplies the default wide rendering, built from each subclass's toString.
 */
#include "os_common/exception_handling/printableInterface.h"

#include "platform/WideText.h"

std::u16string PrintableInterface::toWString() const {
    return platform::textToWide(toString());
}
