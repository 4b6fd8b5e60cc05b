// Trace, mask, function, harmonic and recorder files: names and places, file bytes, failed
// writes, the recalls and what they change in the setup; what every reader of a named file
// refuses in place of a file.
#include "tests/core/setup_fixture.h"

#include "acquisition/TAcquisition.h"
#include "acquisition/TFonction.h"
#include "board/sim/simexternal.h"
#include "core/filename.h"
#include "core/fileio.h"
#include "core/xmlutilities.h"
#include "tests/support/hangbound.h"
#include "tests/support/linkedtraces.h"
#include "tests/support/notafile.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <dirent.h>
#include <memory>
#include <string>
#include <sys/resource.h>

namespace {

class FilesTest : public SetupTest {
protected:
    void SetUp() override
    {
        SetupTest::SetUp();
        data.instrumentMode = 16;
        // Allocated on the first SetUp only and shared by every later test, so buffer contents
        // carry over from test to test unless a recall rewrites them; each SetUp only re-points
        // the globals into it.
        static uint32_t* buffers = new uint32_t[5 * TAcquisition::kNormalisedSamples];
        uint32_t** normalised[5] = {&TAcquisition::Voie1Normalisee, &TAcquisition::Voie2Normalisee,
                                    &TAcquisition::Voie3Normalisee, &TAcquisition::Voie4Normalisee,
                                    &TAcquisition::VoieAuxNormalisee};
        // Buffer n gets slice n of the block; for example, Voie3Normalisee starts at buffers + 2 *
        // kNormalisedSamples.
        for (int n = 0; n < 5; ++n)
            *normalised[n] = buffers + n * TAcquisition::kNormalisedSamples;
        linked_ = std::make_unique<TLinkedTraces>(TLinkedTraces::kLive | TLinkedTraces::kPower | TLinkedTraces::kMask
                                                  | TLinkedTraces::kFunctions | TLinkedTraces::kRecallIdentifiers);
        for (int n = 0; n < 4; ++n) {
            trace[n] = linked_->trace(n);
            function[n] = linked_->function(n);
            // The first samples are 0x100, 0x200, 0x300 and 0x400, so a saved file shows which
            // channel's record sits where; FileBytesOfTracesMaskAndFunctions reads 0x100 and 0x200
            // back.
            trace[n]->samples[0] = 0x100u * (n + 1);
        }
        // trace[4] is the linked trace at index 8; the recording tests pair it with
        // VoieAuxNormalisee and the "W" power record.
        trace[4] = linked_->trace(8);
        mask = linked_->trace(9);
        // This value is read back from the first sample of the mask file and its record.
        mask->samples[0] = 0x4096;
    }
    void TearDown() override
    {
        // The linked traces are released before the base tear-down runs.
        linked_.reset();
        SetupTest::TearDown();
    }

    // The text is copied into a mutable string because SetFonctionString takes a char pointer. A
    // failing ASSERT here returns only from this helper, as gtest does in subroutines, so the
    // calling test carries on.
    void define(int n, const char* text)
    {
        std::string t = text;
        ASSERT_TRUE(function[n]->SetFonctionString(&t[0], false)) << text;
    }

    // The board path is mapped to its place on the host, and the whole file is returned as bytes.
    std::string file(const char* boardPath) const { return readHostFile(hostPath(boardPath)); }

    // A header of the trace type (the function and recording readers look at no type).
    static std::string header() { return ".trc" + std::string(124, '.'); }
    // Little-endian regardless of host; for example, le16(0x1000) is the two bytes 0x00, 0x10.
    static std::string le16(uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }
    // Raw bytes in host order, sizeof v long; record, info and words build every binary field with
    // it.
    template <typename T>
    static std::string bytes(T v)
    {
        return std::string(reinterpret_cast<const char*>(&v), sizeof v);
    }
    template <typename T>
    static T at(const std::string& b, size_t offset)
    {
        T v;
        std::memcpy(&v, b.data() + offset, sizeof v);
        return v;
    }

    // A trace record: time base, coefficient, position, unit; samples all `sample`.
    static std::string record(uint16_t timeBase, float coeff, double position, const char* unit,
                              uint32_t sample = 0x1234)
    {
        std::string r = bytes<uint16_t>(33) + bytes(timeBase) + bytes(coeff) + bytes(0.0f) + bytes(position) +
            bytes<uint16_t>(8) + bytes<uint16_t>(1) + bytes<int32_t>(0);
        std::string u(unit);
        u.resize(4, '\0');
        r += u + std::string(1, '\0') + std::string(31, '-');
        for (uint32_t i = 0; i < TAcquisition::kSampleCount; ++i)
            r += bytes(sample);
        return r;
    }

    // A recorder information record: meter scale, range 1, coupling 2, unit, coefficient.
    static std::string info(const char* unit, float coeff, uint32_t scale = SCALE_METER)
    {
        std::string u(unit);
        u.resize(4, '\0');
        return bytes(scale) + bytes<uint16_t>(1) + bytes<uint16_t>(2) + u + bytes(coeff) + bytes(0.0f) +
            std::string(44, '\0');
    }
    // A 64-byte recording head: the stream mask, the meter function, then 60 zero bytes.
    static std::string head(uint16_t mask, int16_t function = 0)
    {
        return le16(mask) + bytes(function) + std::string(60, '\0');
    }
    // Floats laid end to end in the order given; the recording tests interleave the streams in
    // this order, one value per stream per round.
    static std::string words(const std::vector<float>& values)
    {
        std::string out;
        for (float v : values)
            out += bytes(v);
        return out;
    }

