#include "sim/devices/Adapter.h"
#include "sim/devices/TessaroController.h"

namespace sim {
namespace devices {

namespace {

// The Tessaro controller driver ("TSRLOGIC"): the controller, decoded at
// load, keeps its own fault counts under the adapter's lock.
class TessaroInterface : public DriverInterface {
public:
    TessaroInterface(Adapter& adapter, const Fields& entry)
        : controller(entry, adapter.overrunAnswers()) {}

    std::vector<std::string> signatures() const override { return {"TSRLOGIC"}; }

    std::uint32_t miniport(MiniportRequest& request) override {
        return controller.miniport(request);
    }

    void save(nlohmann::json& adapterEntry) const override { controller.save(adapterEntry); }

private:
    TessaroController controller;
};

} // namespace

std::unique_ptr<DriverInterface> makeTessaroInterface(Adapter& adapter, const Fields& entry) {
    return std::unique_ptr<DriverInterface>(new TessaroInterface(adapter, entry));
}

} // namespace devices
} // namespace sim
