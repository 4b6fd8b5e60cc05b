/*
 * Shows and edits the minimum, maximum and warning limits of each measurement in a bus description
 * file, painted as two entries per row. When the item is enabled, fileRead loads the file named by
 * the bus file setting into descriptor_, and scanXmlDescriptor copies the title and one spec per
 * MESURE into limits_. Clicks map to index entry*10+column, which getValue and setValue use.
 * Disabling the item after an edit makes updateXmlDescriptor copy the limits back into the tree in
 * the same order, and fileWrite saves the file. fileWrite then posts a screen message and selects
 * the saved name through two static buffers that are read after the posts.
 */
#include "ui/bus/buslimits.h"

#include "busanalysis/buspseudofile.h"
#include "core/gest_db.h"
#include "core/requests.h"
#include "core/scopeprintf.h"
#include "ui/bus/busanalysisstatusline.h"
#include "ui/frame/filesave.h"
#include "ui/frame/homeview.h"
#include "ui/frame/menurequest.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QPainter>

#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>
#include <strings.h>

namespace {

constexpr int kBufferSize = 100;
constexpr int32_t kScreenMessage = 2;
// The controller reads them after the posts; message and selection each have their own, so
// the message never shows the selection's '*'.
char s_message[kBufferSize];
// Only the addresses of these buffers go into the posted requests, so they are static. Each write
// replaces the text of the previous post.
char s_selection[kBufferSize];

// Marks a limit that is missing or does not parse. It is painted as "--- ".
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Calls f(child) for each MESURE child of the groups MESURE0, MESURE1 ... in document order.
template <typename F>
void forEachMeasure(XmlDescriptor& tree, F f)
{
    // Groups are numbered from 0 upward, and the walk stops at the first number with no group, so
    // any groups after a gap are never visited. Children are read up to the first null, and the
    // tag is matched without regard to case.
    for (int n = 0;; ++n) {
        const std::string group = "MESURE" + std::to_string(n);
        XmlFifo path;
        path.initFifo(2, "FILEBUS", group.c_str());
        XmlDescriptor* node = tree.getTag(&path);
        if (!node)
            return;
        for (XmlDescriptor* child : node->children) {
            if (!child)
                break;
            if (strcasecmp(child->tag, "MESURE") == 0)
                f(*child);
        }
    }
}

std::string childAttribute(XmlDescriptor& measure, const char* tag, const char* attribute)
{
    XmlFifo path;
    path.initFifo(2, "MESURE", tag);
    return measure.getAttributeValue(attribute, &path);
}

// The "a" attribute is parsed with QString::toFloat, which expects a '.' decimal point. An empty
// or unparsable value gives NaN.
float limitOf(XmlDescriptor& measure, const char* tag)
{
    bool ok = false;
    const float v = QString::fromStdString(childAttribute(measure, tag, "a")).toFloat(&ok);
    return ok ? v : kNaN;
}

// Six significant digits in the classic locale ("%g"), "nan" for NaN.
std::string limitText(float value)
{
    std::ostringstream out;
    // The classic locale keeps '.' as the decimal point whatever the global locale is, so the file
    // parses back the same way.
    out.imbue(std::locale::classic());
    out << static_cast<double>(value);
    return out.str();
}

void showBadName(const QString& name)
{
    // With no home view the bad name goes unreported.
    if (po_g_homeView)
        emit po_g_homeView->screenMessageSignal(BusLimits::kMessageBadName, name);
}

} // namespace

BusLimits::BusLimits(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    connect(this, &QQuickItem::enabledChanged, this, &BusLimits::enabledChangedSlot);
}

BusLimits::~BusLimits()
{
    disconnect(this, &QQuickItem::enabledChanged, this, &BusLimits::enabledChangedSlot);
}

const char* BusLimits::messageBuffer() { return s_message; }
const char* BusLimits::selectionBuffer() { return s_selection; }

