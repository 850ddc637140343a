/*
 * Implements the per-SEP flash jobs and the search that finds a SEP again on its controller.
 * Behind an array controller, a SEP's WWID, connector, box and active path are read from fixed
 * offsets of its IDENTIFY PHYSICAL DRIVE record. SEPLocation and the mode 0xEF job keep that
 * identity, and FindSepOnController later walks the controller's current SEP addresses, matching
 * each fresh record with SepCandidateMatches. All steps of a job share its `result`:
 * SendWriteBuffer sends nothing once it is a failure, and the mode 0xEF reset and search run only
 * after a success or a device flash error.
 */
#include "projects/RUVADEZO/operations/sepflashthreadable.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "projects/COMMANDMOD/core/atacmds.h"
#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/COMMANDMOD/core/publishcommandstatus.h"
#include "projects/COMMANDMOD/core/scsicmds.h"
#include "projects/COMMON/debuglog.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/finders.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/sepflashsupport.h"
#include "projects/SYSMOD/core/addressmap.h"
#include "projects/ZIVOZUDIZO/operations/enclosureproductids.h"
#include "projects/ZIVOZUDIZO/operations/publishargumentstatus.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/sep.h"

namespace Operations {

namespace {

namespace QM = Interface::QUORMod;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace HB = Interface::ZivozudIzo::HostBusAdapter;
namespace SP = Interface::ZivozudIzo::SEP;
namespace SA = Interface::RuvadEzo::SEP;
namespace JobIds = EnclosureProductIds;

// Offsets and lengths inside the identify record. The furthest byte read below is 1762, the box of
// path 7 (1755 + 7), so every read stays inside the 3072 bytes.
constexpr std::size_t kSepIdentifySize = 3072;
constexpr std::size_t kSepIdProductAt = 20;
constexpr std::size_t kSepIdProductLength = 16;
constexpr std::size_t kSepIdRevisionAt = 92;
constexpr std::size_t kSepIdRevisionLength = 8;
constexpr std::size_t kSepIdPortAt = 112;
constexpr std::size_t kSepIdBoxAt = 114;
constexpr std::size_t kSepIdWwidAt = 142;
constexpr std::size_t kSepIdWwidLength = 8;
constexpr std::size_t kSepIdPathMaskAt = 1736;
constexpr std::size_t kSepIdActivePathAt = 1738;
constexpr std::size_t kSepIdPathPortAt = 1739;
constexpr std::size_t kSepIdPathBoxAt = 1755;
constexpr std::uint8_t kSepAddressKind = 6;
// Piece size of mode 7 and mode 0xEF downloads; mode 0x0E jobs use their product's own size
// instead.
constexpr std::uint32_t kSepFlashPiece = 4096;
// Sent instead of kSEPFlashModeE by the mode 0xEF job for products missing from the plain download
// list; kSepModeReset is the reset ResetSEP sends with no data.
constexpr std::uint32_t kSepModeSRecord = 0x10E;
constexpr std::uint32_t kSepModeReset = 0x0F;
// A SEP of the product whose WWID moves at its reset comes back with its last
// WWID byte this much higher (up to this revision) or lower (above it).
constexpr std::uint8_t kSepWwidStep = 8;
// Compared through CompareDecimalVersions, so "1.42" and "1.420" both still count as the
// higher-step side.
constexpr const char kSepWwidStepRevision[] = "1.42";

using SepIdentifyBytes = std::array<std::uint8_t, kSepIdentifySize>;

// Products whose SEPs are found again by product id alone (one of each per
// controller), and the product whose WWID moves at its reset.
const char* const kSepRediscoverRowA = JobIds::kTorlaSwitch24;
const char* const kSepRediscoverRowB = JobIds::kQuennExpander;
const char* const kSepRediscoverRowC = JobIds::kVardeExpander48;

// Products reset after their download that take plain bytes; the others of
// that mode take S-record text.
const char* const kSepPlainDownloadKeys[] = {
    JobIds::kTorlaSwitch24,   JobIds::kCanonicalInternal, JobIds::kCanonicalExternal,
    JobIds::kOrsk2uCanonical, JobIds::kOrsk1uCanonical,   JobIds::kBrunaJbod24,
    JobIds::kBrunaJbod25,     JobIds::kBrunaJbod60,       JobIds::kQuennExpander,
    JobIds::kQuennCage,       JobIds::kSoltBlade2,        JobIds::kSoltBlade4,
    JobIds::kSoltStorage12,   JobIds::kFennBackplane8,    JobIds::kFennBackplane10,
    JobIds::kFennBackplane12, JobIds::kFennBackplane4,    JobIds::kFennBackplaneNvme2,
    JobIds::kQjRaK100Sep,     JobIds::kQjRaT300Sep,       JobIds::kVardeExpander24,
    JobIds::kVardeExpander36, JobIds::kVardeExpander48,   kGenericSEPProductKey,
};
// Ties the list to its intended 24 members, so adding or dropping a key without changing the count
// fails the build.
static_assert(sizeof(kSepPlainDownloadKeys) / sizeof(kSepPlainDownloadKeys[0]) == 24,
              "23 products and the generic SEP");

// Reads up to `length` bytes from `at` and stops at the first zero byte. For example, a field
// holding '2', 'I', 0, ... gives "2I", and a zeroed field gives "".
std::string SepIdentifyText(const SepIdentifyBytes& bytes, std::size_t at, std::size_t length) {
    std::size_t end = at;
    while (end < at + length && bytes[end] != 0)
        ++end;
    return std::string(reinterpret_cast<const char*>(bytes.data() + at), end - at);
}

bool IsUsableSepConnector(const std::string& text) {
    return !text.empty() && text != "  " && text != "??";
}

// 0xFF becomes 0, the "no box" value, so the two can never be told apart later.
std::uint8_t SepBoxByte(std::uint8_t value) {
    return value == 0xFF ? 0 : value;
}

// The eight WWID bytes as one hex string with no separator; this same form is compared in
// SepCandidateMatches and parsed back in ShiftSepWwid.
std::string SepIdentifyWwid(const SepIdentifyBytes& bytes) {
    return Common::BytesToHexString(bytes.data() + kSepIdWwidAt, kSepIdWwidLength, "");
}

// Also true for an empty string, since find_first_not_of then finds nothing.
bool IsAllZeroSepWwid(const std::string& wwid) {
    return wwid.find_first_not_of('0') == std::string::npos;
}

// The active path of an identify record: its index when the index names a
// present path (only 0 to 7 can), else -1.
int SepActivePath(const SepIdentifyBytes& bytes) {
    const std::uint8_t index = bytes[kSepIdActivePathAt];
    // The index is checked first, which keeps the shift inside the mask byte and the port and box
    // reads inside their 8-entry tables. With mask 0x05, index 2 gives path 2 and index 1 gives
    // -1.
    if (index > 7 || ((bytes[kSepIdPathMaskAt] >> index) & 1u) == 0)
        return -1;
    return index;
}

std::string SepPathPort(const SepIdentifyBytes& bytes, int path) {
    // Each path's connector takes two bytes, so path 3 is read from bytes 1745 and 1746.
    return SepIdentifyText(bytes, kSepIdPathPortAt + 2 * static_cast<std::size_t>(path), 2);
}

// IDENTIFY PHYSICAL DRIVE of one device number through the controller; the
// record stays zero where the answer is short or failed.
Core::OperationReturn ReadSepIdentify(const Common::shared_ptr<Core::Device>& controller,
                                      BMICDevice& bmic, std::uint16_t number,
                                      SepIdentifyBytes& bytes) {
    // Zeroing first means a short or failed answer reads as an empty product, an unusable
    // connector and box 0.
    bytes.fill(0);
    Common::copy_ptr<unsigned char> data;
    const Core::OperationReturn outcome =
        Schema::IdentifyPhysicalDrive(controller, bmic, number, data, 0);
    if (outcome.IsSuccess() && data.Bytes() != nullptr) {
        // Copies at most 3072 bytes; a longer answer is cut off, and a shorter one leaves the tail
        // zero.
        const std::size_t size = data.Size() < kSepIdentifySize
                                     ? static_cast<std::size_t>(data.Size())
                                     : kSepIdentifySize;
        std::memcpy(bytes.data(), data.Bytes(), size);
    }
    // The outcome is returned even when it failed, so a caller can stop its walk.
    return outcome;
}

bool IsSepHba(const Common::shared_ptr<Core::Device>& controller) {
    // A null controller counts as not an HBA.
    return controller && controller->HasAttributeValue(QM::ATTR_NAME_TYPE, HB::ATTR_VALUE_TYPE_HBA);
}

// The identity of a SEP behind an array controller, from its identify record.
void ReadSepIdentity(const Common::shared_ptr<Core::Device>& sep, SEPIdentity& identity,
                     bool withRevision) {
    // Preset so that a SEP whose record cannot be read keeps an all-zero WWID, which
    // SepCandidateMatches never uses for a WWID match.
    identity.wwid = std::string(2 * kSepIdWwidLength, '0');
    const Common::shared_ptr<Core::Device> parent = FindParentController(sep);
    BMICDevice* bmic = parent ? dynamic_cast<BMICDevice*>(parent.get()) : nullptr;
    Schema::SEP* node = dynamic_cast<Schema::SEP*>(sep.get());
    if (bmic == nullptr || node == nullptr)
        return;
    SepIdentifyBytes bytes;
    // The outcome is ignored. A failed read leaves the record zero, so the port stays empty and
    // the box 0, and no location match is possible later.
    ReadSepIdentify(parent, *bmic, node->GetDeviceNumber(), bytes);
    identity.wwid = SepIdentifyWwid(bytes);
    const std::string port = SepIdentifyText(bytes, kSepIdPortAt, 2);
    if (IsUsableSepConnector(port))
        identity.port = port;
    identity.box = SepBoxByte(bytes[kSepIdBoxAt]);
    // The active path is read only when the SEP's own connector and box are known.
    if (!identity.port.empty() && identity.box != 0) {
        Common::shared_ptr<Core::Device> controller = parent;
        // When the parent is not itself an array controller, the first array controller found
        // below it decides whether multipath applies.
        if (!controller->HasAttributeValue(QM::ATTR_NAME_TYPE,
                                           AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER)) {
            Core::DeviceFinder finder(parent);
            finder.AddCriterion(QM::ATTR_NAME_TYPE, Core::AttributeValue(std::string(
                                                        AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER)));
            controller = finder.FindFirst(Core::DeviceFinder::DIRECTION_DOWN);
        }
        const int path = SepActivePath(bytes);
        if (controller && controller->IsAttributeTrue(AC::ATTR_NAME_MULTI_PATH_SUPPORTED) &&
            path >= 0) {
            const std::string active = SepPathPort(bytes, path);
            if (IsUsableSepConnector(active))
                identity.activePathPort = active;
            identity.activePathBox =
                SepBoxByte(bytes[kSepIdPathBoxAt + static_cast<std::size_t>(path)]);
        }
    }
    // Only the row C search needs the revision; otherwise `firmwareRevision` is left untouched.
    if (withRevision)
        identity.firmwareRevision = SepIdentifyText(bytes, kSepIdRevisionAt, kSepIdRevisionLength);
}

// The WWID of row C's SEP after its reset, seen from `from`: the last byte
// `step` higher (or lower).
std::string ShiftSepWwid(const std::string& from, bool up) {
    unsigned char bytes[kSepIdWwidLength] = {};
    // A text shorter than 16 digits leaves its missing bytes at 0.
    for (std::size_t i = 0; i < kSepIdWwidLength && 2 * i + 1 < from.size(); ++i) {
        const std::string pair = from.substr(2 * i, 2);
        bytes[i] = static_cast<unsigned char>(std::strtoul(pair.c_str(), nullptr, 16));
    }
    // The unsigned char cast wraps modulo 256, so 0xFC + 8 gives 0x04 and 0x02 - 8 gives 0xFA.
    bytes[kSepIdWwidLength - 1] =
        static_cast<unsigned char>(up ? bytes[kSepIdWwidLength - 1] + kSepWwidStep
                                      : bytes[kSepIdWwidLength - 1] - kSepWwidStep);
    return Common::BytesToHexString(bytes, kSepIdWwidLength, "");
}

// What the walk over the controller's SEP addresses compares with.
struct SepSearch {
    SEPIdentity identity;
    std::string productKey; // empty: no product rules
    // False for SEPLocation's search, which then matches by WWID or location only.
    bool productRules = false;
};

// Tests in order: an exact WWID match, then the product-id or shifted-WWID rules, then location.
// The first test that decides ends the check.
bool SepCandidateMatches(const SepSearch& search, const SepIdentifyBytes& bytes) {
    const SEPIdentity& wanted = search.identity;
    const std::string candidateWwid = SepIdentifyWwid(bytes);
    // An identity that could not be read matches nothing by WWID.
    if (!IsAllZeroSepWwid(wanted.wwid) && candidateWwid == wanted.wwid)
        return true;
    const std::string candidateProduct =
        SepIdentifyText(bytes, kSepIdProductAt, kSepIdProductLength);
    if (search.productRules) {
        if (search.productKey == kSepRediscoverRowA || search.productKey == kSepRediscoverRowB) {
            if (candidateProduct == search.productKey)
                return true;
        } else if (search.productKey == kSepRediscoverRowC && !IsAllZeroSepWwid(wanted.wwid)) {
            // An empty or non-numeric revision compares as 0 and counts as unknown, so neither
            // shifted match is tried.
            const bool known = CompareDecimalVersions(wanted.firmwareRevision, "0") > 0;
            const bool low =
                known && CompareDecimalVersions(wanted.firmwareRevision, kSepWwidStepRevision) <= 0;
            // Up to the step revision the SEP comes back 8 higher; above it,
            // 8 lower.
            if (low && ShiftSepWwid(wanted.wwid, true) == candidateWwid)
                return true;
            // Above the step revision, the candidate must be 8 lower: for example, with a wanted
            // WWID ending 10 (hex), a candidate ending 08 matches because 08 + 8 gives 10.
            if (known && !low && ShiftSepWwid(candidateWwid, true) == wanted.wwid)
                return true;
        }
    }
    // With product rules, a location match is only accepted for a candidate of the same product.
    if (search.productRules && candidateProduct != search.productKey)
        return false;
    const std::string candidatePort = SepIdentifyText(bytes, kSepIdPortAt, 2);
    const std::uint8_t candidateBox = SepBoxByte(bytes[kSepIdBoxAt]);
    // Both sides need a known connector and box; an unread identity (empty port, box 0) matches
    // nothing here.
    if (wanted.port.empty() || wanted.box == 0 || candidateBox == 0 ||
        !IsUsableSepConnector(candidatePort))
        return false;
    if (!wanted.activePathPort.empty() && wanted.activePathBox != 0) {
        const int path = SepActivePath(bytes);
        return path >= 0 && SepPathPort(bytes, path) == wanted.activePathPort &&
               bytes[kSepIdPathBoxAt + static_cast<std::size_t>(path)] == wanted.activePathBox;
    }
    // Used only when no active path was stored: the SEP's own connector and box must both agree.
    return candidatePort == wanted.port && candidateBox == wanted.box;
}

// Walks the SEP addresses the controller reports now; true when one is the
// SEP searched for. Without a controller to ask, nothing is sent.
bool FindSepOnController(const Common::shared_ptr<Core::Device>& sep, const SepSearch& search) {
    const Common::shared_ptr<Core::Device> parent = FindParentController(sep);
    BMICDevice* bmic = parent ? dynamic_cast<BMICDevice*>(parent.get()) : nullptr;
    ConcreteSCSIDevice* scsi = parent ? dynamic_cast<ConcreteSCSIDevice*>(parent.get()) : nullptr;
    // The controller must answer both BMIC and SCSI commands. An HBA parent, or no parent at all,
    // gives false without sending anything.
    if (bmic == nullptr || scsi == nullptr || IsSepHba(parent))
        return false;
    // A remembered device report would hide a SEP that came back, or show one
    // that is away.
    CommandCache::FlushDevice(scsi->GetAddress());
    Interface::SysMod::AddressMap addresses(scsi->GetAddress());
    for (auto it = addresses.Begin(kSepAddressKind); it != addresses.End(kSepAddressKind); ++it) {
        const std::uint16_t number = Schema::SEP(*it, false, "").GetDeviceNumber();
        SepIdentifyBytes bytes;
        const Core::OperationReturn outcome = ReadSepIdentify(parent, *bmic, number, bytes);
        // A match counts only when its identify read succeeded.
        if (SepCandidateMatches(search, bytes) && outcome.IsSuccess())
            return true;
        // The first failed read ends the whole walk with false; later addresses are not tried.
        if (!outcome.IsSuccess())
            return false;
    }
    return false;
}

} // namespace

bool IsSEPPlainDownloadProduct(const std::string& productKey) {
    // Linear scan of the 24 keys; the comparison is by text, not by pointer.
    for (const char* key : kSepPlainDownloadKeys) {
        if (productKey == key)
            return true;
    }
    return false;
}

// ---- SEPLocation ----

SEPLocation::SEPLocation(Common::shared_ptr<Core::Device> sepDevice) : device(sepDevice) {
    const Common::shared_ptr<Core::Device> parent =
        device ? FindParentController(device) : Common::shared_ptr<Core::Device>();
    // A null device, a SEP without a parent controller, or one on an HBA keeps everything else
    // empty, and Rediscover then returns false.
    behindArrayController = parent && !IsSepHba(parent);
    if (!behindArrayController)
        return;
    SEPIdentity identity;
    // The firmware revision is not needed, because this search uses no product rules.
    ReadSepIdentity(device, identity, false);
    wwid = identity.wwid;
    port = identity.port;
    activePathPort = identity.activePathPort;
    box = identity.box;
    activePathBox = identity.activePathBox;
}

bool SEPLocation::Rediscover() {
    if (!behindArrayController || !device)
        return false;
    // Only the stored location is copied; the revision and product key stay empty, so there are no
    // product rules.
    SepSearch search;
    search.identity.wwid = wwid;
    search.identity.port = port;
    search.identity.activePathPort = activePathPort;
    search.identity.box = box;
    search.identity.activePathBox = activePathBox;
    return FindSepOnController(device, search);
}

// ---- SEPFlashThreadable ----

SEPFlashThreadable::SEPFlashThreadable(Common::shared_ptr<Core::Device> sepDevice,
                                       const std::string& key, const std::uint8_t* data,
                                       std::int32_t size, bool behindController)
    : result(QM::ATTR_VALUE_STATUS_SUCCESS), sep(sepDevice), productKey(key), image(data),
      imageSize(size), behindArrayController(behindController) {}

SEPFlashThreadable::~SEPFlashThreadable() = default;

void SEPFlashThreadable::operator()() {
    Flash();
}

void SEPFlashThreadable::PreFlash() {
    if (behindArrayController)
        return;
    // Only a SEP that is itself a CSMI device is paused; other devices are passed over silently.
    CSMIDevice* csmi = sep ? dynamic_cast<CSMIDevice*>(sep.get()) : nullptr;
    if (csmi != nullptr) {
        CSMIPauseResumeActivity pause(true);
        pause.Execute(*csmi);
    }
}

void SEPFlashThreadable::PostFlash() {
    if (behindArrayController)
        return;
    CSMIDevice* csmi = sep ? dynamic_cast<CSMIDevice*>(sep.get()) : nullptr;
    if (csmi != nullptr) {
        // `false` resumes what PreFlash paused with `true`.
        CSMIPauseResumeActivity resume(false);
        resume.Execute(*csmi);
    }
}

// Modes 7 and 0x0E send no reset.
void SEPFlashThreadable::ResetSEP() {}

bool SEPFlashThreadable::RediscoverSEP() {
    // Reports the SEP as found without any search.
    return true;
}

bool SEPFlashThreadable::SendWriteBuffer(std::uint32_t modeValue, const std::uint8_t* data,
                                         std::uint32_t size, std::uint32_t pieceSize,
                                         Core::OperationReturn& into) {
    // Once `into` holds a failure, nothing more is sent and the earlier status is kept.
    if (!into.IsSuccess())
        return false;
    FlashSESFirmware command(modeValue, data, size, pieceSize, 0);
    SCSIDevice* scsi = sep ? dynamic_cast<SCSIDevice*>(sep.get()) : nullptr;
    const bool sent = publishCommandStatus(command, scsi, into);
    // The sense data is taken from the command whenever the outcome failed.
    if (!into.IsSuccess())
        senseInformation = command.GetSenseInformation();
    return sent && into.IsSuccess();
}

void SEPFlashThreadable::PublishSepUniqueId(Core::OperationReturn& into) {
    if (!sep)
        return;
    // Copies the SEP's unique id into the outcome, so a caller can tell which SEP the outcome
    // belongs to.
    Core::AttributePublisher::PublishNonEmpty(
        into,
        Core::Attribute(QM::ATTR_NAME_UNIQUE_ID,
                        Core::AttributeValue(sep->GetAttribute(QM::ATTR_NAME_UNIQUE_ID))),
        false);
}

bool SEPFlashThreadable::IsResultStatus(const char* status) const {
    return result.HasAttributeValue(QM::ATTR_NAME_STATUS, status);
}

bool SEPFlashThreadable::HasImage() {
    if (imageSize > 0 && image != nullptr)
        return true;
    // A failure that is already present is not overwritten by the invalid-argument status.
    if (result.IsSuccess())
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID, SA::ATTR_NAME_BUFFER_SIZE,
                              result);
    return false;
}

