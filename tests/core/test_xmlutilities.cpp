// The XML tree: what the reader accepts and stores, its bounds, path look-ups, the writer's
// layout, the limits file and the display conversion.
#include "core/xmlutilities.h"

#include "tests/support/simboardtest.h"

#include "board/board.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A compact view of a tree: tag, attributes, text, comments and children.
std::string shape(const XmlDescriptor& n)
{
    std::string out = n.tag;
    // Only attribute slots that have a name are shown, so a dropped attribute leaves no trace;
    // children stop at the first null or at kChildren.
    for (int i = 0; i < XmlDescriptor::kAttributes; ++i)
        if (n.attributeNames[i][0])
            out += std::string(" ") + n.attributeNames[i] + "=" + n.attributeValues[i];
    if (n.text[0])
        out += std::string(" '") + n.text + "'";
    for (const auto& c : n.comments)
        if (c[0])
            out += std::string(" !") + c + "!";
    if (n.children[0]) {
        out += " [";
        for (int i = 0; i < XmlDescriptor::kChildren && n.children[i]; ++i)
            out += (i ? ", " : "") + shape(*n.children[i]);
        out += "]";
    }
    return out;
}

std::string written(XmlDescriptor& n)
{
    std::ostringstream out;
    EXPECT_TRUE(n.fileWrite(out));
    return out.str();
}

std::string nested(int depth)
{
    // depth start tags are followed by as many end tags, one per CRLF line, giving depth nested
    // elements.
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += "<e>\r\n";
    for (int i = 0; i < depth; ++i)
        s += "</e>\r\n";
    return s;
}

std::string siblings(int count)
{
    std::string s = "<r>\r\n";
    for (int i = 0; i < count; ++i)
        s += "<c/>\r\n";
    return s + "</r>\r\n";
}

// A tree of exactly total elements: a root, groups of 30 under 30 under the root.
std::string elements(int total)
{
    std::string s = "<r>\r\n";
    // left counts the elements still to add after the root, and each tag pair or empty tag takes
    // one, so the tree has exactly total elements; elements(3), for one, gives r holding a holding
    // b. Each a and b holds at most 30 children and the depth stays at 4, so the element count is
    // the limit these trees test.
    int left = total - 1;
    while (left > 0) {
        s += "<a>\r\n";
        --left;
        for (int j = 0; j < 30 && left > 0; ++j) {
            s += "<b>\r\n";
            --left;
            for (int k = 0; k < 30 && left > 0; ++k, --left)
                s += "<c/>\r\n";
            s += "</b>\r\n";
        }
        s += "</a>\r\n";
    }
    return s + "</r>\r\n";
}

