/*
 * Simulates ShellExecute: the call is recorded in the PnP state, and the result depends only on
 * whether the target file exists.
 */
#include "platform/Shell.h"

#include "platform/FileInfo.h"
#include "sim/Machine.h"
#include "sim/PnpModel.h"

namespace platform {

std::intptr_t shellExecute(const std::u16string& verb, const std::u16string& file,
                           const std::u16string& parameters, const std::u16string& directory,
                           int showCommand) {
    // Nothing is launched: the call is recorded for the tests.
    sim::pnp::StateLock g;
    sim::pnp::state().records.shellExecutes.push_back(
        sim::pnp::ShellExecuteRecord{verb, file, parameters, directory, showCommand});
    std::u16string path = file;
    // A relative file is joined to the directory. For example, "C:\Tools" and "a.exe" give
    // "C:\Tools\a.exe", while "D:\a.exe" and "\a.exe" are left as they are.
    if (!directory.empty() && !(file.size() >= 2 && file[1] == u':') &&
        !(!file.empty() && file[0] == u'\\'))
        path = directory + u"\\" + file;
    // Following ShellExecute's convention, values above 32 mean success, and 2 means the file was
    // not found.
    return fileKind(path) == FileKind::Missing ? 2 : 42;
}

} // namespace platform