// ---- mode 7 and mode 0x0E ----

Mode7SEPFlashThreadable::Mode7SEPFlashThreadable(Common::shared_ptr<Core::Device> sepDevice,
                                                 const std::string& key, const std::uint8_t* data,
                                                 std::int32_t size, bool behindController)
    : SEPFlashThreadable(sepDevice, key, data, size, behindController) {}

void Mode7SEPFlashThreadable::Flash() {
    // Without an image, nothing is paused and nothing is sent; only the unique id joins the
    // invalid-argument result.
    if (!HasImage()) {
        PublishSepUniqueId(result);
        return;
    }
    // The pause and the resume wrap the download even when it fails, so the HBA is always resumed.
    PreFlash();
    Common::DebugLog::Printf(2, "Flash started");
    SendWriteBuffer(kSEPFlashMode7, image, static_cast<std::uint32_t>(imageSize), kSepFlashPiece,
                    result);
    PostFlash();
    Common::DebugLog::Printf(2, "%s", result.IsSuccess() ? "Flash succeeded" : "Flash failed");
    PublishSepUniqueId(result);
}

ModeESEPFlashThreadable::ModeESEPFlashThreadable(Common::shared_ptr<Core::Device> sepDevice,
                                                 const std::string& key, const std::uint8_t* data,
                                                 std::int32_t size, std::int32_t transfer,
                                                 bool behindController)
    : SEPFlashThreadable(sepDevice, key, data, size, behindController), transferSize(transfer) {}