TEST(XmlReadTest, AcceptedAndRefusedInputs)
{
    struct Row {
        const char* what;
        std::string input;
        bool valid;
        std::string tree;  // checked when not empty
    };
    // A 99-character line is 6 + 90 + 3 characters before its line end; it is accepted and its
    // value is stored cut to 49, while 100 characters are refused. The limits are 30 children,
    // depth 32 and 8192 elements. In "<!--x-y-->" the comment ends at the first -, and the rest of
    // the line becomes the element's text.
    const Row rows[] = {
        {"declaration, attributes, empty children",
         "<?xml version=\"1.0\"?>\r\n<root a=\"1\" b=\"2\">\r\n<c x=\"y\"/>\r\n<d/>\r\n</root>\r\n", true,
         "root a=1 b=2 [c x=y, d]"},
        {"one line with text", "<a k=\"v\">short text</a>\r\n", true, "a k=v 'short text'"},
        {"comment: leading blanks skipped, up to the first -", "<a>\r\n<!-- word -->\r\n</a>\r\n", true, "a !word !"},
        {"comment ends at its first -", "<a>\r\n<!--x-y-->\r\n</a>\r\n", true, "a '-y-->' !x!"},
        {"fifth attribute dropped", "<a p=\"1\" q=\"2\" r=\"3\" s=\"4\" t=\"5\"/>\r\n", true, "a p=1 q=2 r=3 s=4"},
        {"LF only", "<a>\n<b/>\n</a>\n", true, "a [b]"},
        {"attributes on lines of their own", "<a\r\nx=\"1\"\r\ny=\"2\"\r\n/>\r\n", true, "a x=1 y=2"},
        {"text after >", "<a>\r\nhello\r\n</a>\r\n", true, "a 'hello'"},
        {"end tag name not compared", "<a></b>\r\n", true, "a"},
        // A hand-edited file may break a declaration or an end tag after its name.
        {"declaration over two lines", "<?xml version=\"1.0\"\r\nencoding=\"x\"?>\r\n<a k=\"v\">\r\n<b/>\r\n</a>\r\n", true,
         "a k=v [b]"},
        {"end tags over two lines", "<a>\r\n<b>\r\n</b\r\n>\r\n<c/>\r\n</a\r\n\r\n>\r\n", true, "a [b, c]"},
        {"end tag never closed", "<a>\r\n</a\r\n", false, ""},
        {"99-character line", "<a x=\"" + std::string(90, 'v') + "\"/>\r\n", true, "a x=" + std::string(49, 'v')},
        {"30 children", siblings(30), true, ""},
        {"depth 32", nested(32), true, ""},
        {"8192 elements", elements(8192), true, ""},
        {"no final line end", "<a>\r\n</a>", false, ""},
        {"blank before =", "<a x =\"1\"/>\r\n", false, ""},
        {"blank after =", "<a x= \"1\"/>\r\n", false, ""},
        {"single quotes", "<a x='1'/>\r\n", false, ""},
        {"unterminated value", "<a x=\"1/>\r\n", false, ""},
        {"100-character line", "<a x=\"" + std::string(91, 'v') + "\"/>\r\n", false, ""},
        {"text after a child", "<a>\r\n<b/>\r\ntext\r\n</a>\r\n", false, ""},
        {"31 children", siblings(31), false, ""},
        {"depth 33", nested(33), false, ""},
        {"8193 elements", elements(8193), false, ""},
        {"more than 1 MiB", "<a>\r\n" + std::string(1100000, '\n') + "</a>\r\n", false, ""},
        {"a line without end", "<a>\r\n" + std::string(3000000, 'x'), false, ""},
        {"NUL bytes", std::string("<a>\r\n\0\0\0\r\n</a>\r\n", 15), false, ""},
        {"binary junk", std::string("\x89PNG\r\n\x1a\n\xff\xfe<<<>>>\x00", 17), false, ""},
        {"empty", "", false, ""},
        {"unclosed", "<a>\r\n<b>\r\n", false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::istringstream in(row.input);
        // The constructor reads the stream, and valid is compared as 1 or 0.
        XmlDescriptor root(in);
        EXPECT_EQ(root.valid, row.valid ? 1 : 0);
        if (!row.tree.empty()) {
            EXPECT_EQ(shape(root), row.tree);
        }
    }
}

TEST(XmlReadTest, StoredWordsKeepTheirFieldWidth)
{
    // Tag, attribute name and value, text and comment are each longer than their fields; the tag
    // sits alone on the first line, and the end tag name does not match the tag.
    std::istringstream in("<" + std::string(55, 't') + "\r\n" + std::string(12, 'n') + "=\"" + std::string(55, 'v') +
                          "\"\r\n>" + std::string(60, 'x') + "<!--" + std::string(12, 'c') + "-->\r\n</a>\r\n");
    XmlDescriptor root(in);
    ASSERT_TRUE(root.valid);
    // Tag, value and text keep 49 characters, while attribute names and comments keep 9.
    EXPECT_EQ(std::string(root.tag), std::string(49, 't'));
    EXPECT_EQ(std::string(root.attributeNames[0]), std::string(9, 'n'));
    EXPECT_EQ(std::string(root.attributeValues[0]), std::string(49, 'v'));
    EXPECT_EQ(std::string(root.text), std::string(49, 'x'));
    EXPECT_EQ(std::string(root.comments[0]), std::string(9, 'c'));
}

TEST(XmlReadTest, AReadReplacesTheOldTree)
{
    std::istringstream first("<a>\r\n<b/>\r\n</a>\r\n");
    XmlDescriptor root(first);
    ASSERT_TRUE(root.valid);
    std::istringstream broken("<a>\r\n<b>\r\n");
    // A failed read leaves no old tree behind: there are no children and the tag is empty.
    EXPECT_FALSE(root.fileRead(broken));
    EXPECT_EQ(root.children[0], nullptr);
    EXPECT_EQ(root.tag[0], 0);
}

TEST(XmlPathTest, LookUps)
{
    std::istringstream in("<Root>\r\n"
                          "<group name=\"\">\r\n<Item id=\"1\">one</Item>\r\n</group>\r\n"
                          "<group name=\"g2\">\r\n<item id=\"2\">two</item>\r\n<item id=\"3\"/>\r\n</group>\r\n"
                          "</Root>\r\n");
    XmlDescriptor root(in);
    ASSERT_TRUE(root.valid);
    XmlFifo path;

    // Names match whatever their case, and * matches any tag, so the path finds the first group's
    // Item.
    path.initFifo(3, "root", "*", "ITEM");
    XmlDescriptor* first = root.getTag(&path);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->text, "one");
    EXPECT_TRUE(path.isEmpty());  // a match consumes the path

    // The empty name of the first group does not end the search.
    path.initFifo(2, "ROOT", "group");
    EXPECT_EQ(root.getAttributeValue("NAME", &path), "g2");
    path.initFifo(3, "root", "group", "item");
    // Case is ignored here too: item finds the first group's Item, whose text is one.
    EXPECT_EQ(root.getText(&path), "one");

    // A failed look-up restores the path.
    path.initFifo(3, "root", "group", "missing");
    EXPECT_EQ(root.getTag(&path), nullptr);
    EXPECT_EQ(path.count(), 3);
    EXPECT_STREQ(path.head(), "root");
    // getAttributeValue restores the path on failure, as getTag does, and gives an empty text.
    EXPECT_EQ(root.getAttributeValue("id", &path), "");
    EXPECT_EQ(path.count(), 3);
    path.initFifo(2, "other", "group");
    EXPECT_EQ(root.getTag(&path), nullptr);
    path.initFifo(0);
    // An empty path finds nothing.
    EXPECT_EQ(root.getTag(&path), nullptr);

    // Iteration over repeated siblings.
    XmlDescriptor* group2 = root.children[1];
    std::vector<std::string> ids;
    XmlDescriptor* after = nullptr;
    for (;;) {
        // The path is set again on each turn because a match consumes it; after is the last node
        // found, and the search goes on from the sibling that follows it.
        path.initFifo(2, "group", "item");
        XmlDescriptor* next = group2->getTag(&path, after);
        if (!next)
            break;
        ids.push_back(next->getAttributeValue("id"));
        after = next;
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"2", "3"}));

    // At most nine names.
    path.initFifo(11, "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k");
    // Names past the ninth are not kept.
    EXPECT_EQ(path.count(), 9);
}

