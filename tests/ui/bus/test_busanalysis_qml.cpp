// The bus-analysis view document under the program's root: its layout, the panels the
// controller's codes open and the diagnosis switch closes, the choice of a bus file, the limit
// editor on the shared numeric keyboard with its save, and the results panel with its copy.
#include "board/board.h"
#include "busanalysis/bus.h"
#include "core/gest_db.h"
#include "core/requests.h"
#include "tests/busanalysis/reportfixture.h"
#include "tests/ui/support/homescreen.h"
#include "tests/ui/support/qmlharness.h"
#include "ui/bus/busanalysisstatusline.h"
#include "ui/bus/buslimits.h"
#include "ui/frame/dialogpanel.h"

#include <QColor>
#include <QDir>

#include <cmath>
#include <cstring>
#include <sys/stat.h>

namespace {

// Written by the last test before the view opens; the results panel shows this report, and the
// copy it saves must equal it byte for byte.
const char* kQmlReport = "/var/tmp/busAnalysisResults.html";

// Requests carry text as the address of a C string in an integer field; this reads the characters
// at that address up to their terminating zero.
std::string qmlPointedText(intptr_t p) { return reinterpret_cast<const char*>(p); }

// The requests of the panels and tools, without the main screen's acquisition notices.
std::vector<pipe_dial> userRequests()
{
    // Only acquisition-done notices are dropped, so a test counts just what its own panels and
    // tools posted.
    std::vector<pipe_dial> out;
    for (const pipe_dial& r : takeRequests())
        if (r.kind != REQ_ACQ_DONE)
            out.push_back(r);
    return out;
}

class BusViewQmlTest : public HomeScreenTest {
protected:
    void SetUp() override
    {
        HomeScreenTest::SetUp();
        // Parents come before children in the list, because mkdir makes one level at a time; a
        // directory that already exists just makes the call fail, which is ignored.
        for (const char* dir : {"/media", "/media/user", "/var", "/var/tmp"})
            ::mkdir(hostPath(dir).c_str(), 0777);
        // The name the status line must show once the view opens.
        setBusFileName("RS232_9600bps.bus");
    }
    void TearDown() override
    {
        // Only when a root window was loaded: leaving the mode removes the bus view before the
        // base class tears the window down.
        if (view_) {
            data.instrumentMode = HomeView::kNoView;
            view_->screenRaz();
            EXPECT_TRUE(processEventsUntil([this] { return modeViews(*view_).empty(); }));
        }
        // Cleared so nothing reaches the view after its window is gone.
        po_g_homeView = nullptr;
        HomeScreenTest::TearDown();
        // Drops requests posted while closing, so the next test starts with an empty queue.
        takeRequests();
    }

    static void setBusFileName(const char* name)
    {
        // Cleared before the copy so the field holds the new name and zeros after it, whatever
        // name it held before.
        std::memset(data.busFileName, 0, sizeof data.busFileName);
        std::strncpy(data.busFileName, name, sizeof data.busFileName);
    }

    // The root window with the bus view open; null when it does not appear.
    QQuickItem* open()
    {
        HomeView& root = load();
        // Published before the mode is set, so the view's code can reach the root window.
        po_g_homeView = &root;
        if (!showAndExpose())
            return nullptr;
        // The mode that screenRaz turns into the bus view alone, as the wait below checks.
        data.instrumentMode = 0x11;
        view_->screenRaz();
        if (!processEventsUntil([this] { return modeViews(*view_) == std::vector<std::string>{"busAnalysisView"}; }))
            return nullptr;
        processEventsFor(50);
        // Discards what opening posted, so a test sees only the requests of its own clicks.
        takeRequests();
        return item("busAnalysisView");
    }
    QRectF rect(const char* name)
    {
        QQuickItem* i = item(name);
        // The item's box in scene coordinates; an empty rectangle for a missing item, so a
        // comparison fails instead of crashing.
        return i ? QRectF(i->mapToScene(QPointF(0, 0)), QSizeF(i->width(), i->height())) : QRectF();
    }
    QString shownPanel()
    {
        auto* dialog = qobject_cast<DialogPanel*>(item("dialogPanel"));
        QQuickItem* shown = dialog ? dialog->displayedPanel() : nullptr;
        // An empty string means no panel is open, whether the dialog item is missing or shows
        // nothing.
        return shown ? shown->objectName() : QString();
    }
    void notice(int ihmCode)
    {
        // Plays the controller sending a notice code; the 30 ms let the QML react before the test
        // looks.
        view_->screenIhm(ihmCode, 0, 0);
        processEventsFor(30);
    }
    void clickTool(const char* name)
    {
        clickKey(item("toolPanel"), name);
        processEventsFor(30);
    }
    // A click at a point of an item.
    void clickIn(const char* name, QPointF at)
    {
        QQuickItem* i = item(name);
        // Ends only this helper on failure; the calling test goes on.
        ASSERT_NE(i, nullptr);
        // The point is given in the item's own coordinates and mapped to the scene before the
        // click.
        clickAt(*view_, i->mapToScene(at));
        processEventsFor(30);
    }
};

} // namespace

