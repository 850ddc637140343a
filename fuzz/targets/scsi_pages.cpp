// SCSI pages a drive or an enclosure answers: the device identification VPD
// page (as descriptors and as the volume identifier), the enclosure's
// configuration diagnostic page and both forms of its subcomponent versions.
// The input is the answers in the order the commands are sent (see
// answerStream.h); each page lands in a buffer of exactly its size.

#include "fuzz/fuzzTarget.h"

#include <cstdint>
#include <vector>

#include "fuzz/answerStream.h"
#include "projects/COMMANDMOD/core/scsicmds.h"

CP_FUZZ_TARGET(scsi_pages) {
    cpfuzz::DebugLogShare debugLog(size);
    cpfuzz::AnswerStream stream(data, size);
    cpfuzz::StreamScsi scsi(stream);

    VPDPage83 identification;
    if (identification.Execute(scsi)) {
        for (auto d = identification.Begin(); d != identification.End(); ++d)
            (void)d->identifierText.size();
    }
    VolumeIdentifierRecord record{};
    VolumeIdentification volume(&record);
    (void)volume.Execute(scsi);

    std::vector<std::uint8_t> configuration(ReadEnclosureConfigurationDiagnosticPage::kPageSize);
    ReadEnclosureConfigurationDiagnosticPage configurationPage(configuration.data());
    if (configurationPage.Execute(scsi))
        (void)configurationPage.GetProductRevision();

    std::vector<std::uint8_t> versions(ReadEnclosureSubcomponentVersions2::kPageSize);
    ReadEnclosureSubcomponentVersions2 versionsPage(versions.data());
    if (versionsPage.Execute(scsi)) {
        versionsPage.ParseVersions(configuration.data());
        for (std::size_t i = 0; i <= ReadEnclosureSubcomponentVersions2::kTextCount; ++i)
            (void)versionsPage.GetVersionText(i);
    }

    std::vector<std::uint8_t> older(ReadEnclosureSubcomponentVersions::kPageSize);
    ReadEnclosureSubcomponentVersions olderPage(older.data());
    if (olderPage.Execute(scsi)) {
        olderPage.ParseVersions();
        for (std::size_t i = 0; i <= ReadEnclosureSubcomponentVersions::kTextCount; ++i)
            (void)olderPage.GetVersionText(i);
    }
    return 0;
}
