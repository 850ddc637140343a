#include "sim/Machine.h"

#include <nlohmann/json.hpp>

#include "platform/Module.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace sim {

namespace {

struct DecoderEntry {
    const char* name;
    SectionDecoder decode;
};

// Filled while the program starts, before any machine loads.
std::vector<DecoderEntry>& decoders() {
    static platform::LibraryStatic<std::vector<DecoderEntry>> list;
    return *list;
}

// The machine-wide lock: taken for load and unload only. A call reads the
// current machine through one atomic load. The machine and what it reads
// stay for a thread of the library that outlives the library's unload.
std::mutex instanceMutex;
platform::LibraryStatic<std::unique_ptr<Machine>> currentStorage;
std::unique_ptr<Machine>& current = *currentStorage;
std::atomic<Machine*> currentPointer{nullptr};
// The file that load() named, read again after unloadKeepingFile(); empty:
// CP_SIM_MACHINE or the default machine.
platform::LibraryStatic<std::string> loadedFileStorage;
std::string& loadedFile = *loadedFileStorage;

platform::LibraryStatic<nlohmann::json> emptyObjectStorage(nlohmann::json::object());
const nlohmann::json& emptyObject = *emptyObjectStorage;

#ifdef _WIN32
const char kSeparators[] = "/\\";
#else
const char kSeparators[] = "/";
#endif

int processId() {
#ifdef _WIN32
    return _getpid();
#else
    return ::getpid();
#endif
}

// Whether two paths name one file: compared by the file system where both
// exist, else as normalised text.
bool sameFile(const std::string& a, const std::string& b) {
    const std::filesystem::path first = std::filesystem::u8path(a);
    const std::filesystem::path second = std::filesystem::u8path(b);
    std::error_code ec;
    const bool same = std::filesystem::equivalent(first, second, ec);
    if (!ec)
        return same;
    return first.lexically_normal() == second.lexically_normal();
}

std::string oneLine(std::string text) {
    for (auto& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

} // namespace

Section::~Section() = default;

void Section::save(nlohmann::json&) const {}

void Section::restart() {}

Fields SectionSource::object() const {
    if (!json)
        return Fields(emptyObject, m.path(), sectionName);
    if (!json->is_object())
        fail(std::string("section '") + sectionName + "' must be an object");
    return Fields(*json, m.path(), sectionName);
}

std::vector<Fields> SectionSource::list() const {
    std::vector<Fields> out;
    if (!json)
        return out;
    if (!json->is_array())
        fail(std::string("section '") + sectionName + "' must be a list of objects");
    out.reserve(json->size());
    for (std::size_t i = 0; i < json->size(); ++i) {
        const std::string where = std::string(sectionName) + "[" + std::to_string(i) + "]";
        if (!(*json)[i].is_object())
            fail(where + " must be an object");
        out.emplace_back((*json)[i], m.path(), where);
    }
    return out;
}

void SectionSource::fail(const std::string& what) const {
    m.fail(what);
}

std::size_t registerSectionDecoder(const char* name, SectionDecoder decode) {
    decoders().push_back(DecoderEntry{name, decode});
    return decoders().size() - 1;
}

std::string defaultMachinePath() {
#ifdef CP_SIM_DEFAULT_MACHINE
    return CP_SIM_DEFAULT_MACHINE;
#else
    return "sim/machines/default.json";
#endif
}

Machine::Machine(std::string path) : file(std::move(path)) {
    static std::atomic<std::uint64_t> loads{0};
    number = ++loads;
    std::ifstream in(std::filesystem::u8path(file), std::ios::binary);
    if (!in)
        fail("cannot be opened");
    std::stringstream text;
    text << in.rdbuf();
    // The parser reports the depth of every array and object it starts (the
    // top level at 0); one past the limit ends the parse.
    struct TooDeep {};
    const auto limitDepth = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            static_cast<std::size_t>(depth) >= kMaxMachineNesting)
            throw TooDeep();
        return true;
    };
    try {
        doc = std::make_unique<nlohmann::json>(nlohmann::json::parse(text.str(), limitDepth));
    } catch (const nlohmann::json::exception& e) {
        // A syntax error, and also a number too large for any type
        // (out_of_range while parsing): both are files that are not JSON here.
        fail("not valid JSON (" + oneLine(e.what()) + ")");
    } catch (const TooDeep&) {
        fail("nests arrays and objects more than " + std::to_string(kMaxMachineNesting) +
             " levels deep");
    }
    if (!doc->is_object())
        fail("the top level must be an object");
    shipped = sameFile(file, defaultMachinePath());
    // The name only labels the machine: one that is not a text is no name.
    auto name = doc->find("name");
    machineName = (name != doc->end() && name->is_string()) ? name->get<std::string>() : "machine";
    // Every section is decoded now, in the order the decoders registered;
    // one that builds on another asks for it and gets it decoded first.
    sections.resize(decoders().size());
    decoding.assign(decoders().size(), 0);
    for (std::size_t slot = 0; slot < sections.size(); ++slot)
        decode(slot);
    loading = false;
}

