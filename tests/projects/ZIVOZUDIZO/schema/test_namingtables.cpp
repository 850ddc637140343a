#include <gtest/gtest.h>

#include <string>

#include "projects/ZIVOZUDIZO/schema/namingtables.h"
#include "tests/fixtures/freshProcess.h"

namespace {

// The maps are process-wide: the process's first look finds them empty, so
// the test runs in a fresh process.
void MapsStartEmptyAndFillOnce() {
    Schema::NameMap* maps[] = {&Schema::HostBusAdapterModels(), &Schema::SepAndSwitchModels(),
                               &Schema::ControllerModels(), &Schema::EnclosureModels(),
                               &Schema::DriveCapacities()};
    for (Schema::NameMap* map : maps) {
        EXPECT_EQ(map->size(), 0u);
    }
    Schema::FillEnclosureModels();
    const std::size_t filled = Schema::EnclosureModels().size();
    EXPECT_GT(filled, 0u);
    // An enclosure model is keyed by its 16-character product identification.
    for (const auto& entry : Schema::EnclosureModels()) {
        EXPECT_EQ(entry.first.size(), 16u);
    }
    Schema::FillEnclosureModels();
    EXPECT_EQ(Schema::EnclosureModels().size(), filled);
    EXPECT_EQ(Schema::SepAndSwitchModels().size(), 0u);
}

TEST(NamingTables, MapsStartEmptyAndFillOnce) {
    CP_IN_A_FRESH_PROCESS(MapsStartEmptyAndFillOnce);
}

TEST(NamingTables, SanitizeAllowedModels) {
    std::size_t count = 0;
    for (const char* const* entry = Schema::SanitizeAllowedDriveModels(); **entry; ++entry) {
        ++count;
    }
    EXPECT_EQ(count, 19u);
    const std::string first = Schema::SanitizeAllowedDriveModels()[0];
    const std::string last = Schema::SanitizeAllowedDriveModels()[count - 1];

    struct Case {
        std::string model;
        bool allowed;
    };
    const Case cases[] = {
        {first, true},
        {"QJ " + last, true},
        // The maker prefix and the blanks of the 40-character field go.
        {"QJ " + first + std::string(40 - 3 - first.size(), ' '), true},
        {"QJ   " + first, true},
        {first.substr(0, first.size() - 1), false},
        {first + "X", false},
        {"QX " + first, false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Schema::IsSanitizeAllowedDriveModel(c.model), c.allowed) << "[" << c.model << "]";
    }
}

} // namespace
