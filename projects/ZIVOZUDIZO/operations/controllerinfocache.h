#pragma once

// The helpers of the cache, battery, cache-size and power-mode publishers of
// the controller information visit (their publishers are declared with the
// others in controllerinfopublishers.h).

#include <cstdint>
#include <string>

#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"

namespace Operations {

// The battery status text of the cache configuration status record; empty
// without battery packs or without a cache board.
std::string GetBatteryStatusText(Schema::ArrayController& controller, const AnswerView& cache);

// Read, write and total cache sizes, battery-backed shares, transformation
// cache size and the cache ratios. `splitCache` is the controller's split
// cache flag.
void PublishCacheSizes(Schema::ArrayController& controller, const AnswerView& cache,
                       const AnswerView& identify, const AnswerView& featurePages,
                       bool hasFeaturePages, bool splitCache);
void PublishCacheRatio(Schema::ArrayController& controller, const AnswerView& identify,
                       const AnswerView& cache);

struct CacheRatioPercents {
    std::uint8_t read = 0;
    std::uint8_t write = 0;
};
// The configured read/write split of the cache.
CacheRatioPercents GetCacheRatioPercents(const AnswerView& cache);
// The battery-backed share of the total cache in percent, rounded down to a
// multiple of 5; 0 when the total is 0. The published total and non-battery-
// backed sizes are used when the total is there and not 0, else the record's.
double GetBatteryBackedCachePercent(Schema::ArrayController& controller, const AnswerView& cache);

// The text of a power mode code; empty for a code without one.
std::string PowerModeToText(std::uint32_t code);

} // namespace Operations
