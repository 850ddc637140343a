// An INF file as the installer reads it before installing anything: the
// version section, the sections holding CopyFiles, AddService and software
// settings, the destination folders (with their directory ids), each service
// name and start type, and every file name the copy, delete and rename lists
// name. The input is the INF file.

#include "fuzz/fuzzTarget.h"

#include <string>
#include <vector>

#include "Source/Inf.h"

namespace fuzz_inf_file {

// The installer's reading steps, with the protected ones reached from here.
class ReadInf : public CInf {
public:
    using CInf::CInf;
    void readAll() {
        (void)GetSignature();
        (void)GetClass();
        (void)GetClassGuid();
        (void)ReadDestinationDirs();
        CStr folder;
        for (const CStr& section : m_vCopyFilesSections)
            (void)GetDestinationDir(section.GetString(), folder);
        (void)GetDestinationDir(nullptr, folder);
        char16_t service[255];
        int start = 0;
        (void)GetServiceName(nullptr, service, 254);
        (void)GetServiceStartType(nullptr, &start);
        for (const CStr& section : m_vAddServiceSections) {
            (void)GetServiceName(section.GetString(), service, 254);
            (void)GetServiceStartType(section.GetString(), &start);
        }
        (void)ListedFileNames();
    }
};

} // namespace fuzz_inf_file

CP_FUZZ_TARGET(inf_file) {
    const std::string path = cpfuzz::scratchFile("driver.inf", data, size);
    const std::u16string wide(path.begin(), path.end());
    fuzz_inf_file::ReadInf inf(wide.c_str());
    if (inf.IsOpen())
        inf.readAll();
    return 0;
}
