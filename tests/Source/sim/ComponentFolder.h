#pragma once

// A temporary component folder as the current folder, and a simulated
// machine of the test's own whose system drive lies beside it.

#include "platform/EnvironmentVariables.h"
#include "sim/Machine.h"
#include "tests/Source/SourceTestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace sourcetest {

class ComponentFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setEnvironmentVariable(u"CMPLOG2_VERBOSE_FILENAME", nullptr);
        root = makeTempDir("component");
        folder = root / "component";
        drive = root / "C";
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(drive);
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        machine("{}");
    }
    void TearDown() override {
        std::filesystem::current_path(previous);
        sim::Machine::unload();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    // Loads a machine from the members of its top-level object (without the
    // braces); the system drive is always the folder "C" beside the component.
    void machine(const std::string& members) {
        std::string body = members == "{}" ? std::string() : members;
        std::string text = "{\"name\": \"component\"";
        if (body.find("\"os\"") == std::string::npos)
            text += ", \"os\": {\"systemDrive\": \"C\", \"versionMajor\": 10}";
        if (!body.empty())
            text += ", " + body;
        text += "}";
        writeFile(root / "machine.json", text);
        sim::Machine::load((root / "machine.json").string());
    }

    void write(const std::string& name, const std::string& text) { writeFile(folder / name, text); }

    // The Windows form of a path on the simulated system drive.
    static std::u16string onDrive(const std::u16string& rest) { return u"C:\\" + rest; }

    std::filesystem::path root, folder, drive, previous;
};

} // namespace sourcetest