TEST_F(BusViewQmlTest, LayoutAndThePanelsOfTheControllersCodes)
{
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(rect("busAnalysisView"), QRectF(0, 0, 800, 480));
    EXPECT_EQ(rect("toolPanel"), QRectF(0, 0, 70, 440));
    EXPECT_EQ(rect("tuningPanel"), QRectF(70, 0, 730, 75));
    EXPECT_EQ(rect("mainScreen"), QRectF(70, 75, 730, 365));
    // The status line starts at x 40, under the tool column, which ends at y 440.
    EXPECT_EQ(rect("statusLine"), QRectF(40, 440, 760, 40));
    for (const char* tool : {"homeTool", "busSelectTool", "busLimitsTool", "busDiagTool", "busResultsTool", "helpTool"})
        EXPECT_EQ(rect(tool).size(), QSizeF(48, 48)) << tool;
    auto* line = qobject_cast<BusAnalysisStatusLine*>(item("statusLine"));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->busFileText(), QStringLiteral("RS232_9600bps.bus"));
    EXPECT_EQ(line->triggerText(), QStringLiteral("..."));

    const struct {
        int code;
        const char* shown;
    } codes[] = {{4, "selectionPanel"}, {7, "selectionPanel"}, {5, "resultsPanel"}, {5, "resultsPanel"}};
    for (const auto& c : codes) {
        notice(c.code);
        EXPECT_EQ(shownPanel(), QString::fromLatin1(c.shown)) << c.code;
    }
    // The diagnosis switch closes the panel, whether it changed or not.
    for (int i = 0; i < 2; ++i) {
        // The first round closes the results panel, the second the limits panel the tool reopened.
        view_->screenMaj(param::busDiag);
        processEventsFor(30);
        EXPECT_TRUE(shownPanel().isEmpty());
        clickTool("busLimitsTool");
        EXPECT_EQ(shownPanel(), QStringLiteral("limitsPanel"));
    }
    view_->screenMaj(param::busDiag);
    processEventsFor(30);
    // Nothing posted but the diagnosis tool's own request.
    EXPECT_TRUE(userRequests().empty());
    clickTool("busDiagTool");
    const auto posted = userRequests();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].code, param::busDiag);

    // The mode goes: the view leaves and the home screen takes the touches again.
    data.instrumentMode = HomeView::kNoView;
    view_->screenRaz();
    EXPECT_TRUE(processEventsUntil([this] { return modeViews(*view_).empty(); }));
    // The home screen's own tool is back once the mode views are gone.
    ASSERT_NE(item("modeTool_Oscilloscope"), nullptr);
}