// Enabling reloads the file, which discards any unsaved edit, and picks a fresh default name.
// Disabling writes only if setValue ran since enabling. The flag is cleared before fileWrite, so a
// rejected or failed write is not retried on the next disable.
void BusLimits::enabledChangedSlot()
{
    if (isEnabled()) {
        fileRead();
        setDefaultFilename();
        modified_ = false;
    } else if (modified_ && !isEnabled()) {
        modified_ = false;
        fileWrite();
    }
}

void BusLimits::fileRead()
{
    const QString name = BusAnalysisStatusLine::busFileNameOf(data);
    // Cleared first, so a missing or unreadable file leaves both the limits and the title empty.
    descriptor_.clear();
    // A name ending in '*' is a user file in kUserFolder and must pass the name check. Any other
    // name is looked up by suffix in the built-in pseudo-files.
    if (name.endsWith(QLatin1Char('*'))) {
        const QString file = name.left(name.size() - 1);
        if (isAcceptableFileName(file))
            descriptor_.fileRead((kUserFolder + file.toStdString()).c_str(), true);
    } else if (const TBusPseudoFile* row = findBusPseudoFileBySuffix(name.toUtf8().constData())) {
        descriptor_.fileRead(row->name, false);
    }
    scanXmlDescriptor();
    emit fileContentChanged();
    setFlag(ItemHasContents);
    update();
}

void BusLimits::scanXmlDescriptor()
{
    limits_.clear();
    title_.clear();
    if (!descriptor_.valid)
        return;
    XmlFifo path;
    path.initFifo(3, "FILEBUS", "BUS", "TITLE");
    title_ = QString::fromUtf8(XmlDescriptor::xmlToText(descriptor_.getAttributeValue("a", &path)).c_str());
    title_.replace(QLatin1Char('\n'), QLatin1Char('\t'));

    // Each MESURE adds one entry, named or not, so limits_[i] stays aligned with the i-th measure
    // that updateXmlDescriptor walks.
    forEachMeasure(descriptor_, [this](XmlDescriptor& m) {
        // A measure without a name keeps limits of 0, not NaN.
        TMeasurementSpecs spec{childAttribute(m, "NAMEMESURE", "a"), childAttribute(m, "NAMEMESURE", "unit"), 0, 0, 0};
        if (!spec.name.empty()) {
            spec.minimum = limitOf(m, "LIMITEMIN");
            spec.maximum = limitOf(m, "LIMITEMAX");
            spec.warning = limitOf(m, "WARNING");
        }
        limits_.append(spec);
    });
}

int BusLimits::getClickedItem(int x, int y) const
{
    if (x < 0 || y < 0)
        return -1;
    // Two entries share each row. For example, a click in row 1 of the right-hand entry gives
    // entry 1 + 1*2 = 3.
    const int entry = x / kEntryWidth + (y / kRowHeight) * 2;
    const int within = x % kEntryWidth;
    if (entry >= limits_.size() || within < kNameWidth)
        return -1;
    // The column bounds match the paint offsets 130, 190 and 250 within an entry. For example,
    // within = 200 is column 1, and in entry 3 this returns 31. A click on the name returns -1.
    const int column = within < 190 ? 0 : within < 250 ? 1 : 2;
    return entry * 10 + column;
}

double BusLimits::getValue(int index) const
{
    if (index < 0 || index / 10 >= limits_.size())
        return std::numeric_limits<double>::quiet_NaN();
    const TMeasurementSpecs& s = limits_[index / 10];
    // A column digit above 2 has no value and gives NaN, the same as an index that is out of
    // range.
    switch (index % 10) {
    case 0: return s.minimum;
    case 1: return s.maximum;
    case 2: return s.warning;
    default: return std::numeric_limits<double>::quiet_NaN();
    }
}

void BusLimits::setValue(int index, double value)
{
    if (index < 0 || index / 10 >= limits_.size())
        return;
    TMeasurementSpecs& s = limits_[index / 10];
    // Stored as a float, so the value can lose precision. Marking the item modified makes the next
    // disable save it.
    const float v = static_cast<float>(value);
    switch (index % 10) {
    case 0: s.minimum = v; break;
    case 1: s.maximum = v; break;
    case 2: s.warning = v; break;
    default: break;
    }
    update();
    modified_ = true;
}

