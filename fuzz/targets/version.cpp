// Version texts (from component XML, drives and controllers) and their
// comparison: two texts separated by a newline, compared both ways as plain
// dotted versions and as drive revisions. An order that is not one (a < b
// and b < a, or a text unequal to itself) stops the run.

#include "fuzz/fuzzTarget.h"

#include <cstdlib>
#include <string>

#include "os_common/generic/version.h"

namespace fuzz_version {

template <class V> void compareBothWays(const std::string& a, const std::string& b) {
    const V first(a);
    const V second(b);
    const std::int32_t forward = first.compare(second);
    const std::int32_t backward = second.compare(first);
    if ((forward < 0) != (backward > 0) || (forward == 0) != (backward == 0))
        std::abort();
    if (first.compare(first) != 0)
        std::abort();
    (void)first.toString();
    (void)VersionBase::weightedSum(first.parse(a), 100);
}

} // namespace fuzz_version

CP_FUZZ_TARGET(version) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string::size_type cut = text.find('\n');
    const std::string a = text.substr(0, cut);
    const std::string b = cut == std::string::npos ? std::string() : text.substr(cut + 1);
    fuzz_version::compareBothWays<SimpleVersion>(a, b);
    fuzz_version::compareBothWays<QJDriveVersion>(a, b);
    return 0;
}