void ModeESEPFlashThreadable::Flash() {
    if (!HasImage()) {
        PublishSepUniqueId(result);
        return;
    }
    PreFlash();
    Common::DebugLog::Printf(2, "Flash started");
    // A piece size of 0 is refused by the download command, as a failure.
    SendWriteBuffer(kSEPFlashModeE, image, static_cast<std::uint32_t>(imageSize),
                    static_cast<std::uint32_t>(transferSize < 0 ? 0 : transferSize), result);
    PostFlash();
    Common::DebugLog::Printf(2, "%s", result.IsSuccess() ? "Flash succeeded" : "Flash failed");
    PublishSepUniqueId(result);
}

// ---- mode 0xEF ----

ModeEFSEPFlashThreadable::ModeEFSEPFlashThreadable(Common::shared_ptr<Core::Device> sepDevice,
                                                   const std::string& key, const std::uint8_t* data,
                                                   std::int32_t size, bool behindController)
    : SEPFlashThreadable(sepDevice, key, data, size, behindController),
      sepNode(sepDevice ? dynamic_cast<Schema::SEP*>(sepDevice.get()) : nullptr) {
    // With no device, the identity stays empty and DeviceNumber returns 0.
    if (!sep)
        return;
    if (behindArrayController) {
        // Read from the identify record; the revision is read only for row C, the only product
        // whose match depends on it.
        ReadSepIdentity(sep, identity, productKey == kSepRediscoverRowC);
        return;
    }
    identity.wwid = sep->GetAttribute(SP::ATTR_NAME_WWID);
    identity.port = sep->GetAttribute(SP::ATTR_NAME_PORT);
    // On an HBA the identity comes from the SEP's published attributes, and its own path doubles
    // as the active path.
    identity.box = Common::StringToInt8(sep->GetAttribute(SP::ATTR_NAME_BOX));
    identity.activePathPort = identity.port;
    identity.activePathBox = identity.box;
    identity.firmwareRevision = sep->GetAttribute(SP::ATTR_NAME_FIRMWARE_REVISION);
}

