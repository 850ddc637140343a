#pragma once

#include "sim/MachineFields.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

// A machine file that cannot be read or does not describe a machine. The text
// is one line that names the file and what is wrong with it.
class MachineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How deeply arrays and objects may nest in a machine file, the top-level
// object counting as the first level. Real machine files stay far below it;
// the limit keeps a save, which walks the document recursively, off the end
// of the stack.
constexpr std::size_t kMaxMachineNesting = 64;

class Machine;

// One decoded section of the machine file (see machines/README.md): a typed
// model built once, at load. A section that a simulated device changes keeps
// that state itself, under its own locks.
class Section {
public:
    virtual ~Section();
    // Writes the state the section changes into the machine document, for
    // Machine::save(). Sections without such state write nothing.
    virtual void save(nlohmann::json& document) const;
    // The simulated reboot (Machine::restart()): what the section holds
    // pending, such as a staged firmware image, becomes current. Sections
    // without pending state do nothing.
    virtual void restart();
};

// What a section decoder is handed: the machine being loaded and the
// section's JSON, if the file has it.
class SectionSource {
public:
    SectionSource(Machine& machine, const char* name, const nlohmann::json* node)
        : m(machine), sectionName(name), json(node) {}

    // The machine being loaded: its paths, and the sections this one builds
    // on (machine().model<T>() decodes them first when needed).
    Machine& machine() const { return m; }
    const char* name() const { return sectionName; }
    bool present() const { return json != nullptr; }
    const nlohmann::json* node() const { return json; }

    // The section as an object; an empty one when the file has none.
    Fields object() const;
    // The section as a list of objects; none when the file has none.
    std::vector<Fields> list() const;

    [[noreturn]] void fail(const std::string& what) const;

private:
    Machine& m;
    const char* sectionName;
    const nlohmann::json* json;
};

using SectionDecoder = std::unique_ptr<Section> (*)(const SectionSource&);

// Adds a section decoder that every load runs; returns the section's slot.
// Use registerSection<T>() below.
std::size_t registerSectionDecoder(const char* name, SectionDecoder decode);

// The slot of a section model T, which has a constructor T(const SectionSource&)
// and a static `kName`. Each model defines, in its own .cpp:
//   const std::size_t T::kSlot = sim::registerSection<T>();
// Machine::model<T>() refers to kSlot, so that every program that reads a
// section also links (and so registers) its decoder.
template <class T> std::size_t registerSection() {
    return registerSectionDecoder(T::kName, [](const SectionSource& s) -> std::unique_ptr<Section> {
        return std::unique_ptr<Section>(new T(s));
    });
}

// The simulated machine: the machine file (see machines/README.md), read and
// checked once, at load, into a typed model that the native platform layer
// answers from. Edits to the file after load are not seen; tests reload.
// One per process, loaded on first use from the file load() named last, else
// from CP_SIM_MACHINE, or from the default machine when that is unset.
class Machine {
public:
    // The loaded machine; loads it on first use. Throws MachineError.
    static Machine& instance();

    // Forgets the loaded machine so that the next instance() reads the file
    // (and CP_SIM_MACHINE) again. For tests: no call may be in flight and no
    // reference from before may be used.
    static void unload();

    // Forgets the machine in memory but not the file it came from, under the
    // same rule as unload(): the next instance() reads that file again, as a
    // new process on the same machine would. A machine that load() named is
    // read from that file; any other is chosen again as instance() chooses.
    static void unloadKeepingFile();

    // Loads the given file in place of the current machine, under the same
    // rule as unload(), and makes it the machine's file until unload().
    // Throws MachineError and keeps the current machine when the file is bad.
    static Machine& load(const std::string& path);

    const std::string& path() const { return file; }
    // Tells this load of a machine from every other load in the process, of
    // the same file too: state kept beside the machine belongs to one load.
    std::uint64_t loadNumber() const { return number; }
    // The machine's name, for messages and default folders.
    const std::string& name() const { return machineName; }
    // The folder of the machine file: relative paths inside it start here.
    std::string folder() const;
    // A path from the machine file, made absolute against folder().
    std::string resolvePath(const std::string& p) const;

    // The decoded section T.
    template <class T> T& model() {
        Section* s = T::kSlot < sections.size() ? sections[T::kSlot].get() : nullptr;
        return static_cast<T&>(s ? *s : decode(T::kSlot));
    }

    // Writes the state the simulated devices changed back into the machine
    // file: a temporary file beside it, then renamed over it, so that a
    // crash leaves the old or the new file, never a torn one. Throws
    // MachineError. Nothing calls it unless persistence is asked for. The
    // default machine (defaultMachinePath()) is part of the source tree and
    // is never written: its save throws; runs that keep state work on a copy.
    void save();

    // The simulated reboot: every section's restart() runs, so that pending
    // images become current. Machine::instance() runs it right after the
    // load when CP_SIM_RESTART is "1". save() keeps what it changed.
    void restart();

    // The machine's power. A device whose `faults.powerLossAfter` runs out
    // cuts it in the middle of a download: from then on every device call
    // and every program run fails, as nothing runs on a machine that is off,
    // until restart() powers it on again.
    void losePower() { poweredOn.store(false); }
    bool powered() const { return poweredOn.load(); }

    // "simulated machine file '<path>': <what>"
    [[noreturn]] void fail(const std::string& what) const;

    ~Machine();

private:
    explicit Machine(std::string path);
    Section& decode(std::size_t slot);

    std::string file;
    std::uint64_t number = 0;
    std::string machineName;
    // Held by pointer so that this header needs only the JSON library's
    // declarations: the whole library is for the files that decode.
    std::unique_ptr<nlohmann::json> doc;
    std::vector<std::unique_ptr<Section>> sections;
    std::vector<char> decoding;
    bool loading = true;
    std::atomic<bool> poweredOn{true};
    bool shipped = false; // the file is the default machine's
    std::mutex saveMutex; // one save at a time: they share `doc` and the temporary file
};

// The machine file used when CP_SIM_MACHINE is unset.
std::string defaultMachinePath();

} // namespace sim