TEST(XmlWriteTest, LayoutAndAttributeUpdates)
{
    std::istringstream in("<?xml version=\"1.0\"?>\r\n<root a=\"1\" b=\"2\">\r\n<c x=\"y\"/>\r\n<d/>\r\n"
                          "<!-- note -->\r\n</root>\r\n");
    XmlDescriptor root(in);
    ASSERT_TRUE(root.valid);
    // The writer leaves out the declaration, writes the stored comment text between the markers as
    // it is, and ends every line with CRLF.
    EXPECT_EQ(written(root), "<root a=\"1\" b=\"2\">\r\n<c x=\"y\"/>\r\n<d/>\r\n<!--note -->\r\n</root>\r\n");

    std::istringstream one("<a k=\"v\">text</a>\r\n");
    XmlDescriptor single(one);
    // An element with text but no children is written as an empty tag, so its text is lost.
    EXPECT_EQ(written(single), "<a k=\"v\"/>\r\n");

    // Existing attributes only, cut to 49, quotes and line ends as blanks.
    XmlFifo path;
    path.initFifo(2, "root", "c");
    // The name matches whatever its case; the 10 characters of the quoted word and the two line
    // ends become say, two blanks, hi and three blanks, and 39 of the 60 z's fill the 49
    // characters kept.
    root.setAttributeValue("X", "say \"hi\"\r\n" + std::string(60, 'z'), &path);
    // With no path the root is the target, and a name it does not already have is not added.
    root.setAttributeValue("new", "1");
    EXPECT_STREQ(root.children[0]->attributeValues[0], ("say  hi   " + std::string(39, 'z')).c_str());
    EXPECT_EQ(root.getAttributeValue("new"), "");

    // A start line over 99 characters: one attribute per line, and it reads back the same.
    for (int i = 0; i < XmlDescriptor::kAttributes; ++i) {
        std::snprintf(root.attributeNames[i], XmlDescriptor::kAttributeNameSize, "attr%d", i);
        std::memset(root.attributeValues[i], 'v', XmlDescriptor::kAttributeValueSize - 1);
    }
    const std::string text = written(root);
    // The tag line holds the name alone, and the reader accepts attributes on the lines that
    // follow.
    EXPECT_EQ(text.substr(0, 7), "<root\r\n");
    std::istringstream back(text);
    XmlDescriptor again(back);
    ASSERT_TRUE(again.valid);
    EXPECT_EQ(shape(again), shape(root));
}

class XmlFileTest : public SimBoardTest {};

