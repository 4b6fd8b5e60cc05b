// The English catalogue: every key the sources look up has a finished English text in the
// catalogue compiled beside the program, and the start-up installs it.
#include "board/board.h"
#include "core/root.h"
#include "tests/support/hangbound.h"
#include "tests/support/simboardtest.h"
#include "tests/ui/support/catalogue.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>

#include <gtest/gtest.h>
#include <vector>

namespace {

struct Entry {
    QString context;
    QString key;
    QString text;
    QString type;  // "unfinished", "obsolete", "vanished" ... or empty when finished
};

std::vector<Entry> readCatalogue(const QString& path)
{
    std::vector<Entry> entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    QXmlStreamReader xml(&file);
    QString context;
    Entry entry;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("message")) {
            entry = Entry{context, QString(), QString(), QString()};
        } else if (xml.name() == QLatin1String("source")) {
            entry.key = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            entry.type = xml.attributes().value(QLatin1String("type")).toString();
            entry.text = xml.readElementText();
            entries.push_back(entry);
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return entries;
}

// Keys that name a text rather than being one ("message7", "AIDE_INFO", "vrms_c"): a text equal
// to such a key is a missing text. Keys that are words ("stop", "CH1") may read the same.
bool symbolicKey(const QString& key)
{
    static const QRegularExpression symbolic(QStringLiteral("^[a-z]+[0-9]+$|^[^ ]*_[^ ]*$"));
    return symbolic.match(key).hasMatch();
}

QString catalogueOfTheProgram()
{
    return QFileInfo(QString::fromStdString(besideProgram(BENCHVIEW_EXE))).absolutePath() + QStringLiteral("/translations/tavlin_en.qm");
}

} // namespace

// The same extraction as the build, over the sources as they are now, into a copy of the
// catalogue: a key added without a text comes back unfinished and is named.
TEST(Catalogue, EveryKeyOfTheSourcesHasAFinishedEnglishText)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fresh = dir.filePath(QStringLiteral("tavlin_en.ts"));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(besideProgram(BENCHVIEW_TRANSLATION_TS)), fresh));
    const QString source = QString::fromStdString(besideProgram(BENCHVIEW_SOURCE_DIR));
    QStringList arguments =
        QStringLiteral(BENCHVIEW_LUPDATE_OPTIONS).replace(QStringLiteral("<source>"), source).split(QLatin1Char('|'));
    arguments << QLatin1Char('@') + QString::fromStdString(besideProgram(BENCHVIEW_TRANSLATION_LIST))
              << QStringLiteral("-ts") << fresh;
    QProcess lupdate;
    lupdate.setProcessChannelMode(QProcess::MergedChannels);
    lupdate.start(QStringLiteral(BENCHVIEW_LUPDATE), arguments);
    ASSERT_TRUE(lupdate.waitForFinished(kHangBoundMs));
    ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAll().toStdString();

    QTranslator compiled;
    ASSERT_TRUE(compiled.load(catalogueOfTheProgram())) << catalogueOfTheProgram().toStdString();

    const std::vector<Entry> entries = readCatalogue(fresh);
    ASSERT_GT(entries.size(), 33u);
    for (const Entry& e : entries) {
        const std::string name = (e.context + " / \"" + e.key + "\"").toStdString();
        EXPECT_TRUE(e.type.isEmpty()) << name << " is " << e.type.toStdString() << " in tavlin_en.ts";
        EXPECT_FALSE(e.text.isEmpty()) << name << " has no English text";
        EXPECT_FALSE(symbolicKey(e.key) && e.text == e.key) << name << " reads as its own key";
        if (e.type.isEmpty() && !e.text.isEmpty()) {
            EXPECT_EQ(compiled.translate(e.context.toUtf8().constData(), e.key.toUtf8().constData()), e.text)
                << name << ": the compiled catalogue is not the source's";
        }
    }
}

// A help text names what its key does, as the key table maps the presses: a channel key shows
// its channel on a press, hides it on a double press and runs its autoset on a long press.
TEST(Catalogue, KeyHelpSaysWhatThePressesDo)
{
    QTranslator compiled;
    ASSERT_TRUE(compiled.load(catalogueOfTheProgram())) << catalogueOfTheProgram().toStdString();
    struct Case {
        const char* key;
        std::vector<const char*> says;
        std::vector<const char*> never;
    } const cases[] = {
        {"T_CH1_ON", {"shows", "double press hides", "long press runs the channel's autoset"}, {"selects"}},
    };
    for (const Case& c : cases) {
        const QString text = compiled.translate("KeyHelp", c.key);
        for (const char* words : c.says)
            EXPECT_TRUE(text.contains(QLatin1String(words))) << c.key << ": \"" << text.toStdString() << "\"";
        for (const char* words : c.never)
            EXPECT_FALSE(text.contains(QLatin1String(words))) << c.key << ": \"" << text.toStdString() << "\"";
    }
}

// The status lines' words reach the remote client through a rule that turns every sign into a
// word and every comma into a field mark: a word of their own must hold none.
TEST(Catalogue, StatusLineWordsHoldNoSign)
{
    QTranslator compiled;
    ASSERT_TRUE(compiled.load(catalogueOfTheProgram())) << catalogueOfTheProgram().toStdString();
    const char* const contexts[] = {"ScopeStatusLine", "BusAnalysisStatusLine"};
    const char* const words[] = {"running", "pretrig", "waiting qualifier", "delay", "waiting trigger",
                                 "postrig", "end", "stop", "ch", "line", "extern", "auto", "trig'd", "sgl"};
    for (const char* context : contexts) {
        for (const char* word : words) {
            const QString text = compiled.translate(context, word);
            EXPECT_FALSE(text.isEmpty()) << context << " / " << word;
            EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("[-+,]"))))
                << context << " / " << word << ": " << text.toStdString();
        }
    }
}

class StartUpCatalogue : public SimBoardTest {};

// The default configuration names no language, and a language without its file gets English.
TEST_F(StartUpCatalogue, TheDefaultConfigurationShowsEnglish)
{
    TCatalogueGuard catalogue;
    for (const char* config : {"", "Language=de\n"}) {
        SCOPED_TRACE(config);
        ASSERT_TRUE(writeBoardFile(kConfigFile, config));
        installTranslator();
        const QString text = QCoreApplication::translate("MessageBox", "message1");
        EXPECT_FALSE(text.isEmpty());
        EXPECT_NE(text, QStringLiteral("message1"));
    }
}
