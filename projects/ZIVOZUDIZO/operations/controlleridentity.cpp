// Who the controller is: firmware versions, family, OEM id, adapter type, the
// identity states, the ids and the marketing name.

#include <map>
#include <set>

#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/controlleridtables.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfopublishers.h"
#include "projects/ZIVOZUDIZO/operations/publishnonempty.h"

namespace Operations {

namespace {

namespace AC = Interface::ZivozudIzo::ArrayController;
using Interface::SysMod::ControllerIdTables;

// Writes a yes/no attribute whose value text is built from the name: for a name text such as
// ATTR_NAME_X_SUPPORTED the value becomes ATTR_VALUE_X_SUPPORTED_TRUE or
// ATTR_VALUE_X_SUPPORTED_FALSE. The first ten characters are dropped whatever they are, so the
// name must begin with the ten-character ATTR_NAME_, and a name shorter than ten characters makes
// substr throw std::out_of_range.
void SetYesNo(Core::Device& controller, const std::string& name, bool on) {
    // The value texts are the name's, with ATTR_NAME_ turned into ATTR_VALUE_.
    const std::string value = "ATTR_VALUE_" + name.substr(10) + (on ? "_TRUE" : "_FALSE");
    controller.SetAttribute(Core::Attribute(name, Core::AttributeValue(value)));
}

// The model texts of the name codes, built once on first use: 84 codes with
// 76 texts, since some OEM boards carry the silicon maker's model text.
const std::map<std::string, std::string>& ModelTable() {
    // A function-local static, so the map is built on the first call and, under C++11 rules, that
    // build happens once even with concurrent callers; later calls share it.
    // GetControllerMarketingName is its only reader here, looking codes up by exact text.
    static const std::map<std::string, std::string> table = {
        {AC::ATTR_VALUE_CONTROLLER_NAME_GENERIC, "Generic RAID/HBA Controller"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_K100, "QJ Ravelin K100 Controller"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_K200, "QJ Ravelin K200 Controller"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_T300, "QJ Ravelin T300 Controller"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_S400, "QJ Ravelin S400 Controller"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_X900, "QJ Ravelin X900 Controller"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_OEM_RA_K110, "QJ Ravelin K110 Controller"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_OEM_RA_K120, "QJ Ravelin K120 Controller"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_OEM_RA_K120B, "QJ Ravelin K120 Controller"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_KV_8, "Meldra KV-8 Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_KV_16, "Meldra KV-16 Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_TROMEL, "QJ Tromel Blade Controller"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_UFRAL, "QJ Ufral Blade Controller"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_TALVORK, "QJ Talvork Controller"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_PELLORA, "QJ Pellora Controller"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_KESTO_E8I, "QJ Kesto E8i Host Bus Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_KESTO_E16I, "QJ Kesto E16i Host Bus Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_DORNAVEL_D8I, "QJ Dornavel D8i Host Bus Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_DORNAVEL_D16E, "QJ Dornavel D16e Host Bus Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_TESKA, "QJ Teska Storage Blade Controller"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_MIRANDOS, "QJ Mirandos I/O Module"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_VORTAPIN, "QJ Vortapin Host Bus Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_OMBRIX, "QJ Ombrix Host Bus Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_YARNET, "QJ Yarnet Host Bus Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_QUIBBEN, "Quibben 8i Storage Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_ORVELITH, "QJ Orvelith Controller"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_QUENDAL_TSR, "QJ Quendal Embedded Controller"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_QUENDAL_AHCI, "QJ Quendal AHCI Controller"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_HALBERN, "QJ Halbern Controller"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_NEMBLE, "QJ Nemble Controller"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_FENTRIS, "QJ Fentris Controller"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_WENDIC, "QJ Wendic Controller"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_MOKORA, "QJ Mokora Controller"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_DUSKEL, "QJ Duskel Controller"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_SPIRLO, "QJ Spirlo Controller"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_PLOMMET, "QJ Plommet Controller"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_QJ_SA_E210, "QJ Smart SAS E210 Controller"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_KESTO_E8E, "QJ Kesto E8e Host Bus Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_KESTO_E16E, "QJ Kesto E16e Host Bus Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_KESTO_M8I, "QJ Kesto M8i Host Bus Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_KESTO_M16I, "QJ Kesto M16i Host Bus Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_KESTO_P24I, "QJ Kesto P24i Host Bus Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_KESTO_P32I, "QJ Kesto P32i Host Bus Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_DORNAVEL_D8E, "QJ Dornavel D8e Host Bus Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_DORNAVEL_D16I, "QJ Dornavel D16i Host Bus Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_DORNAVEL_D24I, "QJ Dornavel D24i Host Bus Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_DORNAVEL_D32I, "QJ Dornavel D32i Host Bus Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_LORVAN_A8I, "QJ Lorvan A8i Host Bus Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_LORVAN_A8E, "QJ Lorvan A8e Host Bus Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_LORVAN_A16I, "QJ Lorvan A16i Host Bus Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_LORVAN_A16E, "QJ Lorvan A16e Host Bus Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_LORVAN_A24I, "QJ Lorvan A24i Host Bus Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_LORVAN_A32I, "QJ Lorvan A32i Host Bus Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_HB_8I, "Meldra HB-8i Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_HB_8E, "Meldra HB-8e Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_HB_16I, "Meldra HB-16i Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_HB_16E, "Meldra HB-16e Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_HB_24I, "Meldra HB-24i Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_HB_32I, "Meldra HB-32i Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_IOC_4, "Meldra IOC-4 I/O Controller"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_IOC_8, "Meldra IOC-8 I/O Controller"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_IOC_16, "Meldra IOC-16 I/O Controller"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_IOC_24, "Meldra IOC-24 I/O Controller"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_HB_8I, "Fenmaro HB 8i Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_HB_8E, "Fenmaro HB 8e Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_HB_16I, "Fenmaro HB 16i Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_HB_16E, "Fenmaro HB 16e Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_HB_24I, "Fenmaro HB 24i Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_HB_32I, "Fenmaro HB 32i Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_HB_8IT, "Fenmaro HB 8it Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_HB_16IT, "Fenmaro HB 16it Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_TRI_8I, "Fenmaro Tri-Mode 8i Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_TRI_16I, "Fenmaro Tri-Mode 16i Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_TRI_24I, "Fenmaro Tri-Mode 24i Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_TRI_32I, "Fenmaro Tri-Mode 32i Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_OEMA_8I, "Meldra HB-8i Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_OEMA_16I, "Meldra HB-16i Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_OEMA_8E, "Meldra HB-8e Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_OEMA_16E, "Meldra HB-16e Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_OEMA_8I, "Fenmaro HB 8i Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_OEMA_16I, "Fenmaro HB 16i Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_OEMA_8E, "Fenmaro HB 8e Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_OEMB_8I, "Meldra OEM-B 8i Adapter"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_OEMB_8I, "Fenmaro OEM-B 8i Adapter"},
    };
    // The reference stays valid for the rest of the program, since it names the static.
    return table;
}

// The host-bus-adapter models of each family that has them: 20 BRELLAN, 36
// MELDRA, 32 FENMARO and 1 OEM1 code.
const std::map<std::string, std::set<std::string>>& HbaLists() {
    // Keyed by firmware family, each set holding the model codes of that family that count as host
    // bus adapters. GetAdapterType looks up the family first, so a code counts only under the
    // family it is listed with, and families absent from the map have no HBA models. Built once on
    // first call, like ModelTable.
    static const std::map<std::string, std::set<std::string>> lists = {
        {AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRELLAN,
         {AC::ATTR_VALUE_CONTROLLER_NAME_KESTO_E8I,
          AC::ATTR_VALUE_CONTROLLER_NAME_KESTO_E8E,
          AC::ATTR_VALUE_CONTROLLER_NAME_KESTO_E16I,
          AC::ATTR_VALUE_CONTROLLER_NAME_KESTO_E16E,
          AC::ATTR_VALUE_CONTROLLER_NAME_KESTO_M8I,
          AC::ATTR_VALUE_CONTROLLER_NAME_KESTO_M16I,
          AC::ATTR_VALUE_CONTROLLER_NAME_KESTO_P24I,
          AC::ATTR_VALUE_CONTROLLER_NAME_KESTO_P32I,
          AC::ATTR_VALUE_CONTROLLER_NAME_DORNAVEL_D8I,
          AC::ATTR_VALUE_CONTROLLER_NAME_DORNAVEL_D8E,
          AC::ATTR_VALUE_CONTROLLER_NAME_DORNAVEL_D16I,
          AC::ATTR_VALUE_CONTROLLER_NAME_DORNAVEL_D16E,
          AC::ATTR_VALUE_CONTROLLER_NAME_DORNAVEL_D24I,
          AC::ATTR_VALUE_CONTROLLER_NAME_DORNAVEL_D32I,
          AC::ATTR_VALUE_CONTROLLER_NAME_LORVAN_A8I,
          AC::ATTR_VALUE_CONTROLLER_NAME_LORVAN_A8E,
          AC::ATTR_VALUE_CONTROLLER_NAME_LORVAN_A16I,
          AC::ATTR_VALUE_CONTROLLER_NAME_LORVAN_A16E,
          AC::ATTR_VALUE_CONTROLLER_NAME_LORVAN_A24I,
          AC::ATTR_VALUE_CONTROLLER_NAME_LORVAN_A32I}},
        {AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_MELDRA,
         {AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_KV_8,
          AC::ATTR_VALUE_CONTROLLER_NAME_MIRANDOS,
          AC::ATTR_VALUE_CONTROLLER_NAME_VORTAPIN,
          AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_HB_8I,
          AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_HB_8E,
          AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_HB_16I,
          AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_HB_16E,
          AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_HB_24I,
          AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_HB_32I,
          AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_IOC_4,
          AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_IOC_8,
          AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_IOC_16,
          AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_IOC_24,
          AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_OEMA_8I,
          AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_OEMA_16I,
          AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_OEMA_8E,
          AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_OEMA_16E,
          AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_OEMB_8I,
          AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_OEMB_16I,
          AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_OEMB_8E,
          AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_OEMB_16E,
          AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_OEMC_8I,
          AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_OEMC_16I,
          AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_OEMC_8E,
          AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_OEMC_16E,
          AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_OEMD_8I,
          AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_OEMD_16I,
          AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_OEMD_8E,
          AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_OEMD_16E,
          AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_OEME_8I,
          AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_OEME_16I,
          AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_OEME_8E,
          AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_OEME_16E,
          AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_OEMF_8I,
          AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_OEMF_16I,
          AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_OEMF_8E}},
        {AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_FENMARO,
         {AC::ATTR_VALUE_CONTROLLER_NAME_OMBRIX,
          AC::ATTR_VALUE_CONTROLLER_NAME_YARNET,
          AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_HB_8I,
          AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_HB_8E,
          AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_HB_16I,
          AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_HB_16E,
          AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_HB_24I,
          AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_HB_32I,
          AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_HB_8IT,
          AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_HB_16IT,
          AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_TRI_8I,
          AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_TRI_16I,
          AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_TRI_24I,
          AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_TRI_32I,
          AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_OEMA_8I,
          AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_OEMA_16I,
          AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_OEMA_8E,
          AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_OEMB_8I,
          AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_OEMB_16I,
          AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_OEMB_8E,
          AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_OEMC_8I,
          AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_OEMC_16I,
          AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_OEMC_8E,
          AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_OEMD_8I,
          AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_OEMD_16I,
          AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_OEMD_8E,
          AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_OEME_8I,
          AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_OEME_16I,
          AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_OEME_8E,
          AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_OEMF_8I,
          AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_OEMF_16I,
          AC::ATTR_VALUE_CONTROLLER_NAME_FENMARO_OEMF_8E}},
        {AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_OEM1, {AC::ATTR_VALUE_CONTROLLER_NAME_QUIBBEN}},
    };
    return lists;
}

// The firmware's version text as a number: digits, a point and digits, read
// without the process locale (a comma locale must not turn 4.50 into 4).
float ReadVersionNumber(const std::string& text) {
    // Skips the six C whitespace characters (space, tab, newline, carriage return, form feed,
    // vertical tab) before the number.
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' ||
                                text[at] == '\r' || text[at] == '\f' || text[at] == '\v'))
        ++at;
    bool negative = false;
    // At most one sign is taken; a second sign or any other character there ends the read with 0.
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    double value = 0;
    // Integer digits, accumulated in double; the first non-digit stops them, so text after the
    // number is ignored: "4.50b" reads 4.5 and "v4.5" reads 0.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9')
        value = value * 10 + (text[at++] - '0');
    if (at < text.size() && text[at] == '.') {
        // Each fraction digit weighs a tenth of the one before: "2.04" gives 2 + 0×0.1 + 4×0.01 =
        // 2.04. A point with no digits before it still works, so ".5" reads 0.5.
        double scale = 0.1;
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10)
            value += (text[at] - '0') * scale;
    }
    // Converted to float only at the end; 4.5 is exact in float, so "4.50" meets the >= 4.5f test
    // in PublishRequerySupport.
    return static_cast<float>(negative ? -value : value);
}

} // namespace