TEST_F(XmlFileTest, LimitsFileIsReplacedWholeAndNamesAreConfined)
{
    std::istringstream in("<limits>\r\n<limit id=\"a\"/>\r\n</limits>\r\n");
    XmlDescriptor root(in);
    ASSERT_TRUE(root.valid);
    // A bare name is written into the bus-limits folder under the simulated root, and the file
    // read back has an extra CRLF at its end.
    ASSERT_TRUE(root.fileWrite("mine.xml"));
    const std::string path = hostPath("/media/user/bus-limits/mine.xml");
    EXPECT_EQ(readWholeFile(path), "<limits>\r\n<limit id=\"a\"/>\r\n</limits>\r\n\r\n");
    XmlDescriptor fromFile("/media/user/bus-limits/mine.xml", true);
    EXPECT_TRUE(fromFile.valid);

    // Empty names, names starting with a dot and names holding a slash are refused, as is a null
    // pointer.
    for (const char* name : {"", "../x", ".x", "a/b"})
        EXPECT_FALSE(root.fileWrite(name)) << name;
    EXPECT_FALSE(root.fileWrite(nullptr));

    // A write that fails keeps the old file.
    const pid_t pid = fork();
    // The child caps file size at 10 bytes and ignores SIGXFSZ, so the oversized write returns an
    // error instead of ending the process, and the exit status carries the result.
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{10, 10};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(root.fileWrite("mine.xml") ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // The parent finds the previous content and the folder still in place.
    EXPECT_EQ(readWholeFile(path), "<limits>\r\n<limit id=\"a\"/>\r\n</limits>\r\n\r\n");
    struct stat st;
    EXPECT_EQ(stat(hostPath("/media/user/bus-limits").c_str(), &st), 0);

    XmlDescriptor missing("/media/user/none.xml", true);
    EXPECT_FALSE(missing.valid);

    // The folder or the file replaced by a link out of the root, or to nowhere: refused, and
    // nothing outside is written or read.
    const std::string outside = root_ + ".outside";
    const std::string folder = hostPath("/media/user/bus-limits");
    const struct {
        std::string link;
        std::string target;
    } links[] = {{folder, outside}, {folder, outside + "/gone"}, {folder + "/mine.xml", outside + "/mine.xml"},
                 {folder + "/mine.xml", outside + "/gone.xml"}};
    for (const auto& l : links) {
        SCOPED_TRACE(l.link + " -> " + l.target);
        removeTree(outside);
        removeTree(folder);
        ASSERT_EQ(::mkdir(outside.c_str(), 0777), 0);
        if (l.link != folder) {
            ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
        }
        ASSERT_TRUE(std::ofstream(outside + "/mine.xml") << "<precious/>\r\n");
        ASSERT_EQ(::symlink(l.target.c_str(), l.link.c_str()), 0);
        EXPECT_FALSE(XmlDescriptor("/media/user/bus-limits/mine.xml", true).valid);
        EXPECT_FALSE(root.fileWrite("mine.xml"));
        // The file outside keeps its content, and no link target that did not exist is created.
        EXPECT_EQ(readWholeFile(outside + "/mine.xml"), "<precious/>\r\n");
        EXPECT_NE(::access((outside + "/gone").c_str(), F_OK), 0);
        EXPECT_NE(::access((outside + "/gone.xml").c_str(), F_OK), 0);
    }
    removeTree(folder);
    removeTree(outside);
}

TEST_F(XmlFileTest, BuiltInDescriptorsAreReadFromMemory)
{
    // false selects a descriptor known to the program by name; nothing is written to the temporary
    // folder.
    XmlDescriptor builtIn("/KNX.bus", false);
    ASSERT_TRUE(builtIn.valid);
    XmlFifo path;
    path.initFifo(3, "filebus", "bus", "title");
    EXPECT_EQ(builtIn.getAttributeValue("a", &path), "KNX 9600 bps@ISO/IEC 14543-3");
    struct stat st;
    EXPECT_NE(stat(hostPath("/var/tmp/bus").c_str(), &st), 0);

    XmlDescriptor unknown("/Unknown.bus", false);
    EXPECT_FALSE(unknown.valid);
    EXPECT_FALSE(unknown.fileRead("/knx.bus", false));  // exact names only
    // An unknown name leaves a read tree as it was.
    EXPECT_TRUE(builtIn.fileRead("/Unknown.bus", false));
}

TEST(XmlTextTest, DisplayConversion)
{
    // Only &lt;, &gt; and &amp; are decoded, each once, so &amp;lt; gives &lt;, and @ becomes a
    // line end.
    EXPECT_EQ(XmlDescriptor::xmlToText("a &lt;b&gt; c"), "a <b> c");
    EXPECT_EQ(XmlDescriptor::xmlToText("&gt;&lt;"), "><");
    EXPECT_EQ(XmlDescriptor::xmlToText("x &amp; y &amp;lt;"), "x & y &lt;");
    EXPECT_EQ(XmlDescriptor::xmlToText("line@next"), "line\nnext");
    // Single bytes above 0x7F are taken as Latin-1 and re-encoded as two-byte UTF-8.
    EXPECT_EQ(XmlDescriptor::xmlToText("caf\xe9 \xb5s"), "caf\xc3\xa9 \xc2\xb5s");
}

} // namespace
