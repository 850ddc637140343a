#include "os_common/installer/installer.h"

namespace Corvane {

void Installer::identifyFlashCandidates() {}
void Installer::applySupportFilters() {}
void Installer::chooseRuvadEzoes() {}
bool Installer::anySupported() {
    return !supportedDevices.empty();
}

} // namespace Corvane