TEST_F(BusViewQmlTest, ChoosingAFileAndEditingALimitFromTheTouchScreen)
{
    ASSERT_NE(open(), nullptr);
    clickTool("busSelectTool");
    ASSERT_EQ(shownPanel(), QStringLiteral("selectionPanel"));
    QQuickItem* panel = item("selectionPanel");
    EXPECT_TRUE(need(panel, "busTitle")->property("text").toString().startsWith(QLatin1String("RS232")))
        << need(panel, "busTitle")->property("text").toString().toStdString();
    QQuickItem* row = nullptr;
    // Rows are found by their fileName rather than their place, so the list's order does not
    // matter; the search stops at forty rows.
    for (int i = 0; i < 40 && !row; ++i) {
        QQuickItem* r = findItem(panel, QStringLiteral("fileRow%1").arg(i));
        if (r && r->property("fileName").toString() == QLatin1String("CanHS_500kbps.bus"))
            row = r;
    }
    ASSERT_NE(row, nullptr);
    saveArtefact(*view_, "bus_view_selection.png");
    clickItem(*row);
    processEventsFor(30);
    auto posted = userRequests();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].code, param::busFileName);
    // The chosen name travels as the address of its text.
    EXPECT_EQ(qmlPointedText(posted[0].intValue), "CanHS_500kbps.bus");
    // The title follows the click at once, before the controller confirms the file.
    EXPECT_EQ(need(panel, "busTitle")->property("text").toString(), QStringLiteral("CAN HS 500 kbps\nISO 11898-2"));

    // The controller takes it and announces it.
    setBusFileName("CanHS_500kbps.bus");
    view_->screenMaj(param::busFileName);
    processEventsFor(30);
    EXPECT_EQ(qobject_cast<BusAnalysisStatusLine*>(item("statusLine"))->busFileText(),
              QStringLiteral("CanHS_500kbps.bus"));

    clickTool("busLimitsTool");
    ASSERT_EQ(shownPanel(), QStringLiteral("limitsPanel"));
    auto* limits = qobject_cast<BusLimits*>(item("limitsPanel"));
    ASSERT_NE(limits, nullptr);
    // Ten limits are expected from the chosen file.
    ASSERT_EQ(limits->limits().size(), 10);
    QQuickItem* keyboard = item("numericKeyboard");
    ASSERT_NE(keyboard, nullptr);
    // Time Rise's minimum is absent: the keyboard opens empty.
    clickIn("limitsPanel", QPointF(150, 50));
    EXPECT_TRUE(keyboard->isVisible());
    EXPECT_EQ(keyboard->property("text").toString(), QString());
    saveArtefact(*view_, "bus_view_limits.png");
    ASSERT_TRUE(QMetaObject::invokeMethod(view_, "sigCloseNumKey", Q_ARG(double, qQNaN())));
    // Vdiff Dom's maximum.
    clickIn("limitsPanel", QPointF(210, 10));
    EXPECT_TRUE(keyboard->isVisible());
    // Closing the keyboard with a number stores it in the limit being edited.
    ASSERT_TRUE(QMetaObject::invokeMethod(view_, "sigCloseNumKey", Q_ARG(double, 2.5)));
    processEventsFor(30);
    EXPECT_EQ(limits->getValue(1), 2.5);
    const QString name = limits->filename();

    // A second click on the tool closes the panel and saves: a saved message naming the file, then
    // the new bus file name with ".bus*" appended.
    clickTool("busLimitsTool");
    EXPECT_TRUE(shownPanel().isEmpty());
    posted = userRequests();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].intValue, BusLimits::kMessageSaved);
    EXPECT_EQ(qmlPointedText(posted[0].auxValue), (name + QStringLiteral(".bus")).toStdString());
    EXPECT_EQ(posted[1].code, param::busFileName);
    EXPECT_EQ(qmlPointedText(posted[1].intValue), (name + QStringLiteral(".bus*")).toStdString());
    // The saved file lands under /media/user/bus-limits and holds the edited maximum as attribute
    // a.
    const std::string saved = readHostFile(hostPath(("/media/user/bus-limits/" + name.toStdString() + ".bus").c_str()));
    EXPECT_NE(saved.find("<LimiteMax a=\"2.5\"/>"), std::string::npos);
}

