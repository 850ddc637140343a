#include "platform/LocalTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <thread>
#include <vector>

namespace {

bool sameTime(const std::tm& a, const std::tm& b) {
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday &&
           a.tm_hour == b.tm_hour && a.tm_min == b.tm_min && a.tm_sec == b.tm_sec &&
           a.tm_wday == b.tm_wday && a.tm_yday == b.tm_yday && a.tm_isdst == b.tm_isdst;
}

// Several threads convert different times at once, as the engine's log, the
// storage library's event stamps and the Tessaro log do. A conversion that
// hands out one shared record lets a thread read another thread's time; each
// result must be the one its own time gave when converted alone.
TEST(LocalTime, ThreadsConvertingAtOnceEachGetTheirOwnTime) {
    // Times whose every field differs from the next: a prime step of seconds
    // over about thirty years, both sides of any daylight-saving change.
    std::vector<std::time_t> times;
    std::vector<std::tm> alone;
    for (std::time_t t = 946684800; times.size() < 64; t += 14'999'999 + 3 * 3600 + 7 * 60 + 13) {
        std::tm result{};
        ASSERT_TRUE(platform::localTime(t, result)) << t;
        times.push_back(t);
        alone.push_back(result);
    }

    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    std::atomic<int> ready{0};
    std::atomic<int> wrong{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int n = 0; n < kThreads; ++n) {
        threads.emplace_back([&, n] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
                std::this_thread::yield();
            }
            for (int round = 0; round < kRounds; ++round) {
                // Each thread walks the times from its own starting point, so
                // that threads convert different times at the same moment.
                for (std::size_t i = 0; i < times.size(); ++i) {
                    const std::size_t k = (i + static_cast<std::size_t>(n) * 7) % times.size();
                    std::tm result{};
                    if (!platform::localTime(times[k], result)) {
                        failed.fetch_add(1);
                    } else if (!sameTime(result, alone[k])) {
                        wrong.fetch_add(1);
                    }
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
}

// The calendar fields are those of the local clock: converting them back
// gives the time converted.
TEST(LocalTime, FieldsConvertBackToTheSameTime) {
    for (const std::time_t t : {std::time_t{0}, std::time_t{951782400}, std::time_t{1700000000}}) {
        std::tm result{};
        ASSERT_TRUE(platform::localTime(t, result)) << t;
        EXPECT_EQ(std::mktime(&result), t) << t;
    }
}

} // namespace