Machine::~Machine() = default;

Section& Machine::decode(std::size_t slot) {
    if (slot < sections.size() && sections[slot])
        return *sections[slot];
    if (!loading || slot >= sections.size())
        throw std::logic_error("simulated machine: a section was registered after the load");
    if (decoding[slot])
        throw std::logic_error(std::string("simulated machine: section '") + decoders()[slot].name +
                               "' builds on itself");
    decoding[slot] = 1;
    const char* name = decoders()[slot].name;
    auto it = doc->find(name);
    SectionSource source(*this, name, it == doc->end() ? nullptr : &*it);
    sections[slot] = decoders()[slot].decode(source);
    return *sections[slot];
}

Machine& Machine::instance() {
    if (Machine* m = currentPointer.load(std::memory_order_acquire))
        return *m;
    std::lock_guard<std::mutex> g(instanceMutex);
    if (!current) {
        const char* env = std::getenv("CP_SIM_MACHINE");
        std::string path = loadedFile;
        if (path.empty())
            path = (env && *env) ? env : defaultMachinePath();
        current.reset(new Machine(path));
        const char* restart = std::getenv("CP_SIM_RESTART");
        if (restart && std::string(restart) == "1")
            current->restart();
        currentPointer.store(current.get(), std::memory_order_release);
    }
    return *current;
}

void Machine::unload() {
    std::lock_guard<std::mutex> g(instanceMutex);
    currentPointer.store(nullptr, std::memory_order_release);
    current.reset();
    loadedFile.clear();
}

void Machine::unloadKeepingFile() {
    std::lock_guard<std::mutex> g(instanceMutex);
    currentPointer.store(nullptr, std::memory_order_release);
    current.reset();
}

Machine& Machine::load(const std::string& path) {
    std::unique_ptr<Machine> m(new Machine(path));
    std::lock_guard<std::mutex> g(instanceMutex);
    currentPointer.store(nullptr, std::memory_order_release);
    current = std::move(m);
    loadedFile = path;
    currentPointer.store(current.get(), std::memory_order_release);
    return *current;
}

void Machine::fail(const std::string& what) const {
    throw MachineError("simulated machine file '" + file + "': " + what);
}

std::string Machine::folder() const {
    auto slash = file.find_last_of(kSeparators);
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

std::string Machine::resolvePath(const std::string& p) const {
    if (!p.empty() && p[0] == '/')
        return p;
#ifdef _WIN32
    // A drive letter or a leading backslash: absolute on Windows. Paths are
    // joined with the system's own separator, so that each has one form.
    if ((p.size() >= 2 && p[1] == ':') || p[0] == '\\')
        return p;
    std::string joined = folder() + "\\" + p;
    for (auto& c : joined)
        if (c == '/')
            c = '\\';
    return joined;
#else
    return folder() + "/" + p;
#endif
}

void Machine::restart() {
    poweredOn.store(true);
    for (const auto& s : sections)
        if (s)
            s->restart();
}

void Machine::save() {
    if (shipped)
        fail("is the default machine of the source tree and is never written; "
             "run on a copy of it (CP_SIM_MACHINE)");
    std::lock_guard<std::mutex> g(saveMutex);
    nlohmann::json out = *doc;
    for (const auto& s : sections)
        if (s)
            s->save(out);
    const std::string temporary = file + ".tmp" + std::to_string(processId());
    const std::filesystem::path temporaryPath = std::filesystem::u8path(temporary);
    std::error_code ignored;
    {
        std::ofstream o(temporaryPath, std::ios::binary | std::ios::trunc);
        o << out.dump(2) << '\n';
        o.close();
        if (o.fail()) {
            std::filesystem::remove(temporaryPath, ignored);
            fail("cannot be written (" + temporary + ")");
        }
    }
    // Replaces the file in one step on both hosts (C's rename does not
    // replace an existing file on Windows).
    std::error_code ec;
    std::filesystem::rename(temporaryPath, std::filesystem::u8path(file), ec);
    if (ec) {
        std::filesystem::remove(temporaryPath, ignored);
        fail("cannot be replaced by " + temporary);
    }
    // The document now matches the file, so a later save starts from it.
    *doc = std::move(out);
}

} // namespace sim