void ModeEFSEPFlashThreadable::operator()() {
    // The thread body pauses and downloads but neither resumes nor resets; ResetSEP and
    // RediscoverSEP are separate calls.
    PreFlash();
    Flash();
}

std::uint16_t ModeEFSEPFlashThreadable::DeviceNumber() const {
    // 0 when the device is not a Schema::SEP.
    return sepNode != nullptr ? sepNode->GetDeviceNumber() : 0;
}

std::string FormatSEPLocationLabel(const SEPIdentity& identity) {
    // Each part falls back separately. With port "", activePathPort "2I", box 0 and activePathBox
    // 3 the label is "2I:3"; with nothing known it is ":0".
    const std::string port = !identity.port.empty() ? identity.port : identity.activePathPort;
    const unsigned box = identity.box != 0 ? identity.box : identity.activePathBox;
    return port + ":" + Common::ToString(box);
}

std::string ModeEFSEPFlashThreadable::GetLocationLabel() const {
    return FormatSEPLocationLabel(identity);
}

void ModeEFSEPFlashThreadable::Flash() {
    // Products in the plain list get mode 0x0E; every other product gets the S-record mode value.
    const std::uint32_t modeValue =
        IsSEPPlainDownloadProduct(productKey) ? kSEPFlashModeE : kSepModeSRecord;
    const std::string label = GetLocationLabel();
    const unsigned number = DeviceNumber();
    Common::DebugLog::Printf(2, "Flash started (Mode E) : SEP at %s (%u)", label.c_str(), number);
    // Without an image, nothing is sent, but the started and finished lines are still logged and
    // the result becomes the invalid-argument status.
    if (HasImage())
        SendWriteBuffer(modeValue, image, static_cast<std::uint32_t>(imageSize), kSepFlashPiece,
                        result);
    Common::DebugLog::Printf(2, "Flash finished (Mode E) : SEP at %s (%u)", label.c_str(), number);
    // After a device flash error, the stored sense INFORMATION is added to the result as
    // additional status.
    if (IsResultStatus(QM::ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR)) {
        Core::AttributePublisher::PublishNonEmpty(
            result,
            Core::Attribute(QM::ATTR_NAME_ADDITIONAL_STATUS,
                            Core::AttributeValue(Common::ToString(senseInformation))),
            false);
        Common::DebugLog::Printf(2, "%s", QM::ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR);
    }
    if (result.IsSuccess()) {
        Common::DebugLog::Printf(2, "Flash succeeded (Mode E) : SEP at %s (%u)", label.c_str(),
                                 number);
    } else {
        // On success the unique id is not published here; ResetSEP publishes it along with the
        // reset outcome.
        PublishSepUniqueId(result);
        Common::DebugLog::Printf(2, "Flash failed (Mode E) : SEP at %s (%u)", label.c_str(),
                                 number);
    }
}

