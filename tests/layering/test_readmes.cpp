// Every README.md of the tree against the tree itself, so that the map cannot drift:
// - a file it names exists. A name is looked up from the README's folder and each folder above
//   it, and from every folder the same item (list entry, table row, paragraph) names, so that
//   "core/ ... command.cpp" and "frame/homeview.cpp" in ui/README.md resolve as a reader would;
//   `*` matches any part of one name (`fct*.cpp`, `simexternal.*`). Paths of the running
//   program's root (`<root>/...`, `/var/...`, `build/...`) are not files of the tree.
// - a name given beside a file is defined (or declared) in that file: "scpi/io.cpp `GetCharacter`",
//   "command.cpp (`applyRequest`)", "`HomeView` (homeview.cpp)", "(`ChipAcqItThread`, chip_acq.cpp)".
// - its "Included by:" item agrees with the includes: every folder (with a README of its own)
//   that includes one of the folder's own files is covered by the item, and every folder the
//   item names includes one. The item's words the check reads: "nothing", "every ..." (any
//   folder; "but X/ and the companion programs" excepted), "every room" and "the views" (ui's
//   rooms), "the module's registration" (ui/'s own files), "X/ (a, b and c)" (X's rooms a, b, c).
// The tests, benchmarks and fuzz targets are not includers; tests/ READMEs have no include check.
// Each failure names the README and its line.
#include "board/board.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace readmes {

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

std::string readFile(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One item of a README: its lines joined by spaces, and where each line starts in the text.
struct Item {
    std::string text;
    std::vector<std::pair<std::size_t, int>> lineStarts;  // offset in text, line number

    int lineAt(std::size_t offset) const
    {
        int line = lineStarts.front().second;
        for (const auto& [start, number] : lineStarts)
            if (start <= offset)
                line = number;
        return line;
    }
};

// A list entry, table row, numbered step or heading starts an item; a blank line ends one;
// any other line goes on with the item before it.
std::vector<Item> itemsOf(const std::string& text)
{
    static const std::regex kStart(R"(^(- |\| |#|\d+\. ))");
    std::vector<Item> items;
    std::istringstream in(text);
    bool open = false;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.find_first_not_of(' ') == std::string::npos) {
            open = false;
            continue;
        }
        if (!open || std::regex_search(line, kStart)) {
            items.emplace_back();
            open = true;
        }
        Item& item = items.back();
        if (!item.text.empty())
            item.text += ' ';
        item.lineStarts.emplace_back(item.text.size(), number);
        item.text += line;
    }
    return items;
}

