/*
 * Copies an array controller's NVRAM into a file the caller names. visit requires the output file
 * name and I2C id arguments and reads the id through NVRAMAccess. It then sends one NVRAM
 * pass-through read of kNVRAMSize bytes addressed by that id and writes the returned bytes with
 * StoreNVRAMContents. The schema and filter both come from NVRAMAccess, each called with false.
 */
#include "projects/RUVADEZO/operations/readnvram.h"

#include <cerrno>
#include <cstdio>

#include "projects/COMMANDMOD/core/controllercommand.h"
#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/QUORMOD/core/filter.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/writeflashnvram.h"
#include "projects/ZIVOZUDIZO/operations/executecommand.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"
#include "projects/ZIVOZUDIZO/operations/publishargumentstatus.h"

namespace Operations {

namespace {

namespace QM = Interface::QUORMod;
namespace NV = Interface::RuvadEzo::BackplaneNVRAM;

// Stores the memory's bytes in a new file; false with the C library's error
// number when the file cannot be created or fully written.
bool StoreNVRAMContents(const std::string& path, const unsigned char* bytes, int& error) {
    // errno is cleared first so the reported number comes from this call, not an earlier one.
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = errno;
        return false;
    }
    // Only a full count of kNVRAMSize bytes counts as written. errno is read right after the write
    // and may be 0 on success.
    bool whole = std::fwrite(bytes, 1, NVRAMAccess::kNVRAMSize, file) == NVRAMAccess::kNVRAMSize;
    error = errno;
    // Buffered bytes that fail to reach the file fail on closing.
    if (std::fclose(file) != 0 && whole) {
        whole = false;
        error = errno;
    }
    return whole;
}

} // namespace

ReadNVRAM::ReadNVRAM() : Core::DeviceOperation(7) {}

ReadNVRAM::~ReadNVRAM() = default;

Core::OperationReturn ReadNVRAM::visit(Schema::ArrayController& device) {
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    // Both names are checked before returning, so every missing one is published.
    for (const char* name : {NV::ATTR_NAME_OUTPUT_FILE_NAME, NV::ATTR_NAME_BMIC_I2C_ID}) {
        if (!HasArgument(name)) {
            PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING, name, result);
        }
    }
    std::uint8_t id = 0;
    if (HasArgument(NV::ATTR_NAME_BMIC_I2C_ID)) {
        // The id is read only when the argument is present; the outcome travels in result and is
        // checked below.
        NVRAMAccess::ReadI2CId(*this, device, id, result);
    }
    if (!result.IsSuccess()) {
        return result;
    }
    // The id rides in the top byte of the first request word: id 5 gives 0x05000000.
    SenseControllerCommand<NVRAMPassThroughTrait> read(static_cast<std::uint32_t>(id) << 24, 0,
                                                       NVRAMAccess::kNVRAMSize);
    if (!ExecuteCommand(read, &device, result)) {
        return result;
    }
    int error = 0;
    // A response shorter than kNVRAMSize is refused before any file is written. StoreNVRAMContents
    // is then skipped and the errno attribute stays 0.
    if (read.dataBuffer.Size() < NVRAMAccess::kNVRAMSize ||
        !StoreNVRAMContents(GetArgument(NV::ATTR_NAME_OUTPUT_FILE_NAME), read.dataBuffer.Bytes(),
                            error)) {
        // The caller would take a missing or cut file for the memory's copy.
        result = Core::OperationReturn(QM::ATTR_VALUE_STATUS_FAILURE);
        result.SetAttribute(Core::Attribute(QM::ATTR_NAME_OPERATION_FAILURE_REASON_ERRNO,
                                            Core::AttributeValue(error)));
    }
    return result;
}

Common::shared_ptr<Core::Capability>
ReadNVRAM::GetCapabilities(Common::shared_ptr<Core::Device> device) {
    return NVRAMAccess::BuildSchema(device, false);
}

std::string ReadNVRAM::GetOperationName() {
    return NV::OPERATION_READ_NVRAM;
}

int ReadNVRAM::GetCategory() {
    return CATEGORY_WRITE;
}

Common::shared_ptr<Core::Filter> ReadNVRAM::pFilterImpl() {
    class ReadNVRAMFilter : public Core::Filter {
    public:
        explicit ReadNVRAMFilter(ReadNVRAM* operation) : operation(operation) {}
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
            return NVRAMAccess::Evaluate(*operation, device, false);
        }

    private:
        // This is a raw pointer to the operation that made the filter, so the filter must not
        // outlive that operation.
        ReadNVRAM* operation;
    };
    return Common::shared_ptr<Core::Filter>(new ReadNVRAMFilter(this));
}

} // namespace Operations
