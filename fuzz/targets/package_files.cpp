// The component's own definition files as the component interprets them: the
// input is read as the package definition (name, description, version, the
// software keys and their expected paths, install capabilities, disk space,
// supported devices and operating systems), as install.xml (the INF file and
// the program to run) and as dependency.xml (the computer models, asked of
// the simulated machine's WMI). The root element decides which of them finds
// anything.

#include "fuzz/fuzzTarget.h"

#include <string>

#include "Source/ZlkXMLReader.h"
#include "Source/basecomp.h"

namespace fuzz_package_files {

void readTexts(CBaseComponent& component, const char16_t* language) {
    char16_t buffer[512];
    (void)component.GetName(buffer, 512, language);
    (void)component.GetDescription(buffer, 512, language);
    (void)component.GetName(buffer, 4, language);
}

} // namespace fuzz_package_files

CP_FUZZ_TARGET(package_files) {
    const std::string path = cpfuzz::scratchFile("CP000001.xml", data, size);
    const std::u16string wide(path.begin(), path.end());
    {
        CBaseComponent component;
        if (component.ReadPackageDefinition(wide.c_str()) == 0) {
            fuzz_package_files::readTexts(component, nullptr);
            fuzz_package_files::readTexts(component, u"ja");
            char16_t version[64];
            (void)component.GetVersionNew(version, 64);
        }
        (void)component.ReadInstallXml(wide.c_str());
    }
    CZlkXMLReader reader;
    if (reader.Load(wide.c_str()) == CZlkXMLReader::LOAD_OK) {
        CBaseComponent component;
        (void)component.IsModelInDependencyXml(reader);
    }
    return 0;
}