void BusLimits::updateXmlDescriptor()
{
    int i = 0;
    // Walks the measures in the same order as scanXmlDescriptor, so the i-th measure gets
    // limits_[i]. All three attributes are rewritten, and NaN is written as limitText formats it.
    forEachMeasure(descriptor_, [this, &i](XmlDescriptor& m) {
        if (i < limits_.size()) {
            const TMeasurementSpecs& s = limits_[i];
            const struct {
                const char* tag;
                float value;
            } fields[] = {{"LIMITEMIN", s.minimum}, {"LIMITEMAX", s.maximum}, {"WARNING", s.warning}};
            for (const auto& f : fields) {
                XmlFifo path;
                path.initFifo(2, "MESURE", f.tag);
                m.setAttributeValue("a", limitText(f.value), &path);
            }
        }
        ++i;
    });
}

void BusLimits::fileWrite()
{
    const QString name = filename_ + QStringLiteral(".bus");
    // Outside the user folder, or too long for busFileName with its '*': another file would be
    // written or loaded.
    if (!isStorableFileName(filename_) || name.toUtf8().size() + 1 > kMaxSelectionBytes) {
        showBadName(filename_);
        return;
    }
    // The copy is cut to fit the buffer as UTF-8 and serves as both the file path and the message
    // text.
    copyUtf8Cut(name, s_message, kBufferSize);
    updateXmlDescriptor();
    // On failure only a not-saved message is posted, and the selection stays as it was.
    if (!descriptor_.fileWrite(s_message)) {
        pipe_dial failed{REQ_SCREEN, kScreenMessage, reinterpret_cast<intptr_t>(s_message), kMessageNotSaved, 0.0f,
                         senderValue(MENU_id)};
        o_g_consMessageBox.send(&failed);
        return;
    }
    pipe_dial saved{REQ_SCREEN, kScreenMessage, reinterpret_cast<intptr_t>(s_message), kMessageSaved, 0.0f,
                    senderValue(MENU_id)};
    o_g_consMessageBox.send(&saved);
    // The trailing '*' makes fileRead treat the saved file as a user file the next time it loads.
    copyUtf8Cut(name + QLatin1Char('*'), s_selection, kBufferSize);
    postMenuRequest(param::busFileName, reinterpret_cast<intptr_t>(s_selection), -1);
}

void BusLimits::setDefaultFilename()
{
    // The default name is built from the current date and time.
    filename_ = FileSave::defaultFilename(QDateTime::currentDateTime());
    emit filenameChanged();
}

void BusLimits::paint(QPainter* painter)
{
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::black);
    QFont bold = painter->font();
    bold.setWeight(75);
    QFont normal = bold;
    normal.setWeight(50);
    const QFontMetrics boldMetrics(bold, painter->device());

    // The baseline starts one row down and moves on after each odd index, because each row holds
    // two entries.
    int baseline = kRowHeight;
    for (int i = 0; i < limits_.size(); ++i) {
        const TMeasurementSpecs& s = limits_[i];
        const int origin = (i % 2) * kEntryWidth;
        const QString name = QString::fromUtf8(s.name.c_str());
        const QString unit = QString::fromUtf8(s.unit.c_str());
        painter->setFont(bold);
        // The name is centred in kNameWidth using the bold font's metrics.
        painter->drawText(origin + (kNameWidth - boldMetrics.horizontalAdvance(name)) / 2, baseline, name);
        painter->setFont(normal);
        const auto value = [](float v) { return std::isnan(v) ? QStringLiteral("--- ") : ScopePrintf(2, v); };
        painter->drawText(origin + 130, baseline, value(s.minimum) + unit);
        painter->drawText(origin + 190, baseline, value(s.maximum) + unit);
        // The warning limit is shown with " %" instead of the measurement's unit.
        painter->drawText(origin + 250, baseline, value(s.warning) + QStringLiteral(" %"));
        if (i % 2 == 1)
            baseline += kRowHeight;
    }
}