    // Owns the traces; trace, mask and function only point into it and are valid until TearDown.
    std::unique_ptr<TLinkedTraces> linked_;
    TAcquisition* trace[5];
    TAcquisition* mask;
    TFonction* function[4];
};

// Each row runs one save with a name and a channel mask, then checks the result and whether the
// expected file exists. A 32-character name is taken and a 33-character one is refused, also
// inside another folder. "x.TRC" still gains ".trc", while "y.trc" does not.
TEST_F(FilesTest, SaveNamesPlacesAndRefusals)
{
    define(0, "ch1*2");
    // A folder outside the default ones, so absolute names can be tried; old.trc in it must
    // survive the refused save of the same name.
    ASSERT_EQ(mkdir(hostPath("/media/user/elsewhere").c_str(), 0777), 0);
    ASSERT_TRUE(writeBoardFile("/media/user/elsewhere/old.trc", "old"));
    using Save = int (*)(database*, const char*, const char*);
    struct Row {
        Save save;
        const char* name;
        uint16_t channels;
        bool sdCard;
        int result;
        const char* created;  // "" for none
    };
    const std::string n32(32, 'n');
    const std::string n33(33, 'n');
    const std::string p32 = "/media/user/traces/" + n32 + ".trc";
    const Row rows[] = {
        {TraceSaveAll, nullptr, 1, false, 19, ""},
        {TraceSaveAll, "", 1, false, 23, ""},
        {TraceSaveAll, n32.c_str(), 1, false, 0, p32.c_str()},
        {TraceSaveAll, n33.c_str(), 1, false, 23, ""},
        {TraceSaveAll, "/media/user/elsewhere/" "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn", 1, false, 23, ""},
        {TraceSaveAll, "x.TRC", 1, false, 0, "/media/user/traces/x.TRC.trc"},
        {TraceSaveAll, "y.trc", 1, false, 0, "/media/user/traces/y.trc"},
        {TraceSaveAll, "/media/user/elsewhere/z", 1, false, 0, "/media/user/elsewhere/z.trc"},
        {TraceSaveAll, "/media/user/elsewhere/old", 1, false, 17, ""},
        {TraceSaveAll, "none", 0, false, 24, ""},
        {TraceSaveAll, "card", 1, true, 0, "/media/user/sdcard_p1/traces/card.trc"},
        {PassFailMaskSave, "m", 0, false, 0, "/media/user/masks/m.msk"},
        {PassFailMaskSave, nullptr, 0, false, 19, ""},
        {FunctionSaveAll, "f", 0, false, 0, "/media/user/functions/f.fct"},
        {FunctionSaveAll, "f.fct", 0, false, 17, ""},
        {FunctionSaveAll, "", 0, false, 23, ""},
    };
    for (const Row& row : rows) {
        // SCOPED_TRACE needs a string, so the null-name row is labelled "(null)".
        SCOPED_TRACE(row.name ? row.name : "(null)");
        // The card is inserted only for its row and removed after it, so every other row saves to
        // the internal folders.
        if (row.sdCard) {
            ASSERT_TRUE(simInsertSdCard());
        }
        // The mask and function rows pass 0 channels and still succeed, so only the trace save
        // depends on channelFlags, giving 24 when it is 0.
        data.channelFlags = row.channels;
        EXPECT_EQ(row.save(&data, row.name, nullptr), row.result);
        // An empty created string means the row expects no file; refused rows are checked by the
        // two lines after the loop.
        if (*row.created) {
            EXPECT_TRUE(exists(row.created));
        }
        if (row.sdCard) {
            ASSERT_TRUE(simRemoveSdCard());
        }
    }
    // The refused save under an existing name (result 17) left the earlier bytes as they were.
    EXPECT_EQ(file("/media/user/elsewhere/old.trc"), "old");
    EXPECT_FALSE(exists("/media/user/traces/none.trc"));

    // No function defined: nothing to save.
    function[0]->RAZ();
    EXPECT_EQ(FunctionSaveAll(&data, "g", ""), 24);
    EXPECT_FALSE(exists("/media/user/functions/g.fct"));
}

TEST_F(FilesTest, FileBytesOfTracesMaskAndFunctions)
{
    // 0x13 sets bits 0, 1 and 4; only bits 0 and 1 give records, so the file is 128 + 2 + 2 ×
    // 400064 = 800258 bytes.
    data.channelFlags = 0x13;  // channels 1 and 2 shown; other bits are no channels
    ASSERT_EQ(TraceSaveAll(&data, "t", "comment"), 0);
    const std::string trc = file("/media/user/traces/t.trc");
    ASSERT_EQ(trc.size(), 800258u);
    EXPECT_EQ(trc.substr(0, 4), ".trc");
    // The comment lies inside the 128-byte header, starting at byte 62.
    EXPECT_EQ(trc.substr(62, 7), "comment");
    // The mask field after the header keeps only the saved channels: 0x13 becomes 3.
    EXPECT_EQ(trc.substr(128, 2), le16(3));
    // 130 skips the header and mask, and 64 skips the record head, which leaves the first sample
    // of channel 1.
    EXPECT_EQ(at<uint32_t>(trc, 130 + 64), 0x100u);
    // The second record starts one record (400064 bytes) later and holds channel 2's 0x200.
    EXPECT_EQ(at<uint32_t>(trc, 130 + 400064 + 64), 0x200u);
    // A second save under the name keeps the first file.
    data.channelFlags = 1;
    // A second save under an existing name returns 17, and the comparison is byte for byte with
    // the first file.
    EXPECT_EQ(TraceSaveAll(&data, "t", ""), 17);
    EXPECT_EQ(file("/media/user/traces/t.trc"), trc);

    ASSERT_EQ(PassFailMaskSave(&data, "m", nullptr), 0);
    const std::string msk = file("/media/user/masks/m.msk");
    // One record only: 128 header + 2 mask + 400064 = 400194 bytes.
    ASSERT_EQ(msk.size(), 128u + 2 + 400064);
    EXPECT_EQ(msk.substr(0, 4), ".msk");
    // The mask file carries only bit 0x1000; the recall tests use the same value for a mask-only
    // file.
    EXPECT_EQ(msk.substr(128, 2), le16(0x1000));
    EXPECT_EQ(at<uint32_t>(msk, 130 + 64), 0x4096u);

    define(0, "ch1*2");
    define(2, "ch2+ch1");
    ASSERT_EQ(FunctionSaveAll(&data, "f", nullptr), 0);
    EXPECT_EQ(file("/media/user/functions/f.fct").substr(0, 4), ".fct");
    // The first line is the mask of defined functions: functions 0 and 2 give 0b101 = 5, followed
    // by one CR LF-ended line per defined function in order.
    EXPECT_EQ(file("/media/user/functions/f.fct").substr(128), "5\r\nch1*2\r\nch2+ch1\r\n");
}

// As large as a hard copy of the screen.
std::string pictureBytes()
{
    // A PNG signature padded with 'p' up to the size in the comment; the kill test cuts it at
    // 33887 bytes.
    std::string picture = "\x89PNG\r\n\x1a\n";
    picture.resize(44662, 'p');
    return picture;
}

// A screen hard copy, as a save of the tables' form.
int saveScreenshot(database*, const char* name, const char*)
{
    static const std::string picture = pictureBytes();
    return ScreenshotSave(name, picture.data(), picture.size());
}

// Each save runs with a file-size limit and SIGXFSZ ignored, so the write fails with an error
// rather than a signal; the save must return 19 and leave no file. The limits cut the 128-byte
// header, the first trace record, the function line after its header at 128 bytes, and the
// picture.
TEST_F(FilesTest, FailedWritesLeaveNoFile)
{
    define(0, "ch1*2");
    data.channelFlags = 1;
    struct Row {
        const char* what;
        rlim_t limit;
        int (*save)(database*, const char*, const char*);
        const char* name;
        const char* path;
    };
    // Limits: within the header, within the trace record, within the function line.
    const Row rows[] = {
        {"header", 100, TraceSaveAll, "a", "/media/user/traces/a.trc"},
        {"record", 5000, TraceSaveAll, "b", "/media/user/traces/b.trc"},
        {"function line", 133, FunctionSaveAll, "c", "/media/user/functions/c.fct"},
        {"screenshot", 20000, saveScreenshot, "full.png", "/media/user/screenshots/full.png"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The limit applies only inside the child, so the test process keeps writing host files
        // normally.
        const int status = inChild([&] {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{row.limit, row.limit};
            setrlimit(RLIMIT_FSIZE, &limit);
            ::_exit(row.save(&data, row.name, ""));
        });
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 19);
        EXPECT_FALSE(exists(row.path));
    }
    // A directory that cannot be written.
    ASSERT_EQ(mkdir(hostPath("/media/user/locked").c_str(), 0555), 0);
    // access reports write permission where the process ignores modes (as root), and then the
    // check is skipped.
    if (::access(hostPath("/media/user/locked").c_str(), W_OK) != 0) {
        EXPECT_EQ(TraceSaveAll(&data, "/media/user/locked/t", ""), 19);
        EXPECT_FALSE(exists("/media/user/locked/t.trc"));
    }
}

// A save killed inside its write (the file-size limit kills the child at that byte, as a power
// cut or a kill -9 would) leaves nothing under the name: no truncated file that lists as saved,
// cannot be loaded and blocks the name, and an earlier file that the save replaces stays whole;
// the next save under it succeeds, and what the killed save left is a temporary file of ours
// that the start removes.
TEST_F(FilesTest, SaveKilledInsideItsWriteLeavesNoFileUnderItsName)
{
    define(0, "ch1*2");
    data.channelFlags = 1;
    // A 5128-byte export, so the harmonic copy is still writing when it reaches the 1000-byte
    // limit.
    ASSERT_TRUE(writeBoardFile("/media/private/harmonic.txt", header() + std::string(5000, 'h')));
    using Save = int (*)(database*, const char*, const char*);
    struct Row {
        const char* what;
        rlim_t limit;  // bytes written when the writer dies
        Save save;
        const char* name;
        const char* folder;
        const char* file;
        const char* earlier = nullptr;  // a file the save replaces
    };
    const Row rows[] = {
        {"trace, after header and mask", 130, TraceSaveAll, "half", "/media/user/traces", "half.trc"},
        {"trace, inside the samples", 200000, TraceSaveAll, "deep", "/media/user/traces", "deep.trc"},
        {"mask, inside its record", 5000, PassFailMaskSave, "m", "/media/user/masks", "m.msk"},
        {"function, inside its line", 133, FunctionSaveAll, "f", "/media/user/functions", "f.fct"},
        {"harmonic copy", 1000, HarmonicSaveAll, "h", "/media/user/harmonic", "h.txt"},
        {"screenshot, inside the picture", 33887, saveScreenshot, "plain.png", "/media/user/screenshots", "plain.png",
         "the earlier picture"},
    };
    // Lists a folder's entries without "." and ".."; a missing folder gives an empty list.
    auto names = [this](const char* folder) {
        std::vector<std::string> out;
        if (DIR* dir = ::opendir(hostPath(folder).c_str())) {
            while (const dirent* e = ::readdir(dir))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    out.emplace_back(e->d_name);
            ::closedir(dir);
        }
        return out;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string target = std::string(row.folder) + "/" + row.file;
        // Each row starts from an empty folder, so only its own leftovers are counted.
        removeTree(hostPath(row.folder));
        std::vector<std::string> kept;
        // Only the screenshot row has an earlier file; kept lists what must remain after the
        // temporaries are removed.
        if (row.earlier) {
            ASSERT_EQ(::mkdir(hostPath(row.folder).c_str(), 0777), 0);
            ASSERT_TRUE(writeBoardFile(target.c_str(), row.earlier));
            kept.push_back(row.file);
        }
        const int status = inChild([&] {
            // Unlike the test before, the default action is kept, so passing the limit kills the
            // child with SIGXFSZ.
            std::signal(SIGXFSZ, SIG_DFL);
            rlimit limit{row.limit, row.limit};
            setrlimit(RLIMIT_FSIZE, &limit);
            ::_exit(row.save(&data, row.name, ""));
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer was to die inside the write";
        EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
        // Dying in the write left the earlier file whole, and where there was none, no file under
        // the target name.
        if (row.earlier)
            EXPECT_EQ(file(target.c_str()), row.earlier);
        else
            EXPECT_FALSE(exists(target.c_str()));
        std::vector<std::string> left = names(row.folder);
        left.erase(std::remove(left.begin(), left.end(), std::string(row.file)), left.end());
        // Exactly one other entry must be left, and isTemporaryFileName must accept it.
        ASSERT_EQ(left.size(), 1u);
        EXPECT_TRUE(isTemporaryFileName(left[0].c_str())) << left[0];

        // Removing the stale temporaries returns the folder to the kept files alone.
        removeStaleTemporaries(hostPath(row.folder));
        EXPECT_EQ(names(row.folder), kept);
        // The same name saves at once, and for the screenshot it replaces the earlier file, so the
        // folder ends with the one file.
        EXPECT_EQ(row.save(&data, row.name, ""), 0);
        EXPECT_EQ(names(row.folder), std::vector<std::string>{row.file});
    }
}

// Names from outside with a NUL cut out or a control character inside are refused as bad names,
// and nothing is created.
TEST_F(FilesTest, NamesWithControlCharactersAreRefused)
{
    define(0, "ch1*2");
    data.channelFlags = 1;
    // An export exists, so the harmonic result comes from the name and not from a missing export;
    // HarmonicCopies gets 22 without one.
    ASSERT_TRUE(writeBoardFile("/media/private/harmonic.txt", header() + "h"));
    for (const char* name : {"tab\tname", "line\nend", "bell\a", "esc\x1b[2J", "del\x7f", "\x01"}) {
        SCOPED_TRACE(testing::PrintToString(name));
        EXPECT_EQ(TraceSaveAll(&data, name, ""), 23);
        EXPECT_EQ(PassFailMaskSave(&data, name, ""), 23);
        EXPECT_EQ(FunctionSaveAll(&data, name, ""), 23);
        // The harmonic copy reports these names with 19, where the other savers give 23.
        EXPECT_EQ(HarmonicSaveAll(&data, name, ""), 19);
        EXPECT_EQ(SetupSave(name, false, ""), 23);
    }
    // Counts entries not starting with a dot; every folder must still be empty or missing.
    for (const char* folder : {"traces", "masks", "functions", "harmonic", "setups"}) {
        const std::string dir = hostPath((std::string("/media/user/") + folder).c_str());
        int count = 0;
        if (DIR* d = ::opendir(dir.c_str())) {
            while (const dirent* e = ::readdir(d))
                count += e->d_name[0] != '.';
            ::closedir(d);
        }
        EXPECT_EQ(count, 0) << folder;
    }
    EXPECT_TRUE(fileNameIsClean("plain name-1.cfg"));
    EXPECT_TRUE(fileNameIsClean("\xc3\xa9t\xc3\xa9"));  // UTF-8 letters are no control characters
    // The explicit length 12 takes in the bytes after the embedded NUL, which a length found by
    // strlen would stop at.
    EXPECT_FALSE(fileNameIsClean("zqh\0nul2.cfg", 12));
}

// The writers' name rule is the card's: everything a FAT long name keeps as given is taken,
// only what it refuses or would change is not.
TEST(FileNameRule, WritersTakeWhatTheCardKeepsAsGiven)
{
    using namespace std::string_literals;
    const struct {
        std::string name;
        bool kept;
    } rows[] = {
        {"motor test", true},
        {"x+y.cfg", true},
        {"a(1),b;c=d[e]#f~g!h'i", true},
        {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac.trc", true},  // UTF-8 letters
        {" lead", true},
        {"x$%&-@_", true},
        {"a.b.c", true},
        {"", false},
        {"st*ar", false},
        {"q?m", false},
        {"co:lon", false},
        {"sl/ash", false},
        {"back\\slash", false},
        {"l<t", false},
        {"g>t", false},
        {"p|ipe", false},
        {"qu\"ote", false},
        {"tab\tname", false},
        {"del\x7f", false},
        {"nul\0inside"s, false},
        {"end.", false},  // the card drops a trailing dot or blank
        {"end ", false},
        {".", false},
        {"..", false},
        {".hidden", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(fileNameIsStorable(row.name.data(), row.name.size()), row.kept) << testing::PrintToString(row.name);
    EXPECT_TRUE(fileNameIsStorable("motor test"));
    // A null name is refused, not read.
    EXPECT_FALSE(fileNameIsStorable(nullptr));
}

// Only a trace or mask file is recalled as one: zeros, or a file of another kind, is refused
// and changes nothing.
TEST_F(FilesTest, TraceRecallRefusesFilesOfOtherKinds)
{
    data.timeBaseIndex = 7;
    data.userTimeBase = 30;
    const std::string body = le16(0x1000) + record(9, 1.0f, 0.0, "V", 0x77);
    struct Row {
        const char* what;
        std::string bytes;
        int result;
    };
    const Row rows[] = {
        {"zeros", std::string(3u << 20, '\0'), 20},
        {"setup header", ".cfg" + std::string(124, '.') + body, 20},
        {"shorter than a header", ".msk", 20},
        {"mask header", ".msk" + std::string(124, '.') + body, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Cleared per row so that only a successful recall can write 0x77.
        mask->samples[5] = 0;
        ASSERT_TRUE(writeBoardFile("/media/user/z.msk", row.bytes));
        EXPECT_EQ(TraceRecallAll(&data, "/media/user/z.msk"), row.result);
        // Every row is scored on sample 5: 0x77 only when the recall returned 0.
        EXPECT_EQ(mask->samples[5], row.result == 0 ? 0x77u : 0u);
        EXPECT_EQ(data.userTimeBase, row.result == 0 ? 9 : 30);
    }
}

// Only channel 2 is saved (flags 2), with the record fields set; the setup is then disturbed and
// the recall must restore it from the record.
TEST_F(FilesTest, TraceRoundTripSetsTheSetupFromTheRecords)
{
    trace[1]->timeBase = 20;
    trace[1]->position = 100;
    trace[1]->softPosition = 100.7;
    trace[1]->probeCoeff = 10.0f;
    std::memcpy(trace[1]->unit, "A\0\0", 4);
    data.channelFlags = 2;
    ASSERT_EQ(TraceSaveAll(&data, "r", ""), 0);

    data.traceOnCh2 = 1;
    data.timeBaseIndex = 3;
    data.fftOffsetCh2 = 5;
    trace[1]->timeBase = 1;
    // A recalled channel takes identifier 256 × channel in these tests: 512 here, 256 for channel
    // 1 elsewhere.
    EXPECT_EQ(TraceRecallAll(&data, "/media/user/traces/r.trc"), 0);
    EXPECT_EQ(trace[1]->identifier, 512);
    EXPECT_EQ(data.memoryTraceCh2, 1);
    EXPECT_EQ(data.traceOnCh2, 0);
    EXPECT_EQ(data.timeBaseIndex, 20);
    EXPECT_EQ(data.userTimeBase, 20);
    EXPECT_EQ(data.offsetCh2, 100);
    EXPECT_EQ(data.probeCoeffCh2, 10.0f);
    // The FFT offset is not kept as changed but set back to its init_par value.
    EXPECT_EQ(data.fftOffsetCh2, init_par.fftOffsetCh2);
    EXPECT_STREQ(data.unitCh2, "A");
    // The saved sample reached the normalised buffer of channel 2.
    EXPECT_EQ(TAcquisition::Voie2Normalisee[0], 0x200u);
}

// The userTimeBase column shows that once a whole mask field is read, userTimeBase takes
// timeBaseIndex (7) even when the recall then fails. Only the one-byte mask leaves it at 30.
TEST_F(FilesTest, TraceRecallsOfMasksAndDamagedFiles)
{
    struct Row {
        const char* what;
        std::string body;  // after the header
        int result;
        bool changed;
        int userTimeBase;  // applied after the mask was read, failure or not
    };
    const std::string good = record(12, 2.0f, 50.0, "V");
    const Row rows[] = {
        {"mask 0", le16(0), 0, false, 7},
        {"other bits only", le16(0x0F00), 0, false, 7},
        {"cut by a byte", le16(1) + good.substr(0, good.size() - 1), 20, false, 7},
        {"short mask", std::string(1, '\x01'), 20, false, 30},
        {"sensitivity 40", le16(1) + good.substr(0, 20) + bytes<uint16_t>(40) + good.substr(22), 20, false, 7},
        {"coefficient not finite", le16(1) + record(12, NAN, 50.0, "V"), 20, false, 7},
        {"position not finite", le16(1) + record(12, 2.0f, INFINITY, "V"), 20, false, 7},
        {"huge position", le16(1) + record(12, 2.0f, 1e12, "V"), 20, false, 7},
        {"large coefficient", le16(1) + record(12, 1e9f, -5000.0, "V"), 0, true, 12},
        {"one channel", le16(1) + good, 0, true, 12},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        data.timeBaseIndex = 7;
        data.userTimeBase = 30;
        data.memoryTraceCh1 = 0;
        data.probeCoeffCh1 = 1.0f;
        // Identifier 1 before each row, so a recall that takes channel 1 shows as 256.
        trace[0]->SetIdentifier(1);
        ASSERT_TRUE(writeBoardFile("/media/user/t.trc", header() + row.body));
        EXPECT_EQ(TraceRecallAll(&data, "/media/user/t.trc"), row.result);
        EXPECT_EQ(data.memoryTraceCh1, row.changed ? 1 : 0);
        EXPECT_EQ(trace[0]->identifier, row.changed ? 256 : 1);
        EXPECT_EQ(data.userTimeBase, row.userTimeBase);
    }
    // The last two rows: clamped to the limits, the position's integer part.
    EXPECT_EQ(data.offsetCh1, 50);
    ASSERT_TRUE(writeBoardFile("/media/user/t.trc", header() + le16(1) + record(12, 1e9f, -5000.0, "V")));
    ASSERT_EQ(TraceRecallAll(&data, "/media/user/t.trc"), 0);
    // The large coefficient is clamped to max_par rather than refused, and the position -5000 to
    // -max_par.offsetCh1.
    EXPECT_EQ(data.probeCoeffCh1, max_par.probeCoeffCh1);
    EXPECT_EQ(data.offsetCh1, -max_par.offsetCh1);

    // Only the mask trace: its time base, its identifier, no channel.
    data.memoryTraceCh1 = 0;
    ASSERT_TRUE(writeBoardFile("/media/user/m.msk", header() + le16(0x1000) + record(9, 1.0f, 0.0, "V", 0x77)));
    EXPECT_EQ(TraceRecallAll(&data, "/media/user/m.msk"), 0);
    EXPECT_EQ(mask->samples[5], 0x77u);
    EXPECT_EQ(data.timeBaseIndex, 9);
    EXPECT_EQ(data.memoryTraceCh1, 0);

    // The test expects 20 for a null name and 17 for a missing file.
    EXPECT_EQ(TraceRecallAll(&data, nullptr), 20);
    EXPECT_EQ(TraceRecallAll(&data, "/media/user/missing.trc"), 17);
}

// The first line of each body is the function mask: 5 takes lines for functions 0 and 2, 2 gives
// function 1, and -1 gives all four. Bad counts, a missing LF and a text that does not compile
// fail with 20.
TEST_F(FilesTest, FunctionRecalls)
{
    struct Row {
        const char* what;
        std::string body;
        int result;
        std::vector<std::string> texts;  // mathExprCh1..4 afterwards
        std::vector<int> shown;
    };
    const Row rows[] = {
        {"5 with CR LF", "5\r\nch1*2\r\nch2+ch1\r\n", 0, {"ch1*2", "", "ch2+ch1", ""}, {1, 0, 1, 0}},
        {"LF only", "2\nch1*3\n", 0, {"", "ch1*3", "", ""}, {0, 1, 0, 0}},
        {"-1: every channel", "-1\r\nch1\r\nch2\r\nch3\r\nch4\r\n", 0, {"ch1", "ch2", "ch3", "ch4"}, {1, 1, 1, 1}},
        {"no LF", "5", 20, {"", "", "", ""}, {0, 0, 0, 0}},
        {"abc", "abc\r\n", 20, {"", "", "", ""}, {0, 0, 0, 0}},
        {"12 digits", "123456789012\r\n", 20, {"", "", "", ""}, {0, 0, 0, 0}},
        {"does not compile", "3\r\nch1+\r\nch2\r\n", 20, {"ch1+", "", "", ""}, {0, 0, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts from init_par, so texts and shown flags come from this recall alone.
        std::memcpy(&data, &init_par, sizeof data);
        ASSERT_TRUE(writeBoardFile("/media/user/f.fct", header() + row.body));
        EXPECT_EQ(FunctionRecallAll(&data, "/media/user/f.fct"), row.result);
        const char* texts[4] = {data.mathExprCh1, data.mathExprCh2, data.mathExprCh3, data.mathExprCh4};
        const uint8_t shown[4] = {data.traceOnCh1, data.traceOnCh2, data.traceOnCh3, data.traceOnCh4};
        for (int n = 0; n < 4; ++n) {
            EXPECT_EQ(texts[n], row.texts[n]) << n;
            EXPECT_EQ(shown[n], row.shown[n]) << n;
        }
    }
    // Checked after every row, including the failing ones at the end.
    EXPECT_EQ(function[1]->IsDefined(), true);
    EXPECT_EQ(FunctionRecallAll(&data, nullptr), 20);
    EXPECT_EQ(FunctionRecallAll(&data, "/media/user/none.fct"), 17);
}

// Mask 0x2F01 sets bit 0 (channel 1) and bit 13 (the auxiliary trace), and bits 8 to 11 are
// ignored. There is one info record per stream in bit order, then floats alternating ch1, aux.
TEST_F(FilesTest, RecordingRecalls)
{
    // Channel 1 and the auxiliary trace, alternately; bits 8-11 are no streams.
    std::vector<float> samples;
    for (int i = 0; i < 10; ++i)
        samples.push_back(float(i) / 10.0f);
    const std::string rec = header() + head(0x2F01, 4) + info("A", 2.0f) + info("W", 1.0f, SCALE_POWER) + words(samples);
    ASSERT_TRUE(writeBoardFile("/media/user/r.rec", rec));
    // Set beforehand, so the recall can be seen clearing a memory trace that is not in the file.
    data.memoryTraceCh3 = 1;
    ASSERT_EQ(LoggerRecallAll(&data, "/media/user/r.rec"), 0);
    EXPECT_EQ(data.meterFunction, 4);
    EXPECT_EQ(data.memoryTraceCh1, 1);
    EXPECT_EQ(data.memoryTraceCh3, 0);
    EXPECT_EQ(data.meterRangeCh1, 1);
    EXPECT_EQ(data.meterCouplingCh1, 2);
    EXPECT_EQ(data.probeCoeffCh1, 2.0f);
    EXPECT_STREQ(data.unitCh1, "A");
    EXPECT_EQ(trace[0]->identifier, 256);
    EXPECT_STREQ(data.loggerFileName, "r.rec");
    // The buffers as the viewer converts them.
    std::vector<uint32_t> ch1(TAcquisition::kNormalisedSamples, 0x7FC00000u);
    std::vector<uint32_t> aux(TAcquisition::kNormalisedSamples, 0x7FC00000u);
    for (int i = 0; i < 5; ++i) {
        std::memcpy(&ch1[i], &samples[2 * i], 4);
        std::memcpy(&aux[i], &samples[2 * i + 1], 4);
    }
    TAcquisition::computeViewerSignal(ch1.data(), trace[0]);
    TAcquisition::computeViewerSignal(aux.data(), trace[4]);
    // Guards against a conversion that maps distinct samples to one value, which would make the
    // comparison meaningless.
    ASSERT_NE(ch1[0], ch1[1]);
    EXPECT_EQ(std::vector<uint32_t>(TAcquisition::Voie1Normalisee, TAcquisition::Voie1Normalisee + ch1.size()), ch1);
    EXPECT_EQ(std::vector<uint32_t>(TAcquisition::VoieAuxNormalisee, TAcquisition::VoieAuxNormalisee + aux.size()), aux);
    // Channel 2 is not in the mask, so its buffer stays quiet NaN.
    EXPECT_EQ(TAcquisition::Voie2Normalisee[0], 0x7FC00000u);

    // Ends right after its head: every buffer empty, success.
    ASSERT_TRUE(writeBoardFile("/media/user/e.rec", header() + head(0)));
    ASSERT_EQ(LoggerRecallAll(&data, "/media/user/e.rec"), 0);
    uint32_t* buffers[5] = {TAcquisition::Voie1Normalisee, TAcquisition::Voie2Normalisee, TAcquisition::Voie3Normalisee,
                            TAcquisition::Voie4Normalisee, TAcquisition::VoieAuxNormalisee};
    for (uint32_t* b : buffers)
        EXPECT_TRUE(std::all_of(b, b + TAcquisition::kNormalisedSamples, [](uint32_t w) { return w == 0x7FC00000u; }));

    struct Row {
        const char* what;
        std::string body;
        int result;
        uint8_t memory1, memory2;
    };
    // The short head (30 of 64 bytes) and meter function 200 are refused. A short second record
    // keeps the first stream. A bad scale (99) in the first record takes neither stream yet still
    // returns 0.
    const Row rows[] = {
        {"short head", head(1).substr(0, 30), 20, 0, 0},
        {"meter function 200", head(1, 200), 20, 0, 0},
        {"short second record", head(3) + info("V", 1.0f) + info("V", 1.0f).substr(0, 10), 0, 1, 0},
        {"bad first record", head(3) + info("V", 1.0f, 99) + info("V", 1.0f), 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        data.memoryTraceCh1 = data.memoryTraceCh2 = data.traceOnCh1 = 1;
        ASSERT_TRUE(writeBoardFile("/media/user/x.rec", header() + row.body));
        EXPECT_EQ(LoggerRecallAll(&data, "/media/user/x.rec"), row.result);
        EXPECT_EQ(data.memoryTraceCh1, row.memory1);
        EXPECT_EQ(data.memoryTraceCh2, row.memory2);
        // traceOnCh1 is cleared in every row, the refused ones included.
        EXPECT_EQ(data.traceOnCh1, 0);
    }
    EXPECT_EQ(LoggerRecallAll(&data, nullptr), 20);
    EXPECT_EQ(LoggerRecallAll(&data, "/media/user/none.rec"), 17);
}

// Each row builds a recording of `rounds` rounds with one float per stream, plus a tail, and
// compares every buffer with the expected values after viewer conversion.
TEST_F(FilesTest, RecordingSamplesAcrossBlocksAndBeyondTheBuffers)
{
    struct Row {
        const char* what;
        uint16_t mask;
        std::vector<int> streams;  // buffer indices in stream order
        uint32_t rounds;
        std::string tail;          // after the last whole round
    };
    // Three streams: the first 48,000-byte block ends inside a round. One stream with 100,001
    // rounds: the buffer stops at its size and the recall succeeds.
    const Row rows[] = {
        {"three streams", 0x2003, {0, 1, 4}, 4001, std::string("xy")},
        {"cut last round", 0x0005, {0, 2}, 7, std::string(4, '\0')},
        {"longer than the buffers", 0x0001, {0}, TAcquisition::kNormalisedSamples + 1, ""},
    };
    uint32_t* buffers[5] = {TAcquisition::Voie1Normalisee, TAcquisition::Voie2Normalisee, TAcquisition::Voie3Normalisee,
                            TAcquisition::Voie4Normalisee, TAcquisition::VoieAuxNormalisee};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const size_t k = row.streams.size();
        std::string body = head(row.mask);
        for (size_t s = 0; s < k; ++s)
            body += info(row.streams[s] == 4 ? "W" : "V", 1.0f, row.streams[s] == 4 ? SCALE_POWER : SCALE_METER);
        std::vector<std::vector<uint32_t>> expected(k, std::vector<uint32_t>(TAcquisition::kNormalisedSamples, 0x7FC00000u));
        // Reserves the samples plus the tail, as the longest row holds over 100,000 rounds.
        body.reserve(body.size() + row.rounds * k * 4 + 8);
        for (uint32_t r = 0; r < row.rounds; ++r) {
            for (size_t s = 0; s < k; ++s) {
                // For example, r = 1 and s = 0 give 7/50 − 0.1 = 0.04, and r = 0 gives −0.1, so
                // neighbouring rounds differ.
                const float v = float((r * 7 + s * 3) % 11) / 50.0f - 0.1f;
                body += bytes(v);
                // Rounds past the buffer size are written to the file but are never expected in a
                // buffer.
                if (r < TAcquisition::kNormalisedSamples)
                    std::memcpy(&expected[s][r], &v, 4);
            }
        }
        // A cut round is dealt as far as it goes.
        if (row.tail.size() == 4)
            expected[0][row.rounds] = 0;
        body += row.tail;
        ASSERT_TRUE(writeBoardFile("/media/user/b.rec", header() + body));
        ASSERT_EQ(LoggerRecallAll(&data, "/media/user/b.rec"), 0);
        for (size_t s = 0; s < k; ++s) {
            const int b = row.streams[s];
            TAcquisition::computeViewerSignal(expected[s].data(), trace[b]);
            ASSERT_NE(expected[s][0], expected[s][1]);  // the range tells values apart
            EXPECT_TRUE(std::equal(expected[s].begin(), expected[s].end(), buffers[b])) << s;
        }
    }
}

TEST_F(FilesTest, RecordingNameIsTheLastComponentWithinItsField)
{
    // The last component is 45 + 4 = 49 characters; the field keeps its first 39, so the ".rec" is
    // lost.
    const std::string name(45, 'n');
    ASSERT_TRUE(writeBoardFile(("/media/user/" + name + ".rec").c_str(), header() + head(0)));
    ASSERT_EQ(LoggerRecallAll(&data, ("/media/user/" + name + ".rec").c_str()), 0);
    EXPECT_EQ(std::string(data.loggerFileName), std::string(39, 'n'));

    // The viewer passes the field itself.
    ASSERT_TRUE(writeBoardFile("/media/user/v.rec", header() + head(0)));
    // The directory is changed so that the relative "v.rec" resolves.
    ASSERT_EQ(chdir(hostPath("/media/user").c_str()), 0);
    std::strcpy(data.loggerFileName, "v.rec");
    // The path passed and the field that the recall writes are the same memory.
    EXPECT_EQ(LoggerRecallAll(&data, data.loggerFileName), 0);
    EXPECT_STREQ(data.loggerFileName, "v.rec");
}

TEST_F(FilesTest, HarmonicCopies)
{
    // 22 is expected while no export exists at /media/private/harmonic.txt.
    EXPECT_EQ(HarmonicSaveAll(&data, "h", "x"), 22);

    std::string exportText = header();
    // Fills the 64 comment bytes of the header (62 to 125) with 'c'.
    exportText.replace(62, 64, std::string(64, 'c'));
    exportText += "harmonics\r\n";
    ASSERT_TRUE(writeBoardFile("/media/private/harmonic.txt", exportText));
    ASSERT_EQ(HarmonicSaveAll(&data, "h", "x"), 0);
    std::string expected = exportText;
    // The comment "x" overwrites only its own byte at 62; bytes 63 on keep the export's 'c'.
    expected[62] = 'x';
    EXPECT_EQ(file("/media/user/harmonic/h.txt"), expected);
    // "h.txt" names the existing copy, so the result is 17 and the copy is unchanged.
    EXPECT_EQ(HarmonicSaveAll(&data, "h.txt", "y"), 17);
    EXPECT_EQ(file("/media/user/harmonic/h.txt"), expected);

    const std::string longName(300, 'l');
    // A 300-character last component is refused with 19.
    EXPECT_EQ(HarmonicSaveAll(&data, ("/media/user/" + longName).c_str(), nullptr), 19);
    ASSERT_EQ(mkdir(hostPath("/media/user/harmonic/d").c_str(), 0777), 0);
    const std::string deep = "d/" + std::string(200, 'l');
    // A relative name goes under the harmonic folder, into its existing subfolder d; an empty
    // comment leaves the export's header as it was.
    EXPECT_EQ(HarmonicSaveAll(&data, deep.c_str(), ""), 0);
    EXPECT_EQ(file(("/media/user/harmonic/" + deep + ".txt").c_str()), exportText);

    // An export too short to hold a header is no export to copy.
    ASSERT_TRUE(writeBoardFile("/media/private/harmonic.txt", std::string(100, 'e')));
    EXPECT_EQ(HarmonicSaveAll(&data, "s", "x"), 19);
    EXPECT_FALSE(exists("/media/user/harmonic/s.txt"));
}

// What is not a regular file in the place of a named file (a FIFO nobody writes, a link to one, a
// socket, a device whose reads never end) is refused by every reader at once, with the reader's
// own result, whether it is named directly or through a link of the batch recall.
TEST_F(FilesTest, EveryReaderRefusesWhatIsNoFileAtOnce)
{
    using Reader = std::function<int(const char*)>;
    // The batch recall takes no path; it reads whatever the batch folder holds, here one link to
    // the object under test.
    const Reader batch = [](const char*) { return batchRecall(15); };
    struct Row {
        const char* what;
        const char* file;
        Reader read;
        int refused;
        // Used only for the link-to-FIFO kind; a setup is refused with 18 through it and 20
        // directly.
        int linkRefused;  // a link is refused before its target is looked at
        bool throughBatch = false;
    };
    const Row rows[] = {
        {"setup recall", "/media/user/setups/x.cfg", [](const char* p) { return SetupRecall(p, false, 15); }, 20, 18},
        {"trace recall", "/media/user/traces/x.trc", [](const char* p) { return TraceRecallAll(&data, p); }, 17, 17},
        {"mask recall", "/media/user/masks/x.msk", [](const char* p) { return TraceRecallAll(&data, p); }, 17, 17},
        {"function recall", "/media/user/functions/x.fct", [](const char* p) { return FunctionRecallAll(&data, p); },
         17, 17},
        {"recording recall", "/media/user/logger/x.rec", [](const char* p) { return LoggerRecallAll(&data, p); }, 17, 17},
        {"file header", "/media/user/logger/x.rec",
         [](const char* p) {
             TFileHeader header;
             return ReadFileHeader(p, header);
         },
         -1, -1},
        {"bus limits file", "/media/user/bus/x.xml",
         [](const char* p) {
             XmlDescriptor limits;
             return limits.fileRead(p, true) ? 0 : 1;
         },
         1, 1},
        {"batch recall of a setup", "/media/user/setups/x.cfg", batch, 20, 18, true},
        {"batch recall of traces", "/media/user/traces/x.trc", batch, 17, 17, true},
        {"batch recall of functions", "/media/user/functions/x.fct", batch, 17, 17, true},
        {"batch recall of a recording", "/media/user/logger/x.rec", batch, 17, 17, true},
    };
    for (const Row& row : rows) {
        for (const TNotAFile kind : kNotAFileKinds) {
            SCOPED_TRACE(std::string(row.what) + ", " + notAFileName(kind));
            // The folder is everything before the last slash; it and the batch folder are made
            // anew for each row and kind.
            const std::string folder = std::string(row.file).substr(0, std::string(row.file).rfind('/'));
            removeTree(hostPath(folder.c_str()));
            removeTree(hostPath(kBatchDir));
            ASSERT_EQ(::mkdir(hostPath(folder.c_str()).c_str(), 0777), 0);
            ASSERT_EQ(::mkdir(hostPath(kBatchDir).c_str(), 0777), 0);
            // Placing a device or socket may fail on the host, and that kind is then skipped; any
            // other failure stops the test.
            if (!placeNotAFile(kind, hostPath(row.file))) {
                ASSERT_TRUE(kind == TNotAFile::device || kind == TNotAFile::socket) << std::strerror(errno);
                continue;
            }
            if (row.throughBatch) {
                const std::string name = std::string(row.file).substr(std::string(row.file).rfind('/') + 1);
                // The batch rows reach the object through a link of the same name in the batch
                // folder.
                ASSERT_EQ(::symlink(hostPath(row.file).c_str(), (hostPath(kBatchDir) + "/" + name).c_str()), 0);
            }
            // The reader runs in a child bounded by kHangBound; the result is masked to eight
            // bits, so −1 on both sides compares as 255.
            const int status = inChildWithin([&] { ::_exit(row.read(row.file) & 0xFF); }, kHangBound);
            ASSERT_TRUE(WIFEXITED(status)) << "still held by the reader after the hang bound";
            EXPECT_EQ(WEXITSTATUS(status), (kind == TNotAFile::linkToFifo ? row.linkRefused : row.refused) & 0xFF);
        }
    }
}

} // namespace
