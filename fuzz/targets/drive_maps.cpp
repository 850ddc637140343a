// The drive maps read out of BMIC answers (identify controller, logical drive
// configuration and status, bus parameters, maintenance, erase, surface and
// cache status). The input: two bytes of maximum logical and two of maximum
// physical drives, then the answer, in a buffer of exactly its size (so a
// short answer shows a map read past it).

#include "fuzz/fuzzTarget.h"

#include <cstdint>
#include <cstring>

#include "projects/COMMANDMOD/core/drivemap.h"

namespace fuzz_drive_maps {

class MapController : public BMICDevice {
public:
    MapController(std::uint16_t logical, std::uint16_t physical)
        : logical(logical), physical(physical) {}
    std::uint16_t GetMaxLogicalDrives() override { return logical; }
    std::uint16_t GetMaxPhysicalDrives() override { return physical; }
    bool Send(BmicCommand&) override { return false; }
    std::uint32_t GetTransferSize(const std::uint8_t&) override { return 0; }
    void SetTransferSize(const std::uint8_t&, const std::uint32_t&) override {}

private:
    std::uint16_t logical, physical;
};

template <class T> Common::copy_ptr<T> answerOf(const std::uint8_t* bytes, std::size_t size) {
    auto buffer = Common::copy_ptr<T>::MakeRaw(size);
    if (size != 0)
        std::memcpy(buffer.Bytes(), bytes, size);
    return buffer;
}

void walk(DriveMap& map, std::size_t answerSize) {
    // A map larger than the answer was not read (its bytes are zeros): only
    // its last byte and its end are looked at, since walking every bit of
    // up to 256 KiB of zeros costs time and finds nothing.
    if (map.GetSize() > answerSize) {
        (void)map.FirstSetIndex(map.GetSize() * 8 - 8);
        (void)map.IsSet(map.Capacity());
        return;
    }
    (void)map.Count();
    (void)map.Capacity();
    const std::uint64_t capacity = map.Capacity();
    for (std::uint64_t n = map.FirstSetIndex(); n < capacity; n = map.FirstSetIndex(n + 1))
        (void)map.IsSet(n);
    (void)map.IsSet(capacity);
}

// A controller's maximum as the target hands it on. Past the answer's size a
// maximum only grows maps that lie outside the answer (so read as zeros) and
// the walks over them: any maximum above 8 * size + 8 (and above 128, the
// largest threshold between a map's forms) behaves as that bound does, bar
// the time, so it is cut there.
std::uint16_t cappedMaximum(std::uint16_t maximum, std::size_t answerSize) {
    const std::size_t bound = answerSize * 8 + 8 > 129 ? answerSize * 8 + 8 : 129;
    return maximum > bound ? static_cast<std::uint16_t>(bound) : maximum;
}

template <class P> struct MapAnswerOf;
template <class T> struct MapAnswerOf<Common::copy_ptr<T>> { using type = T; };

template <class Map>
void readAndClear(MapController& controller, const std::uint8_t* bytes, std::size_t size) {
    using Structure = typename MapAnswerOf<typename Map::Buffer>::type;
    auto buffer = answerOf<Structure>(bytes, size);
    Map map(controller, buffer);
    walk(map, size);
    map.Clear(buffer);
}

} // namespace fuzz_drive_maps

CP_FUZZ_TARGET(drive_maps) {
    namespace F = fuzz_drive_maps;
    if (size < 4)
        return 0;
    const std::uint8_t* bytes = data + 4;
    const std::size_t n = size - 4;
    F::MapController controller(
        F::cappedMaximum(static_cast<std::uint16_t>(data[0] | data[1] << 8), n),
        F::cappedMaximum(static_cast<std::uint16_t>(data[2] | data[3] << 8), n));
    F::readAndClear<LogicalDriveConfigDataDrives>(controller, bytes, n);
    F::readAndClear<LogicalDriveConfigSpareDrives>(controller, bytes, n);
    F::readAndClear<LogicalDriveStatusFailedDrives>(controller, bytes, n);
    F::readAndClear<LogicalDriveStatusRebuildingDrives>(controller, bytes, n);
    F::readAndClear<LogicalDriveStatusExpandingDrives>(controller, bytes, n);
    F::readAndClear<SenseBusParametersFirstMap>(controller, bytes, n);
    F::readAndClear<SenseBusParametersSecondMap>(controller, bytes, n);
    F::readAndClear<IdentifyControllerPresentDrives>(controller, bytes, n);
    F::readAndClear<IdentifyControllerNonDiskDrives>(controller, bytes, n);
    F::readAndClear<IdentifyControllerExternalDrives>(controller, bytes, n);
    F::readAndClear<LogicalDriveStatusDriveBytes>(controller, bytes, n);
    F::readAndClear<LogicalDriveStatusExtendedBytes>(controller, bytes, n);
    F::readAndClear<MaintenanceDriveBytes>(controller, bytes, n);
    F::readAndClear<ErasePhysicalDriveWords>(controller, bytes, n);
    F::readAndClear<SurfaceLogicalDriveBytes>(controller, bytes, n);
    F::readAndClear<SurfaceLogicalDriveByteWords>(controller, bytes, n);
    F::readAndClear<SurfaceLogicalDriveDWords1>(controller, bytes, n);
    F::readAndClear<SurfaceLogicalDriveDWords2>(controller, bytes, n);
    F::readAndClear<SurfaceLogicalDriveDWords3>(controller, bytes, n);
    F::readAndClear<SurfaceLogicalDriveDWords4>(controller, bytes, n);
    F::readAndClear<SurfaceLogicalDriveDWords5>(controller, bytes, n);
    F::readAndClear<EraseLogicalDriveWords>(controller, bytes, n);
    F::readAndClear<CacheConfigLogicalDrives>(controller, bytes, n);
    return 0;
}