// Publishes the running version and, when there is one, the pending version from the identify
// record, taking the family from the controller's name code.
void PublishFirmwareVersion(Schema::ArrayController& controller, const std::string& name,
                            const AnswerView& identify) {
    // The short versions are cut at their first NUL, so that a zeroed record
    // publishes no version rather than four NUL characters.
    std::string running = identify.Text(5, 4);
    std::string pending = identify.Text(9, 4);
    // When bit 29 of the 32-bit word at 286 is set, the running version comes instead from the
    // 32-character text at 325, trimmed.
    if (identify.Bit32(286, 29)) {
        running = Common::Trim(identify.Text(325, 32));
    }
    // For the RVM_SKERLAN family, a running version of exactly four characters after trimming gets
    // a point after its second character, and a leading 0 is dropped: "0450" becomes "4.50" and
    // "1204" becomes "12.04". Any other length is kept as read, and the long version from 325 is
    // reformatted too when it trims to four characters.
    if (ControllerIdTables::GetFirmwareFamily(name) ==
        AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_RVM_SKERLAN) {
        const std::string t = Common::Trim(running);
        if (t.size() == 4) {
            running =
                (t[0] == '0' ? std::string() : std::string(1, t[0])) + t[1] + "." + t[2] + t[3];
        }
    }
    // The pending version moves to the 32-character text at 455 only when the 32-bit value at 240
    // exceeds 455; at 455 or less the 4-character text at 9 stays.
    if (identify.U32(240) > 455) {
        pending = Common::Trim(identify.Text(455, 32));
    }
    PublishTextValue(controller, AC::ATTR_NAME_FIRMWARE_VERSION, running);
    // Removed before publishing, so a pending version left by an earlier publish disappears when
    // the record now has none.
    controller.RemoveAttribute(AC::ATTR_NAME_FIRMWARE_VERSION_PENDING);
    // The short pending text was not trimmed when read, so a blank one is caught here and
    // publishes nothing.
    pending = Common::Trim(pending);
    if (!pending.empty()) {
        PublishTextValue(controller, AC::ATTR_NAME_FIRMWARE_VERSION_PENDING, pending);
    }
}