void ModeEFSEPFlashThreadable::ResetSEP() {
    const bool flashError = IsResultStatus(QM::ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR);
    // The reset is still sent after a device flash error, but not after any other failure.
    if (!result.IsSuccess() && !flashError)
        return;
    const std::string label = GetLocationLabel();
    const unsigned number = DeviceNumber();
    Common::DebugLog::Printf(2, "Resetting SEP (Mode F) : SEP at %s (%u)", label.c_str(), number);
    // A separate outcome, because SendWriteBuffer would send nothing into a `result` that already
    // holds the flash error.
    Core::OperationReturn reset(QM::ATTR_VALUE_STATUS_SUCCESS);
    SendWriteBuffer(kSepModeReset, nullptr, 0, 0, reset);
    // The reset outcome replaces the result only when the download succeeded. After a flash error,
    // the result stays the flash error whatever the reset did.
    if (result.IsSuccess()) {
        result = reset;
        PublishSepUniqueId(result);
    }
    Common::DebugLog::Printf(2, "%s (Mode F) : SEP at %s (%u)",
                             reset.IsSuccess() ? "Reset succeeded" : "Reset failed", label.c_str(),
                             number);
}

bool ModeEFSEPFlashThreadable::RediscoverSEP() {
    // The same gate as ResetSEP, so the search runs only for a SEP that was sent its reset.
    if (!result.IsSuccess() && !IsResultStatus(QM::ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR))
        return false;
    Common::DebugLog::Printf(2, "Discovering SEP after reset (%u)",
                             static_cast<unsigned>(DeviceNumber()));
    SepSearch search;
    search.identity = identity;
    search.productKey = productKey;
    // Turns on the product-id and shifted-WWID rules for row A, B and C products, and the
    // same-product requirement for location matches.
    search.productRules = true;
    return FindSepOnController(sep, search);
}

} // namespace Operations
