// Every source file's project includes follow the include rules of its folder's README.md. A
// rule is the README's item "- May include: `a/`, `b/` ..." (its indented lines go on with it):
// the backticked folders (ending in /) are what the folder's files may include besides the
// folder itself; the rest of the item is for the reader, and an item without backticked folders
// allows nothing else. A file follows the rule of its deepest folder that has one (ui/scope/ its
// own, not ui/'s); the tests, benchmarks and fuzz targets have none.
#include "board/board.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Rule {
    std::string readme;               // the README it comes from, relative to the tree
    std::vector<std::string> allowed;  // folders, each ending in '/'
};

// Folder ("ui/scope/") -> its rule.
using Rules = std::map<std::string, Rule>;

std::vector<std::string> backticked(const std::string& text)
{
    std::vector<std::string> out;
    static const std::regex kTick("`([^`]+)`");
    for (std::sregex_iterator it(text.begin(), text.end(), kTick), end; it != end; ++it)
        out.push_back((*it)[1].str());
    return out;
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The rules of every README.md of the tree outside the build, tests, benchmark and fuzz folders;
// a rule naming a folder that does not exist, or a README with two, is added to *errors.
Rules readRules(const fs::path& root, std::vector<std::string>* errors)
{
    Rules rules;
    std::vector<fs::path> readmes;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        if (it->is_directory() && it.depth() == 0
            && (name[0] == '.' || startsWith(name, "build") || name == "tests" || name == "bench" || name == "fuzz"
                || name == "Testing")) {
            it.disable_recursion_pending();
            continue;
        }
        if (it.depth() > 0 && name == "README.md")
            readmes.push_back(it->path());
    }
    for (const fs::path& readme : readmes) {
        const std::string folder = fs::relative(readme.parent_path(), root).generic_string() + "/";
        const std::string name = folder + "README.md";
        std::ifstream in(readme);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            if (startsWith(line, "  ") && !lines.empty())
                lines.back() += line;  // the item goes on
            else
                lines.push_back(line);
        }
        for (const std::string& line : lines) {
            if (!startsWith(line, "- ") || lower(line).find("may include:") == std::string::npos)
                continue;
            Rule rule{name, {}};
            for (const std::string& allowed : backticked(line.substr(line.find(':') + 1))) {
                if (allowed.empty() || allowed.back() != '/' || !fs::is_directory(root / allowed))
                    errors->push_back(name + ": \"" + allowed + "\" is not a folder of the tree");
                else
                    rule.allowed.push_back(allowed);
            }
            if (!rules.emplace(folder, rule).second)
                errors->push_back(name + ": two \"May include:\" lines");
        }
    }
    return rules;
}

// The deepest folder with a rule that holds path (a file relative to the tree), or end().
Rules::const_iterator ruleOf(const Rules& rules, const std::string& path)
{
    Rules::const_iterator best = rules.end();
    for (auto it = rules.begin(); it != rules.end(); ++it)
        if (startsWith(path, it->first) && (best == rules.end() || it->first.size() > best->first.size()))
            best = it;
    return best;
}

// One line per project include that a rule does not allow: "file:line: includes "x" (README
// allows only ...)". A project include is one whose first folder has a rule of its own.
std::vector<std::string> strayIncludes(const fs::path& root, const Rules& rules)
{
    std::vector<std::string> stray;
    static const std::regex kInclude(R"(^\s*#\s*include\s*[<"]([^">]+)[">])");
    for (const auto& [folder, rule] : rules) {
        if (folder.find('/') != folder.size() - 1)
            continue;  // subfolders are walked with their top folder; each file finds its rule
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / folder)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h"))
                continue;
            const std::string path = fs::relative(entry.path(), root).generic_string();
            const auto own = ruleOf(rules, path);
            std::ifstream in(entry.path());
            std::string line;
            int number = 0;
            while (std::getline(in, line)) {
                ++number;
                std::smatch m;
                if (line.find("include") == std::string::npos || !std::regex_search(line, m, kInclude))
                    continue;
                const std::string target = m[1].str();
                const std::size_t slash = target.find('/');
                if (slash == std::string::npos || rules.count(target.substr(0, slash + 1)) == 0)
                    continue;  // a system header, or one of the folder's own by its plain name
                if (startsWith(target, own->first))
                    continue;
                const std::vector<std::string>& allowed = own->second.allowed;
                if (std::any_of(allowed.begin(), allowed.end(),
                                [&](const std::string& a) { return startsWith(target, a); }))
                    continue;
                std::string list;
                for (const std::string& a : allowed)
                    list += (list.empty() ? "" : ", ") + a;
                stray.push_back(path + ":" + std::to_string(number) + ": includes \"" + target + "\", but " +
                                own->second.readme + " lets " + own->first + " include " +
                                (list.empty() ? "nothing of the project" : list));
            }
        }
    }
    return stray;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

