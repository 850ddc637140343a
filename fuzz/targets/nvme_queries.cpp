// The NVMe data the system's storage driver hands back for a protocol query
// (health log, identify controller, identify namespace): the descriptor's
// offsets and lengths and the data behind them, taken from the input through
// the device I/O seam (see answerStream.h); then the NVMe pass-through
// answers the command layer decodes (identify controller and namespace).

#include "fuzz/fuzzTarget.h"

#include <cstdint>

#include "fuzz/answerStream.h"
#include "projects/COMMANDMOD/core/atacmds.h"
#include "projects/SYSMOD/core/windowsnvme.h"

CP_FUZZ_TARGET(nvme_queries) {
    cpfuzz::DebugLogShare debugLog(size);
    cpfuzz::AnswerStream stream(data, size);
    {
        cpfuzz::StreamDeviceIo io(stream);
        const std::string path = "\\\\.\\PhysicalDrive1";
        Interface::SysMod::NvmeDataBuffer health(512);
        (void)health.ReadHealthLog(path);
        Interface::SysMod::NvmeDataBuffer controller(4096);
        (void)controller.ReadIdentifyController(path);
        Interface::SysMod::NvmeDataBuffer nameSpace(4096);
        (void)nameSpace.ReadIdentifyNamespace(path);
    }
    cpfuzz::StreamNvme nvme(stream);
    NVMEIdentifyController identifyController;
    (void)identifyController.Execute(nvme);
    NVMEIdentifyNamespace identifyNamespace;
    (void)identifyNamespace.Execute(nvme);
    return 0;
}