// The folders of the tree (relative, ending in '/') that hold a README.md, outside the builds.
std::vector<std::string> readmeFolders(const fs::path& root)
{
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        if (it->is_directory() && (name[0] == '.' || (it.depth() == 0 && startsWith(name, "build")))) {
            it.disable_recursion_pending();
            continue;
        }
        if (name == "README.md") {
            std::string folder = fs::relative(it->path().parent_path(), root).generic_string() + "/";
            out.push_back(folder == "./" ? "" : folder);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Whether `pattern` (relative to folder, '*' within one name) names an existing file or folder.
bool exists(const fs::path& folder, const std::string& pattern)
{
    if (pattern.find('*') == std::string::npos)
        return fs::exists(folder / pattern);
    const fs::path p(pattern);
    const fs::path dir = folder / p.parent_path();
    if (!fs::is_directory(dir))
        return false;
    std::string re;
    for (char c : p.filename().string())
        re += c == '*' ? std::string("[^/]*") : (std::isalnum(static_cast<unsigned char>(c)) ? std::string(1, c) : std::string("\\") + c);
    const std::regex name(re);
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
        if (std::regex_match(entry.path().filename().string(), name))
            return true;
    return false;
}

// The folders a name of `item` in the README of `folder` is looked up from.
std::vector<std::string> basesOf(const fs::path& root, const std::string& folder, const std::string& text)
{
    std::vector<std::string> bases{folder};
    for (std::string f = folder; !f.empty();) {
        f.pop_back();
        f.erase(f.find_last_of('/') == std::string::npos ? 0 : f.find_last_of('/') + 1);
        bases.push_back(f);
    }
    const std::vector<std::string> own = bases;
    static const std::regex kFolder(R"((?:^|[\s(`,])((?:[\w-]+/)+(?:[\w.*-]+)?))");
    for (std::sregex_iterator it(text.begin(), text.end(), kFolder), end; it != end; ++it) {
        std::string named = (*it)[1].str();
        if (named.back() != '/') {
            if (fs::path(named).has_extension())
                named = fs::path(named).parent_path().generic_string();
            named += '/';
        }
        for (const std::string& base : own)
            if (fs::is_directory(root / (base + named)))
                bases.push_back(base + named);
    }
    return bases;
}

// A name given beside a file: the file as written, the name, and the offset of the file.
struct Beside {
    std::string file;
    std::string name;
    std::size_t offset;
};

const char* const kFile = R"(((?:[\w.*-]+/)*[\w*-]+\.(?:cpp|h|md|txt|json|qml|py|sh|qrc|ts|cmake|\*)))";

std::vector<std::string> namesOf(const std::string& run)
{
    std::vector<std::string> out;
    static const std::regex kTick("`([^`]+)`");
    for (std::sregex_iterator it(run.begin(), run.end(), kTick), end; it != end; ++it)
        out.push_back((*it)[1].str());
    return out;
}

std::vector<Beside> besideNames(const std::string& text)
{
    static const std::string file = kFile;
    static const std::string run = R"((`[^`]+`(?:(?:, | and | or )`[^`]+`)*))";
    // "file `a` and `b` (... `c` ...)", "file (... `a` ...)", "`a` and `b` (file", "(`a`, file"
    static const std::regex after("(?:^|[\\s(,])" + file + " " + run + R"((?: \(([^()]*)\))?)");
    static const std::regex paren("(?:^|[\\s(,])" + file + R"( \(([^()]*)\))");
    static const std::regex before(run + " \\(" + file);
    static const std::regex inside("\\(" + run + ", " + file);
    std::vector<Beside> out;
    auto collect = [&](const std::regex& re, int fileGroup, int namesGroup) {
        for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it)
            for (const std::string& name : namesOf((*it)[namesGroup].str()))
                out.push_back({(*it)[fileGroup].str(), name, static_cast<std::size_t>(it->position(fileGroup))});
    };
    collect(after, 1, 2);
    collect(after, 1, 3);
    collect(paren, 1, 2);
    collect(before, 2, 1);
    collect(inside, 2, 1);
    return out;
}

// The file's lines without their comments (enough to tell code from prose).
std::vector<std::string> codeLines(const fs::path& path)
{
    const std::string text = readFile(path);
    std::vector<std::string> lines(1);
    bool block = false;
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (c == '\n') {
            lines.emplace_back();
            continue;
        }
        if (block) {
            if (c == '*' && next == '/')
                block = false, ++i;
            continue;
        }
        if (quote) {
            if (c == '\\')
                ++i;
            else if (c == quote)
                quote = 0;
            lines.back() += c;
            continue;
        }
        if (c == '/' && next == '/') {
            while (i + 1 < text.size() && text[i + 1] != '\n')
                ++i;
            continue;
        }
        if (c == '/' && next == '*') {
            block = true, ++i;
            continue;
        }
        if (c == '"' || c == '\'')
            quote = c;
        lines.back() += c;
    }
    return lines;
}

std::string quoted(const std::string& s)
{
    std::string out;
    for (char c : s)
        out += std::isalnum(static_cast<unsigned char>(c)) || c == '_' ? std::string(1, c) : std::string("\\") + c;
    return out;
}