// Chooses the adapter type from family and name code: an unknown family is always the generic
// array controller, a code in its family's HBA list is a HBA, and everything else, including a
// family with no list, is Ravelin. For example the BRELLAN family with the Kesto E8i code gives
// the HBA type, while the same code under the MELDRA family gives Ravelin.
std::string GetAdapterType(const std::string& family, const std::string& name) {
    if (family == AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_UNKNOWN) {
        return AC::ATTR_VALUE_ADAPTER_TYPE_GENERIC_ARRAY_CONTROLLER;
    }
    const auto& lists = HbaLists();
    const auto list = lists.find(family);
    if (list != lists.end() && list->second.count(name) != 0) {
        return AC::ATTR_VALUE_ADAPTER_TYPE_TARVO_HBA;
    }
    return AC::ATTR_VALUE_ADAPTER_TYPE_RAVELIN;
}

// Sets family, OEM id and adapter type from the name code on every call, then may set one
// controller state; when neither state case applies, no state is written here.
void PublishControllerIdentity(Schema::ArrayController& controller, const std::string& name) {
    const std::string family = ControllerIdTables::GetFirmwareFamily(name);
    controller.SetAttribute(
        Core::Attribute(AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, Core::AttributeValue(family)));
    controller.SetAttribute(Core::Attribute(
        AC::ATTR_NAME_CONTROLLER_OEM_ID, Core::AttributeValue(ControllerIdTables::GetOemId(name))));
    controller.SetAttribute(Core::Attribute(AC::ATTR_NAME_ADAPTER_TYPE,
                                            Core::AttributeValue(GetAdapterType(family, name))));

    // Reads the firmware version already on the controller, so PublishFirmwareVersion must run
    // earlier for the check below to see this record's version.
    const std::string version = controller.GetAttribute(AC::ATTR_NAME_FIRMWARE_VERSION);
    const bool needs204Upgrade = name == AC::ATTR_VALUE_CONTROLLER_NAME_TROMEL ||
                                 name == AC::ATTR_VALUE_CONTROLLER_NAME_UFRAL ||
                                 name == AC::ATTR_VALUE_CONTROLLER_NAME_TALVORK;
    // An exact text match: only the three listed codes with version "2.04" get the upgrade state,
    // and "2.04 " or "2.040" would not. The generic code is none of the three, so the order of the
    // two branches never decides between them.
    if (needs204Upgrade && version == "2.04") {
        controller.SetControllerState(
            AC::ATTR_VALUE_CONTROLLER_STATE_VOLSTANE_204_FIRMWARE_NEEDS_UPGRADE);
    } else if (name == AC::ATTR_VALUE_CONTROLLER_NAME_GENERIC) {
        controller.SetControllerState(AC::ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_NOT_RECOGNIZED);
    }
}

