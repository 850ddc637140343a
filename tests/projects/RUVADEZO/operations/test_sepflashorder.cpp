/*
 * Checks that WriteFlashSEPFirmware::OrderSEPSelection sorts a device list in place by the rule of
 * the given product key. Each row builds SEPs with SepOrderList, orders them, and reads the order
 * back by unique id with SepOrderNames. By these rows, the switch key orders by device number
 * ascending. The other key orders by active-path box descending, uses box instead when one SEP
 * lacks an active-path box, and keeps the given order when one SEP lacks both. SEPs with equal
 * keys end up reversed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "projects/QUORMOD/core/associations.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/writeflashsepfirmware.h"
#include "projects/ZIVOZUDIZO/operations/enclosureproductids.h"
#include "projects/ZIVOZUDIZO/schema/sep.h"

namespace {

namespace SepOrderSP = Interface::ZivozudIzo::SEP;
namespace SepOrderIds = Operations::EnclosureProductIds;

// One SEP of a row: its name and the three attributes the order may use
// (null: the SEP lacks it).
struct SepOrderSep {
    const char* name;
    const char* deviceNumber;
    const char* activePathBox;
    const char* box;
};

Core::DeviceList SepOrderList(const std::vector<SepOrderSep>& seps) {
    Core::DeviceList list;
    for (const SepOrderSep& each : seps) {
        // The name doubles as the SEP's unique id below, which is what SepOrderNames reads back to
        // recover the order.
        Common::shared_ptr<Core::Device> sep(new Schema::SEP(each.name, true, each.name));
        Core::AttributeSubscriber::SetStringAttribute(*sep, Interface::QUORMod::ATTR_NAME_UNIQUE_ID,
                                                      each.name);
        const std::pair<const char*, const char*> attributes[] = {
            {SepOrderSP::ATTR_NAME_DEVICE_NUMBER, each.deviceNumber},
            {SepOrderSP::ATTR_NAME_ACTIVE_PATH_BOX, each.activePathBox},
            {SepOrderSP::ATTR_NAME_BOX, each.box}};
        for (const auto& attribute : attributes) {
            // A null field removes the attribute instead of setting it, so the SEP really lacks it
            // and the order has to fall back as the rows expect.
            if (attribute.second != nullptr)
                Core::AttributeSubscriber::SetStringAttribute(*sep, attribute.first,
                                                              attribute.second);
            else
                sep->RemoveAttribute(attribute.first);
        }
        list.push_back(sep);
    }
    return list;
}

std::vector<std::string> SepOrderNames(const Core::DeviceList& list) {
    std::vector<std::string> names;
    for (const Common::shared_ptr<Core::Device>& sep : list)
        names.push_back(sep->GetAttribute(Interface::QUORMod::ATTR_NAME_UNIQUE_ID));
    return names;
}

TEST(SepParallelFlashOrder, SepsAreFlashedInTheOrderOfTheirProduct) {
    // The backplane key takes the box-based rule; the switch key takes the device-number rule of
    // the first row.
    const std::string plain = SepOrderIds::kFennBackplane4;
    const std::string switches = SepOrderIds::kTorlaSwitch24;
    struct Row {
        const char* what;
        std::string productKey;
        std::vector<SepOrderSep> seps;
        std::vector<std::string> expected;
    };
    // In the number row, "07" ranks as 7, below 10, and the unreadable "x" ranks last, so the keys
    // are compared as numbers, not as text.
    const Row rows[] = {
        // Equal keys change places as well: the two 3s come out swapped.
        {"switch group by device number, ascending",
         switches,
         {{"a", "5", "1", "1"}, {"b", "3", "9", "9"}, {"c", "3", "2", "2"}, {"d", "1", "4", "4"}},
         {"d", "c", "b", "a"}},
        {"by active-path box, descending",
         plain,
         {{"a", "1", "2", "7"}, {"b", "2", "9", "1"}, {"c", "3", "2", "1"}, {"d", "4", "5", "1"}},
         {"b", "d", "c", "a"}},
        {"one without an active-path box: by box",
         plain,
         {{"a", "1", "5", "1"}, {"b", "2", nullptr, "3"}, {"c", "3", "1", "2"}},
         {"b", "c", "a"}},
        {"one without any box: as given",
         plain,
         {{"a", "1", nullptr, "1"}, {"b", "2", nullptr, nullptr}, {"c", "3", nullptr, "2"}},
         {"a", "b", "c"}},
        {"all keys equal: reversed",
         plain,
         {{"a", "1", "4", "4"}, {"b", "2", "4", "4"}, {"c", "3", "4", "4"}},
         {"c", "b", "a"}},
        {"keys read as 16-bit decimal numbers",
         plain,
         {{"a", "1", "07", "1"}, {"b", "2", "10", "1"}, {"c", "3", "x", "1"}},
         {"b", "a", "c"}},
        {"a single SEP", plain, {{"a", "1", "4", "4"}}, {"a"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Core::DeviceList list = SepOrderList(row.seps);
        // Sorts in place; only the list's order changes, and that order is all the check below
        // compares.
        Operations::WriteFlashSEPFirmware::OrderSEPSelection(list, row.productKey);
        EXPECT_EQ(SepOrderNames(list), row.expected);
    }
}

} // namespace
