#include "sim/Machine.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace sim {

namespace {

std::mutex instanceMutex;
std::unique_ptr<Machine> current;

const nlohmann::json emptyObject = nlohmann::json::object();

} // namespace

std::string defaultMachinePath() {
#ifdef CP_SIM_DEFAULT_MACHINE
    return CP_SIM_DEFAULT_MACHINE;
#else
    return "sim/machines/default.json";
#endif
}

Machine::Machine(std::string path) : file(std::move(path)) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw MachineError("simulated machine file '" + file + "': cannot be opened");
    std::stringstream text;
    text << in.rdbuf();
    try {
        doc = nlohmann::json::parse(text.str());
    } catch (const nlohmann::json::parse_error& e) {
        std::string what = e.what();
        for (auto& c : what)
            if (c == '\n' || c == '\r')
                c = ' ';
        throw MachineError("simulated machine file '" + file + "': not valid JSON (" + what + ")");
    }
    if (!doc.is_object())
        throw MachineError("simulated machine file '" + file +
                           "': the top level must be an object");
}

Machine& Machine::instance() {
    std::lock_guard<std::mutex> g(instanceMutex);
    if (!current) {
        const char* env = std::getenv("CP_SIM_MACHINE");
        std::string path = (env && *env) ? env : defaultMachinePath();
        current.reset(new Machine(path));
    }
    return *current;
}

void Machine::unload() {
    std::lock_guard<std::mutex> g(instanceMutex);
    current.reset();
}

Machine& Machine::load(const std::string& path) {
    std::unique_ptr<Machine> m(new Machine(path));
    std::lock_guard<std::mutex> g(instanceMutex);
    current = std::move(m);
    return *current;
}

std::string Machine::folder() const {
    auto slash = file.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

std::string Machine::resolvePath(const std::string& p) const {
    if (!p.empty() && p[0] == '/')
        return p;
    return folder() + "/" + p;
}

const nlohmann::json& Machine::section(const std::string& name) const {
    auto it = doc.find(name);
    if (it == doc.end())
        return emptyObject;
    if (!it->is_object() && !it->is_array())
        throw MachineError("simulated machine file '" + file + "': section '" + name +
                           "' must be an object or an array");
    return *it;
}

} // namespace sim