// The 32-character family id text at 389 is published only when the controller already carries a
// true family-id-supported flag.
void PublishFamilyId(Schema::ArrayController& controller, const AnswerView& identify) {
    if (controller.IsAttributeTrue(AC::ATTR_NAME_FAMILY_ID_SUPPORTED)) {
        PublishTextValue(controller, AC::ATTR_NAME_FAMILY_ID, identify.Text(389, 32));
    }
}

void PublishVendorAndProductId(Schema::ArrayController& controller, const AnswerView& identify) {
    // The vendor and product texts are read only when the 32-bit value at 196 exceeds 208.
    if (identify.U32(196) > 208) {
        PublishTextValue(controller, AC::ATTR_NAME_CONTROLLER_VENDOR_ID, identify.Text(200, 8));
        PublishTextValue(controller, AC::ATTR_NAME_CONTROLLER_PRODUCT_ID, identify.Text(208, 16));
    }
}

// Publishes byte 556 as an unsigned char value only when the marketing-rev-minor flag is true.
// PublishRebootReasonsSupport writes that flag, so it must run first in the same pass for a fresh
// answer to count.
void PublishHardwareRevisionMinor(Schema::ArrayController& controller, const AnswerView& identify) {
    if (controller.IsAttributeTrue(AC::ATTR_NAME_CONTROLLER_SUPPORTS_MARKETING_REV_MINOR_FIELD)) {
        Core::AttributePublisher::PublishNonEmpty(
            controller,
            Core::Attribute(AC::ATTR_NAME_HARDWARE_REVISION_MINOR,
                            Core::AttributeValue(static_cast<unsigned char>(identify.U8(556)))),
            false);
    }
}

