#include "platform/sim/SimFiles.h"

#include "platform/HostPath.h"
#include "platform/sim/Utf16Text.h"
#include "sim/Machine.h"

#include <cstdio>
#include <ctime>

namespace platform {
namespace simfiles {

namespace {

// Days between 1601-01-01 and 1970-01-01.
constexpr int64_t kDays1601To1970 = 134774;
constexpr uint64_t kTicksPerSecond = 10000000ull;

int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

uint64_t fromCivil(int year, int month, int day, int hour, int minute, int second) {
    int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
                   kDays1601To1970;
    int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second;
    return seconds < 0 ? 0 : static_cast<uint64_t>(seconds) * kTicksPerSecond;
}

} // namespace

std::string comparable(const std::u16string& windowsPath) {
    std::filesystem::path p = hostPath(windowsPath);
    std::error_code ec;
    if (p.is_relative()) {
        auto abs = std::filesystem::absolute(p, ec);
        if (!ec)
            p = abs;
    }
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return simtext::upperAscii(s);
}

const nlohmann::json* fileEntry(const std::u16string& windowsPath) {
    auto& m = sim::Machine::instance();
    const auto& files = m.section("files");
    if (!files.is_object())
        throw sim::MachineError("simulated machine file '" + m.path() +
                                "': section 'files' must be an object");
    const std::string wanted = comparable(windowsPath);
    for (auto it = files.begin(); it != files.end(); ++it) {
        std::u16string key = simtext::fromUtf8(it.key());
        // A key without a drive letter or leading separator is taken from the
        // machine file's folder.
        bool rooted = (key.size() >= 2 && key[1] == u':') ||
                      (!key.empty() && (key[0] == u'\\' || key[0] == u'/'));
        if (!rooted)
            key = simtext::fromUtf8(m.resolvePath(simtext::toUtf8(key)));
        if (comparable(key) == wanted) {
            if (!it->is_object())
                throw sim::MachineError("simulated machine file '" + m.path() + "': files entry '" +
                                        it.key() + "' must be an object");
            return &*it;
        }
    }
    return nullptr;
}

uint64_t parseLocalTime(const std::string& text, const std::string& where) {
    int y, mo, d, h, mi, s;
    char tail;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) !=
            6 ||
        y < 1601 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 || h < 0 ||
        mi < 0 || s < 0)
        throw sim::MachineError("simulated machine file '" + sim::Machine::instance().path() +
                                "': " + where + " must be a local time YYYY-MM-DDTHH:MM:SS");
    return fromCivil(y, mo, d, h, mi, s);
}

uint64_t localFileTimeFromUnix(int64_t seconds, long nanoseconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (!localtime_r(&t, &tm))
        return 0;
    return fromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                     tm.tm_sec) +
           static_cast<uint64_t>(nanoseconds / 100);
}

Civil civilFromLocalFileTime(uint64_t time) {
    int64_t seconds = static_cast<int64_t>(time / kTicksPerSecond);
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    Civil c{};
    civilFromDays(days - kDays1601To1970, c.year, c.month, c.day);
    c.hour = static_cast<int>(rest / 3600);
    c.minute = static_cast<int>(rest / 60 % 60);
    c.second = static_cast<int>(rest % 60);
    return c;
}

} // namespace simfiles
} // namespace platform
