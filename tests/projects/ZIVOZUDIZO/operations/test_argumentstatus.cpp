/*
 * Checks how PublishArgumentStatus writes a failure status and an argument name into an operation
 * result. Each table row starts from a successful result, which may be seeded with an earlier
 * argument name. It then applies its calls in order and compares the final status and name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/publishargumentstatus.h"

namespace {

namespace QM = Interface::QUORMod;

struct Call {
    const char* status;
    const char* name;
};

// A null expected name means the attribute must be absent, not empty.
struct Row {
    const char* what;
    const char* earlierName; // an argument name the result held before, or null
    std::vector<Call> calls;
    const char* status;
    const char* name; // null: no ATTR_NAME_ARGUMENT_NAME
};

TEST(PublishArgumentStatus, StatusThenNameAndAnEmptyNameKeepsTheEarlierOne) {
    const std::vector<Row> rows = {
        {"missing with its name",
         nullptr,
         {{"ATTR_VALUE_STATUS_ARGUMENT_MISSING", "ATTR_NAME_SCSI_COMMAND"}},
         "ATTR_VALUE_STATUS_ARGUMENT_MISSING",
         "ATTR_NAME_SCSI_COMMAND"},
        {"empty name publishes none",
         nullptr,
         {{"ATTR_VALUE_STATUS_ARGUMENT_INVALID", ""}},
         "ATTR_VALUE_STATUS_ARGUMENT_INVALID",
         nullptr},
        {"empty name keeps an earlier one",
         "ATTR_NAME_BMIC_COMMAND",
         {{"ATTR_VALUE_STATUS_ARGUMENT_INVALID", ""}},
         "ATTR_VALUE_STATUS_ARGUMENT_INVALID",
         "ATTR_NAME_BMIC_COMMAND"},
        {"the second call wins",
         nullptr,
         {{"ATTR_VALUE_STATUS_ARGUMENT_MISSING", "ATTR_NAME_BUFFER_ADDRESS"},
          {"ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_BUFFER_SIZE"}},
         "ATTR_VALUE_STATUS_ARGUMENT_INVALID",
         "ATTR_NAME_BUFFER_SIZE"},
        {"a null name is an empty one",
         nullptr,
         {{"ATTR_VALUE_STATUS_ARGUMENT_MISSING", nullptr}},
         "ATTR_VALUE_STATUS_ARGUMENT_MISSING",
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row gets a fresh successful result, so nothing published in one row carries into
        // the next.
        Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
        if (row.earlierName != nullptr) {
            Core::AttributeSubscriber::SetStringAttribute(result, QM::ATTR_NAME_ARGUMENT_NAME,
                                                          row.earlierName);
        }
        for (const Call& call : row.calls) {
            // Calls are applied in order, so with two calls the second one's status and non-empty
            // name are the ones left standing.
            Operations::PublishArgumentStatus(call.status, call.name, result);
        }
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), row.status);
        // Any published status turns the result into a failure, MISSING as well as INVALID.
        EXPECT_FALSE(result.IsSuccess());
        // A null expected name is checked as absence, because an empty or null published name
        // leaves any earlier name untouched.
        if (row.name == nullptr) {
            EXPECT_FALSE(result.HasAttribute(QM::ATTR_NAME_ARGUMENT_NAME));
        } else {
            EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_ARGUMENT_NAME), row.name);
        }
    }
}

} // namespace