// Builds the display name from the published name code: "Ravelin" when no code is published, the
// table text for a known code, and otherwise vendor id, family id and product id joined by single
// spaces, each trimmed, with empty parts left out.
std::string GetControllerMarketingName(Core::Device& controller) {
    std::string text = "Ravelin";
    const auto& table = ModelTable();
    if (controller.HasAttribute(AC::ATTR_NAME_CONTROLLER_NAME)) {
        const auto row = table.find(controller.GetAttribute(AC::ATTR_NAME_CONTROLLER_NAME));
        if (row != table.end()) {
            text = row->second;
        } else {
            // Without a vendor id the text keeps "Ravelin" as its first word, so family "F1" and
            // product "P2" give "Ravelin F1 P2"; a blank vendor id instead clears it, giving " F1
            // P2" before the final trim.
            if (controller.HasAttribute(AC::ATTR_NAME_CONTROLLER_VENDOR_ID)) {
                text = Common::Trim(controller.GetAttribute(AC::ATTR_NAME_CONTROLLER_VENDOR_ID));
            }
            const std::string family =
                Common::Trim(controller.GetAttribute(AC::ATTR_NAME_FAMILY_ID));
            const std::string product =
                Common::Trim(controller.GetAttribute(AC::ATTR_NAME_CONTROLLER_PRODUCT_ID));
            if (!family.empty()) {
                text += " " + family;
            }
            if (!product.empty()) {
                text += " " + product;
            }
            // All parts blank falls back to "Ravelin" rather than an empty name.
            if (Common::Trim(text).empty()) {
                text = "Ravelin";
            }
        }
    }
    // The final trim removes the leading space left when the vendor id is blank.
    return Common::Trim(text);
}