// Whether name (an identifier, maybe qualified, maybe with "()") is declared or defined in path.
// C and C++: a type, namespace, macro or alias of that name, a line that declares the name
// after its type ("int GetCharacter(", "static TMessageBox o_g_box;"), a definition of the
// qualified name ("HomeView::screenMaj("), or a class whose members the file defines
// ("TKeyLogic::tick(" at a line's start). Other files (scripts, CMake, QML): the word itself.
bool defines(const fs::path& path, std::string name)
{
    if (const auto paren = name.find('('); paren != std::string::npos)
        name.erase(paren);
    const std::string ext = path.extension().string();
    const std::vector<std::string> lines = codeLines(path);
    const auto sep = name.rfind("::");
    const std::string last = sep == std::string::npos ? name : name.substr(sep + 2);
    auto any = [&](const std::regex& re, const std::string& needle) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(needle) != std::string::npos && std::regex_search(l, re);
        });
    };
    const std::string owner = sep == std::string::npos ? "" : name.substr(0, sep);
    const std::string w = quoted(last);
    if (ext != ".cpp" && ext != ".h")
        return std::regex_search(readFile(path), std::regex("\\b" + w + "\\b"));
    const std::regex type("(?:class|struct|union|enum(?:\\s+class)?|namespace|using|typedef[^;]*)\\s+" + w + "\\b"
                          "|#\\s*define\\s+" + w + "\\b");
    const std::regex declared(R"(^\s*(?!return\b|emit\b|else\b|delete\b|new\b|throw\b|case\b|goto\b|Q_EMIT\b))"
                              R"((?:[\w:<>,*&~]+\s+|[\w:<>]+[*&]+\s*)+[*&]*)" + w + R"(\s*[(\[={;:])");
    const std::regex atStart("^" + w + "\\s*\\(");
    const std::regex member("^[^;{}]*\\b" + w + "::~?\\w+\\s*\\(");
    if (!owner.empty()) {
        if (any(std::regex("\\b" + quoted(owner) + "::~?" + w + "\\s*\\("), last))
            return true;
        const std::string ownerLast = owner.substr(owner.rfind(':') == std::string::npos ? 0 : owner.rfind(':') + 1);
        return any(std::regex("(?:class|struct|namespace)\\s+" + quoted(ownerLast) + "\\b"), ownerLast)
               && any(declared, last);
    }
    return any(type, last) || any(declared, last) || any(atStart, last) || any(member, last);
}

// The README's complaints about named files and the names beside them.
std::vector<std::string> checkNames(const fs::path& root, const std::string& folder)
{
    std::vector<std::string> errors;
    const std::string readme = folder + "README.md";
    static const std::regex fileName("(?:^|[\\s(`,\"])" + std::string(kFile) + "(?![\\w/])");
    static const std::regex identifier(R"(^~?[A-Za-z_]\w*(?:::~?[A-Za-z_]\w*)*(?:\(\w*\))?$)");
    for (const Item& item : itemsOf(readFile(root / readme))) {
        const std::vector<std::string> bases = basesOf(root, folder, item.text);
        auto find = [&](const std::string& name) -> std::string {
            for (const std::string& base : bases)
                if (exists(root / base, name))
                    return base + name;
            return "";
        };
        for (std::sregex_iterator it(item.text.begin(), item.text.end(), fileName), end; it != end; ++it) {
            const std::string name = (*it)[1].str();
            const std::size_t at = static_cast<std::size_t>(it->position(1));
            if (startsWith(name, "build/") || startsWith(name, "simroot/") || (at > 0 && item.text[at - 1] == '/'))
                continue;
            if (find(name).empty())
                errors.push_back(readme + ":" + std::to_string(item.lineAt(at)) + ": names " + name +
                                 ", which is not a file of the tree");
        }
        for (const Beside& beside : besideNames(item.text)) {
            if (!std::regex_match(beside.name, identifier) || beside.file.find('*') != std::string::npos)
                continue;
            const std::string file = find(beside.file);
            if (!file.empty() && !fs::is_directory(root / file) && !defines(root / file, beside.name))
                errors.push_back(readme + ":" + std::to_string(item.lineAt(beside.offset)) + ": places `" +
                                 beside.name + "` in " + file + ", which does not define it");
        }
    }
    return errors;
}