TEST(Layering, EveryProjectIncludeFollowsTheRulesOfItsFolder)
{
    const fs::path root = besideProgram(BENCHVIEW_SOURCE_DIR);
    std::vector<std::string> errors;
    const Rules rules = readRules(root, &errors);
    EXPECT_TRUE(errors.empty()) << joined(errors);
    for (const char* folder : {"board/", "core/", "hardware/", "acquisition/", "busanalysis/", "ui/", "ui/frame/",
                               "ui/traces/", "ui/scope/", "scpi/", "network/", "cellwarden/", "chargeview/",
                               "fetchup/", "flashnote/"})
        EXPECT_EQ(rules.count(folder), 1u) << folder << " has no include rule";
    const std::vector<std::string> stray = strayIncludes(root, rules);
    EXPECT_TRUE(stray.empty()) << joined(stray);
}

// The checker itself, on a small tree: a stray include is named with its file and line, a
// subfolder's rule replaces its top folder's, and the allowed ones pass.
TEST(Layering, AStrayIncludeIsNamedWithItsFileAndLine)
{
    // A name of this process: suites of two clones run side by side share the folder.
    const fs::path root = fs::path(::testing::TempDir()) / ("layering_tree." + std::to_string(::getpid()));
    fs::remove_all(root);
    auto write = [&](const std::string& path, const std::string& text) {
        fs::create_directories((root / path).parent_path());
        std::ofstream(root / path) << text;
    };
    write("low/README.md", "# low/\n- May include: nothing of the project.\n");
    write("low/a.h", "#pragma once\n#include <vector>\n#include \"low/b.h\"\n");
    write("low/b.h", "#pragma once\n");
    write("top/README.md", "# top/\n- May include: the lower\n  folder `low/`.\n- Included by: nothing.\n");
    write("top/base/c.h", "#include \"low/a.h\"\n");
    write("top/room/README.md", "# top/room/\n- May include: `top/base/` only.\n");
    write("top/room/d.cpp", "#include \"top/base/c.h\"\n#include \"top/room/e.h\"\n#include \"low/a.h\"\n");
    write("top/room/e.h", "#pragma once\n");
    write("low/up.cpp", "// reaches up\n#include \"top/base/c.h\"\n");

    std::vector<std::string> errors;
    const Rules rules = readRules(root, &errors);
    EXPECT_TRUE(errors.empty()) << joined(errors);
    std::vector<std::string> stray = strayIncludes(root, rules);
    std::sort(stray.begin(), stray.end());
    ASSERT_EQ(stray.size(), 2u) << joined(stray);
    EXPECT_EQ(stray[0].rfind("low/up.cpp:2: includes \"top/base/c.h\"", 0), 0u) << stray[0];
    EXPECT_NE(stray[0].find("nothing of the project"), std::string::npos) << stray[0];
    EXPECT_EQ(stray[1].rfind("top/room/d.cpp:3: includes \"low/a.h\", but top/room/README.md", 0), 0u) << stray[1];

    write("top/README.md", "# top/\n- May include: `lower/`.\n");
    errors.clear();
    readRules(root, &errors);
    ASSERT_EQ(errors.size(), 1u) << joined(errors);
    EXPECT_NE(errors[0].find("\"lower/\" is not a folder"), std::string::npos) << errors[0];
    fs::remove_all(root);
}

} // namespace
