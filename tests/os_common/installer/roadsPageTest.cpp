// The flash roads page (docs/roads.md) held to the code it describes: its
// statuses table is the exit status table, every file it names exists, and
// its table of what no installer road reaches matches the notes in the code
// and the operations the storage API binding enables.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "os_common/exception_handling/exitStatus.h"
#include "os_common/hal/storageApiQuorOperations.h"

namespace {

namespace fs = std::filesystem;

fs::path sourceRoot() {
#ifdef _WIN32
    // The host's root is the Z: drive under wine.
    return fs::path(std::string("Z:") + CP_SOURCE_DIR);
#else
    return fs::path(CP_SOURCE_DIR);
#endif
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string roadsPage() {
    return readText(sourceRoot() / "docs" / "roads.md");
}

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    const std::size_t last = text.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

std::string unquoted(const std::string& cell) {
    return cell.size() >= 2 && cell.front() == '`' && cell.back() == '`'
               ? cell.substr(1, cell.size() - 2)
               : cell;
}

// The body rows of the first table below the heading, each split into its
// cells; empty when the page has no such heading.
std::vector<std::vector<std::string>> tableBelow(const std::string& page,
                                                 const std::string& heading) {
    std::vector<std::vector<std::string>> rows;
    const std::size_t at = page.find("\n## " + heading + "\n");
    if (at == std::string::npos) {
        return rows;
    }
    std::istringstream lines(page.substr(at + 1));
    std::string line;
    std::getline(lines, line); // the heading
    bool inTable = false;
    int headerLines = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("## ", 0) == 0) {
            break;
        }
        if (line.empty() || line[0] != '|') {
            if (inTable) {
                break;
            }
            continue;
        }
        inTable = true;
        if (headerLines++ < 2) {
            continue; // the column names and the rule below them
        }
        std::vector<std::string> cells;
        std::size_t from = 1;
        for (std::size_t bar = line.find('|', from); bar != std::string::npos;
             bar = line.find('|', from)) {
            cells.push_back(trimmed(line.substr(from, bar - from)));
            from = bar + 1;
        }
        rows.push_back(cells);
    }
    return rows;
}

// A heading's link target as the page renderer makes it.
std::string anchorOf(const std::string& heading) {
    std::string anchor;
    for (const char c : heading) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isalnum(u) != 0 || c == '-') {
            anchor += static_cast<char>(std::tolower(u));
        } else if (c == ' ') {
            anchor += '-';
        }
    }
    return anchor;
}

// Every file and folder of the source tree, relative and with "/" between
// names, the build output and the dependencies left out.
struct SourceTree {
    std::vector<std::string> files;
    std::set<std::string> folders;
};

SourceTree sourceTree() {
    SourceTree tree;
    const fs::path root = sourceRoot();
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string relative = it->path().lexically_relative(root).generic_string();
        if (it->is_directory()) {
            if (it.depth() == 0 && (relative == "build" || relative[0] == '.')) {
                it.disable_recursion_pending();
                continue;
            }
            tree.folders.insert(relative);
        } else {
            tree.files.push_back(relative);
        }
    }
    return tree;
}

bool endsWithPath(const std::string& path, const std::string& tail) {
    return path == tail || (path.size() > tail.size() &&
                            path.compare(path.size() - tail.size(), tail.size(), tail) == 0 &&
                            path[path.size() - tail.size() - 1] == '/');
}

} // namespace

TEST(RoadsPage, StatusesTableIsTheExitStatusTable) {
    const auto rows = tableBelow(roadsPage(), "Statuses");
    const std::size_t count = sizeof Corvane::ExitStatus::kTable / sizeof(Corvane::ExitStatus::Row);
    ASSERT_EQ(count, rows.size());
    for (std::size_t i = 0; i < count; ++i) {
        const Corvane::ExitStatus::Row& row = Corvane::ExitStatus::kTable[i];
        ASSERT_EQ(4u, rows[i].size()) << row.name;
        EXPECT_EQ(std::to_string(row.status), rows[i][0]) << row.name;
        EXPECT_EQ(row.name, unquoted(rows[i][1]));
        EXPECT_EQ(std::to_string(row.updateManager), rows[i][3]) << row.name;
    }
}

// A file name in code quotes (a folder ends with "/") names a file of the
// tree; a name without a folder, or with only the last folders, may lie in
// any folder, and "*" stands for any part of one name.
TEST(RoadsPage, EveryFileItNamesExists) {
    const std::string page = roadsPage();
    const SourceTree tree = sourceTree();
    const std::regex quoted("`([A-Za-z0-9_.*/-]+(\\.(cpp|h|md|json|def)|/))`");
    std::set<std::string> names;
    for (std::sregex_iterator it(page.begin(), page.end(), quoted), end; it != end; ++it) {
        names.insert((*it)[1]);
    }
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        bool found = false;
        if (name.back() == '/') {
            const std::string folder = name.substr(0, name.size() - 1);
            for (const std::string& path : tree.folders) {
                found = found || endsWithPath(path, folder);
            }
        } else {
            std::string pattern;
            for (const char c : name) {
                pattern += c == '*' ? std::string("[^/]*")
                                    : (std::isalnum(static_cast<unsigned char>(c)) != 0
                                           ? std::string(1, c)
                                           : std::string("\\") + c);
            }
            const std::regex file("(.*/)?" + pattern);
            for (const std::string& path : tree.files) {
                found = found || std::regex_match(path, file);
            }
        }
        EXPECT_TRUE(found) << name;
    }
}

// Each row's file carries the note that points at the row's section, the
// section exists, an operation's source file defines it and the binding
// does not enable it; and every such note in the tree has its row.
TEST(RoadsPage, WhatNoRoadReachesMatchesTheNotesAndTheEnabledOperations) {
    const std::string page = roadsPage();
    const auto rows = tableBelow(page, "What no installer road reaches");
    ASSERT_FALSE(rows.empty());
    std::set<std::string> enabled;
    for (const auto& pair : hal::kEnabledOperations) {
        enabled.insert(pair[1]);
    }
    const fs::path root = sourceRoot();
    std::set<std::string> listed;
    for (const auto& row : rows) {
        ASSERT_EQ(4u, row.size());
        const std::string file = unquoted(row[1]);
        const std::string& section = row[3];
        listed.insert(file);
        EXPECT_NE(std::string::npos, page.find("\n## " + section + "\n")) << section;
        const std::string text = readText(root / file);
        EXPECT_NE(std::string::npos, text.find("No installer road: ")) << file;
        EXPECT_NE(std::string::npos, text.find("(docs/roads.md#" + anchorOf(section) + ")."))
            << file << " does not point at " << section;
        const std::string code = unquoted(row[0].substr(0, row[0].find('`', 1) + 1));
        if (code.rfind("OPERATION_", 0) == 0) {
            EXPECT_EQ(0u, enabled.count(code)) << code << " is enabled";
            const std::string source = file.substr(0, file.size() - 1) + "cpp";
            EXPECT_NE(std::string::npos, readText(root / source).find(code)) << source;
        } else {
            EXPECT_NE(std::string::npos, text.find("class " + code)) << file;
        }
    }

    for (const std::string& path : sourceTree().files) {
        const std::size_t dot = path.rfind('.');
        const std::string extension = dot == std::string::npos ? "" : path.substr(dot);
        if ((extension != ".h" && extension != ".cpp") || path.rfind("tests/", 0) == 0) {
            continue;
        }
        if (readText(root / path).find("No installer road: ") != std::string::npos) {
            EXPECT_EQ(1u, listed.count(path)) << path << " has a note but no row";
        }
    }
}