// The folder with a README that holds path (a file relative to the tree): the deepest.
std::string unitOf(const std::vector<std::string>& folders, const std::string& path)
{
    std::string best;
    for (const std::string& f : folders)
        if (!f.empty() && startsWith(path, f) && f.size() > best.size())
            best = f;
    return best;
}

// Included-by complaints of every README outside tests/.
std::vector<std::string> checkIncludedBy(const fs::path& root, const std::vector<std::string>& folders)
{
    // unit -> the units that include one of its own files, with one example each
    std::map<std::string, std::map<std::string, std::string>> includers;
    static const std::regex kInclude(R"(^\s*#\s*include\s*"([^"]+)\")");
    for (const std::string& top : folders) {
        if (top.empty() || top.find('/') != top.size() - 1 || top == "tests/")
            continue;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / top)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h"))
                continue;
            const std::string path = fs::relative(entry.path(), root).generic_string();
            const std::string unit = unitOf(folders, path);
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);) {
                std::smatch m;
                if (line.find("include") == std::string::npos || !std::regex_search(line, m, kInclude))
                    continue;
                const std::string target = unitOf(folders, m[1].str());
                if (!target.empty() && target != unit && fs::exists(root / m[1].str()))
                    includers[target].emplace(unit, path + " includes \"" + m[1].str() + "\"");
            }
        }
    }
    const std::vector<std::string> views{"ui/scope/", "ui/meter/", "ui/harmonic/", "ui/recorder/", "ui/viewer/", "ui/bus/"};
    const std::vector<std::string> companions{"cellwarden/", "chargeview/", "fetchup/", "flashnote/"};
    std::vector<std::string> rooms;
    for (const std::string& f : folders)
        if (startsWith(f, "ui/") && f != "ui/")
            rooms.push_back(f);

    std::vector<std::string> errors;
    static const std::regex kFolderWord(R"(([a-z]+(?:/[a-z]+)*/)(?: \(([^()]*)\))?)");
    for (const std::string& folder : folders) {
        if (folder.empty() || startsWith(folder, "tests/"))
            continue;
        const std::string readme = folder + "README.md";
        for (const Item& item : itemsOf(readFile(root / readme))) {
            if (!startsWith(item.text, "- Included by:"))
                continue;
            const std::string where = readme + ":" + std::to_string(item.lineStarts.front().second) + ": ";
            std::string said = item.text.substr(std::string("- Included by:").size());
            std::string but;
            if (const auto at = said.find(" but "); at != std::string::npos) {
                but = said.substr(at);
                said.erase(at);
            }
            const bool every = said.find("every") != std::string::npos && said.find("every room") == std::string::npos;
            std::set<std::string> named;
            if (said.find("every room") != std::string::npos)
                named.insert(rooms.begin(), rooms.end());
            if (said.find("the module's registration") != std::string::npos)
                named.insert("ui/");
            for (std::sregex_iterator it(said.begin(), said.end(), kFolderWord), end; it != end; ++it) {
                const std::string top = (*it)[1].str();
                std::set<std::string> parts;
                std::string list = std::regex_replace((*it)[2].str(), std::regex(" and "), ", ");
                std::istringstream words(list);
                for (std::string word; std::getline(words, word, ',');) {
                    word = std::regex_replace(word, std::regex(R"(^\s+|\s+$)"), "");
                    if (word == "the views")
                        parts.insert(views.begin(), views.end());
                    else if (!word.empty() && fs::is_directory(root / (top + word)))
                        parts.insert(top + word + "/");
                }
                if (parts.empty())
                    named.insert(top);
                else
                    named.insert(parts.begin(), parts.end());
            }
            if (said.find("the views") != std::string::npos && said.find("(") == std::string::npos)
                named.insert(views.begin(), views.end());
            std::set<std::string> excepted;
            for (std::sregex_iterator it(but.begin(), but.end(), kFolderWord), end; it != end; ++it)
                excepted.insert((*it)[1].str());
            if (but.find("companion programs") != std::string::npos)
                excepted.insert(companions.begin(), companions.end());

            const auto& actual = includers[folder];
            auto covered = [](const std::set<std::string>& set, const std::string& unit) {
                return std::any_of(set.begin(), set.end(), [&](const std::string& s) { return startsWith(unit, s); });
            };
            for (const auto& [unit, example] : actual) {
                if (covered(excepted, unit))
                    errors.push_back(where + "excepts " + unit + ", but " + example);
                else if (!every && !covered(named, unit))
                    errors.push_back(where + "leaves out " + unit + ": " + example);
            }
            named.erase(folder);
            for (const std::string& n : named)
                if (std::none_of(actual.begin(), actual.end(), [&](const auto& a) { return startsWith(a.first, n); }))
                    errors.push_back(where + "names " + n + ", which includes nothing of " + folder);
        }
    }
    return errors;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