// Writes the requery flag as TRUE or FALSE on every call. With feature pages, the answer comes
// from the page FindFeaturePage finds for 14 and 2: it must be found, be longer than 1, and have
// Bit(1, 0) set. Without them, it falls back to the published name code, family and firmware
// version.
void PublishRequerySupport(Schema::ArrayController& controller, const AnswerView& /*identify*/,
                           const AnswerView& featurePages, bool hasFeaturePages) {
    bool supported = false;
    if (hasFeaturePages) {
        const FeaturePage page = FindFeaturePage(featurePages, 14, 2);
        supported = page && page.length > 1 && page.Bit(1, 0);
    } else {
        const std::string name = controller.GetAttribute(AC::ATTR_NAME_CONTROLLER_NAME);
        // Substring tests on the name code's text: any Kesto code, or the Teska code, is supported
        // whatever its firmware.
        if (name.find("ATTR_VALUE_CONTROLLER_NAME_KESTO_") != std::string::npos ||
            name.find("ATTR_VALUE_CONTROLLER_NAME_TESKA") != std::string::npos) {
            supported = true;
        } else if (controller.HasAttribute(AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY) &&
                   controller.HasAttribute(AC::ATTR_NAME_FIRMWARE_VERSION)) {
            // Otherwise the family text must contain BRELLAN and the version, read as a number,
            // must be at least 4.5: "4.50" and "10.0" pass and "4.49" fails. Family and version
            // come from PublishControllerIdentity and PublishFirmwareVersion, so both must have
            // run; if either attribute is missing, the flag is FALSE.
            supported =
                controller.GetAttribute(AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY)
                        .find("ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRELLAN") !=
                    std::string::npos &&
                ReadVersionNumber(controller.GetAttribute(AC::ATTR_NAME_FIRMWARE_VERSION)) >= 4.5f;
        }
    }
    SetYesNo(controller, AC::ATTR_NAME_REQUERY_COMMAND_SUPPORTED, supported);
}

// Writes both the reboot-reasons flag and the marketing-rev-minor flag on every call. Both are
// FALSE without feature pages, or when the page FindFeaturePage finds for 14 and 4 is absent or
// empty; otherwise they take Bit(0, 1) and Bit(0, 2) of that page.
void PublishRebootReasonsSupport(Schema::ArrayController& controller,
                                 const AnswerView& /*identify*/, const AnswerView& featurePages,
                                 bool hasFeaturePages) {
    bool reasons = false;
    bool minorField = false;
    if (hasFeaturePages) {
        const FeaturePage page = FindFeaturePage(featurePages, 14, 4);
        if (page && page.length > 0) {
            reasons = page.Bit(0, 1);
            minorField = page.Bit(0, 2);
        }
    }
    SetYesNo(controller, AC::ATTR_NAME_CONTROLLER_SUPPORTS_REBOOT_REASONS, reasons);
    SetYesNo(controller, AC::ATTR_NAME_CONTROLLER_SUPPORTS_MARKETING_REV_MINOR_FIELD, minorField);
}

} // namespace Operations