// The file selection opens beside the tool bar, which stays in view: a touch on its tool where
// the screen shows it closes the panel again and chooses nothing.
TEST_F(BusViewQmlTest, TheSelectionPanelClosesOnItsTool)
{
    ASSERT_NE(open(), nullptr);
    clickTool("busSelectTool");
    ASSERT_EQ(shownPanel(), QStringLiteral("selectionPanel"));
    saveArtefact(*view_, "bus_view_selection.png");
    QQuickItem* panel = item("selectionPanel");
    QQuickItem* tool = item("busSelectTool");
    ASSERT_NE(tool, nullptr);
    const QRectF toolRect = tool->mapRectToScene(QRectF(0, 0, tool->width(), tool->height()));
    // Were the boxes to overlap, the click below could land on the panel instead of the tool.
    EXPECT_FALSE(toolRect.intersects(panel->mapRectToScene(QRectF(0, 0, panel->width(), panel->height()))));
    clickAt(*view_, toolRect.center());
    processEventsFor(30);
    EXPECT_TRUE(shownPanel().isEmpty());
    // Closing this way posts nothing.
    EXPECT_TRUE(userRequests().empty());
}

TEST_F(BusViewQmlTest, ResultsOpenAtTheEndOfADiagnosisAndSaveTheirCopyOnce)
{
    TBus bus;
    // Two measures give the panel exactly two rows, resultRow0 and resultRow1.
    fillBus(bus, "CAN HS 500 kbps", {{"Vdiff Dom", 1.2f, 3.0f, 10, 2.0}, {"Vdiff Rec", -0.12f, 0.05f, 10, 0.0}});
    auto descriptor = diagDescriptor({{"msg1"}, {}});
    // Zero means the report was written.
    ASSERT_EQ(bus.saveResultToFile(kQmlReport, descriptor.get()), 0);
    const std::string report = readHostFile(hostPath(kQmlReport));

    ASSERT_NE(open(), nullptr);
    notice(5);
    ASSERT_EQ(shownPanel(), QStringLiteral("resultsPanel"));
    QQuickItem* panel = item("resultsPanel");
    EXPECT_EQ(need(panel, "busTitle")->property("text").toString(), QStringLiteral("CAN HS 500 kbps"));
    EXPECT_EQ(need(panel, "qualityText")->property("text").toString(), QStringLiteral("Bus quality: 100%"));
    EXPECT_TRUE(need(panel, "qualityPicture")->property("source").toString().endsWith(QLatin1String("ICONES_TAVLIN-102.png")));
    EXPECT_NE(findItem(panel, QStringLiteral("resultRow1")), nullptr);
    EXPECT_EQ(findItem(panel, QStringLiteral("resultRow2")), nullptr);
    // Every cell's text reads on its background (the value cell in its verdict colour): a
    // contrast of at least 4.5 to 1.
    auto luminance = [](const QColor& c) {
        // The sRGB curve: channels up to 0.03928 are divided by 12.92, higher ones raised to the
        // power 2.4, before the weighted sum of relative luminance.
        auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    int cells = 0;
    for (QQuickItem* cell : need(panel, "resultRow0")->childItems()) {
        const QVariant background = cell->property("color");
        // Only cells with a background colour and a text child are judged.
        if (!background.isValid() || cell->childItems().isEmpty())
            continue;
        const QColor text = cell->childItems().front()->property("color").value<QColor>();
        // The ratio is (lighter + 0.05) / (darker + 0.05): black on white gives 1.05 / 0.05 = 21,
        // well past 4.5.
        const double a = luminance(background.value<QColor>()) + 0.05, b = luminance(text) + 0.05;
        EXPECT_GE(std::max(a, b) / std::min(a, b), 4.5)
            << background.value<QColor>().name().toStdString() << " / " << text.name().toStdString();
        ++cells;
    }
    // The count guards against a row whose cells were all skipped passing unchecked.
    EXPECT_EQ(cells, 5);
    saveArtefact(*view_, "bus_view_results.png");

    const QString name = panel->property("filename").toString();
    clickKey(panel, "saveTool");
    // Two clicks post two different message codes, yet the copy checked below is a single file
    // that must still equal the report.
    clickKey(panel, "saveTool");
    const auto posted = userRequests();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].intValue, 14);
    EXPECT_EQ(posted[1].intValue, 19);
    // The copy takes the panel's filename with ".htm" under /media/user/bus.
    EXPECT_EQ(readHostFile(hostPath(("/media/user/bus/" + name.toStdString() + ".htm").c_str())), report);
}