// Every complaint about the READMEs of the tree at root.
std::vector<std::string> checkTree(const fs::path& root, const std::vector<std::string>& folders)
{
    std::vector<std::string> errors;
    for (const std::string& folder : folders)
        for (const std::string& error : checkNames(root, folder))
            errors.push_back(error);
    for (const std::string& error : checkIncludedBy(root, folders))
        errors.push_back(error);
    return errors;
}

TEST(Readmes, EveryNamedFileAndNameAndIncludedByLineHolds)
{
    const fs::path root = besideProgram(BENCHVIEW_SOURCE_DIR);
    const std::vector<std::string> folders = readmeFolders(root);
    ASSERT_GE(folders.size(), 20u);
    const std::vector<std::string> errors = checkTree(root, folders);
    EXPECT_TRUE(errors.empty()) << joined(errors);
}

// The checker itself, on a small tree: each kind of drift is named with its README and line,
// and the forms a reader resolves pass.
TEST(Readmes, EachDriftIsNamedWithItsReadmeAndLine)
{
    // A name of this process: suites of two clones run side by side share the folder.
    const fs::path root = fs::path(::testing::TempDir()) / ("readme_tree." + std::to_string(::getpid()));
    fs::remove_all(root);
    auto write = [&](const std::string& path, const std::string& text) {
        fs::create_directories((root / path).parent_path());
        std::ofstream(root / path) << text;
    };
    write("README.md", "# top\n\n| part | low/ | a.cpp (`start`), b.h |\n\n1. low/a.cpp `start` calls\n"
                       "   low/b.h `Gone`; `Widget` (b.h) and gone.cpp.\n");
    write("low/README.md", "# low/\n- Entry points: `start` (a.cpp), sub/c.cpp `Widget::paint`, c*.cpp.\n"
                           "- Included by: `top/`.\n");
    write("low/a.cpp", "#include \"low/b.h\"\nint start(int argc)\n{\n    return Gone(argc); // Gone(\n}\n");
    write("low/b.h", "#pragma once\nclass Widget {\n    void paint();\n};\n");
    write("low/sub/c.cpp", "void Widget::paint() {}\n");
    write("top/README.md", "# top/\n- Included by: nothing.\n");
    write("top/t.h", "#pragma once\n");
    write("mid/README.md", "# mid/\n- Included by: nothing.\n");
    write("mid/m.cpp", "#include \"top/t.h\"\n");

    std::vector<std::string> errors = checkTree(root, readmeFolders(root));
    std::sort(errors.begin(), errors.end());
    const std::vector<std::string> expected{
        "README.md:6: names gone.cpp, which is not a file of the tree",
        "README.md:6: places `Gone` in low/b.h, which does not define it",
        "low/README.md:3: names top/, which includes nothing of low/",
        "top/README.md:2: leaves out mid/: mid/m.cpp includes \"top/t.h\"",
    };
    EXPECT_EQ(errors, expected) << joined(errors);
    fs::remove_all(root);
}

} // namespace readmes
