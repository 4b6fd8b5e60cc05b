/*
 * Reads the bus-analysis HTML report into a header, table rows and hints for the QML panel, and
 * copies that report into the user's bus folder on request. Each time the item becomes enabled,
 * fileRead parses the report through readReport. readReport decodes every text with
 * decodeReportText and builds each table row with cellTexts. A fresh default file name is then
 * proposed, and dataChanged tells the panel to read the data again. fileWrite checks the name,
 * copies the report bytes through an atomic file and posts a screen-message request that points to
 * s_message.
 */
#include "ui/bus/busresults.h"

#include "board/board.h"
#include "core/requests.h"
#include "core/fileio.h"
#include "core/sysserv.h"
#include "core/xmlutilities.h"
#include "ui/frame/filesave.h"
#include "ui/frame/homeview.h"

#include <QDateTime>
#include <QFile>

#include <cstring>
#include <strings.h>
#include <sys/stat.h>

namespace {

// Size of s_message, terminator included; fileWrite hands it to copyUtf8Cut, so a name keeps at
// most 99 bytes.
constexpr int kBufferSize = 100;
constexpr int32_t kScreenMessage = 2;
// The controller shows the message after the post.
char s_message[kBufferSize];

const QString kNone = QStringLiteral("---");

// Empty text shows as "---", so the panel never gets a blank cell.
QString orNone(const QString& text) { return text.isEmpty() ? kNone : text; }

// "&#N;" at text[at]: the code point, or 0 when it is not a usable reference; *end past the ';'.
uint32_t numericReference(const std::string& text, size_t at, size_t* end)
{
    // Starts past "&#": for "&#956;" at 0 the digits give 956, text[5] is ';', *end becomes 6 and
    // 956 is returned.
    size_t i = at + 2;
    uint32_t value = 0;
    size_t digits = 0;
    // Hex forms such as "&#x41;" have no digits here and give 0.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // Seven digits at most keep value far below uint32 overflow.
        if (++digits > 7)
            return 0;
        value = value * 10 + static_cast<uint32_t>(text[i] - '0');
        ++i;
    }
    if (digits == 0 || i >= text.size() || text[i] != ';')
        return 0;
    // Zero, values beyond Unicode and surrogate halves give 0, so the caller leaves the '&' as
    // plain text.
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *end = i + 1;
    return value;
}

// A full row has six strings: name, minimum, maximum, value, the value's colour class (default
// "green") and error. Non-TD children are skipped, and a null child ends the row.
QStringList cellTexts(XmlDescriptor& row)
{
    QStringList cells;
    QString colour = QStringLiteral("green");
    int n = 0;
    for (XmlDescriptor* cell : row.children) {
        if (!cell)
            break;
        if (strcasecmp(cell->tag, "TD") != 0)
            continue;
        // Name, minimum, maximum, value and error: a sixth cell has no column.
        if (n == 5)
            break;
        QString text = BusResults::decodeReportText(cell->text);
        // Unit prefix in the three numeric cells: "12 us" becomes "12 μs".
        if (n >= 1 && n <= 3)
            text.replace(QStringLiteral(" u"), QStringLiteral(" \u03BC"));
        if (n == 3) {
            const std::string cls = cell->getAttributeValue("class");
            if (!cls.empty())
                colour = BusResults::decodeReportText(cls);
        }
        cells << orNone(text);
        // The colour goes right after the value, at index 4; a row with fewer than four cells gets
        // no colour.
        if (n == 3)
            cells << colour;
        ++n;
    }
    return cells;
}

} // namespace

BusResults::BusResults(QQuickItem* parent) : QQuickItem(parent)
{
    // The report is loaded again each time the panel enables this item.
    connect(this, &QQuickItem::enabledChanged, this, &BusResults::enabledChangedSlot);
}

BusResults::~BusResults()
{
    disconnect(this, &QQuickItem::enabledChanged, this, &BusResults::enabledChangedSlot);
}

const char* BusResults::messageBuffer() { return s_message; }

void BusResults::enabledChangedSlot()
{
    // Disabling keeps the last data shown.
    if (!isEnabled())
        return;
    fileRead();
    setDefaultFilename();
    emit dataChanged();
}

QStringList BusResults::getBusAnalysisResult(int i) const
{
    // An out-of-range index gives an empty list.
    if (i < 0 || i >= rows_.size())
        return QStringList();
    return rows_[i];
}

// Bytes between references are copied as UTF-8 runs; only the four named entities and valid
// numeric references are replaced, and any other '&' stays. For example, "a&lt;b&#956;" gives
// "a<bμ".
QString BusResults::decodeReportText(const std::string& text)
{
    static const struct {
        const char* entity;
        char16_t c;
    } kNamed[] = {{"&amp;", u'&'}, {"&lt;", u'<'}, {"&gt;", u'>'}, {"&quot;", u'"'}};
    QString out;
    size_t start = 0;  // of the bytes not yet taken
    size_t i = 0;
    // Converts the pending bytes from start up to upTo.
    const auto flush = [&](size_t upTo) {
        out += QString::fromUtf8(text.data() + start, static_cast<int>(upTo - start));
    };
    while (i < text.size()) {
        if (text[i] != '&') {
            ++i;
            continue;
        }
        size_t end = 0;
        QString decoded;
        if (i + 1 < text.size() && text[i + 1] == '#') {
            const uint32_t c = numericReference(text, i, &end);
            if (c)
                decoded = QString::fromUcs4(&c, 1);
        } else {
            for (const auto& e : kNamed) {
                if (text.compare(i, std::strlen(e.entity), e.entity) == 0) {
                    decoded = QChar(e.c);
                    end = i + std::strlen(e.entity);
                    break;
                }
            }
        }
        if (decoded.isEmpty()) {
            ++i;
            continue;
        }
        flush(i);
        out += decoded;
        // Both the scan and the pending run resume past the reference.
        i = start = end;
    }
    flush(text.size());
    return out;
}

// The header holds four entries in order: H1 text, H3 text, the H2 text as quality (default "0%")
// and the H2 class as colour (default "white").
BusResults::Report BusResults::readReport(XmlDescriptor& tree)
{
    Report report;
    XmlFifo path;
    path.initFifo(3, "HTML", "BODY", "H1");
    report.header << orNone(decodeReportText(tree.getText(&path)));
    path.initFifo(3, "HTML", "BODY", "H3");
    report.header << orNone(decodeReportText(tree.getText(&path)));
    path.initFifo(3, "HTML", "BODY", "H2");
    const QString quality = decodeReportText(tree.getText(&path));
    report.header << (quality.isEmpty() ? QStringLiteral("0%") : quality);
    path.initFifo(3, "HTML", "BODY", "H2");
    const QString colour = decodeReportText(tree.getAttributeValue("class", &path));
    report.header << (colour.isEmpty() ? QStringLiteral("white") : colour);

    path.initFifo(4, "HTML", "BODY", "TABLE", "TBODY");
    if (XmlDescriptor* body = tree.getTag(&path)) {
        for (XmlDescriptor* row : body->children) {
            if (!row)
                break;
            if (strcasecmp(row->tag, "TR") != 0)
                continue;
            // A row without cells would end the panel's table early.
            const QStringList cells = cellTexts(*row);
            if (!cells.isEmpty())
                report.rows << cells;
        }
    }

    path.initFifo(3, "HTML", "BODY", "UL");
    // Each LI of the list becomes one hint.
    if (XmlDescriptor* list = tree.getTag(&path)) {
        for (XmlDescriptor* item : list->children) {
            if (!item)
                break;
            if (strcasecmp(item->tag, "LI") == 0)
                report.hints << orNone(decodeReportText(item->text));
        }
    }
    return report;
}

void BusResults::fileRead()
{
    header_.clear();
    rows_.clear();
    XmlDescriptor tree(kReportPath, true);
    // An unreadable report gives a placeholder header in readReport's order, with a "yellow"
    // colour, and no rows.
    if (!tree.valid) {
        header_ = QStringList{kNone, kNone, QStringLiteral("0%"), QStringLiteral("yellow")};
    } else {
        Report report = readReport(tree);
        header_ = report.header;
        rows_ = report.rows;
        hints_ = report.hints;
    }
    // Marks the item as drawing content and schedules a repaint with the new data.
    setFlag(ItemHasContents);
    update();
}

void BusResults::setDefaultFilename()
{
    filename_ = FileSave::defaultFilename(QDateTime::currentDateTime());
}

void BusResults::fileWrite()
{
    if (!isStorableFileName(filename_)) {
        // Outside the bus folder the copy could replace any file.
        if (po_g_homeView)
            emit po_g_homeView->screenMessageSignal(kMessageBadName, filename_);
        return;
    }
    // Never through a link out of the user's folders.
    const std::string folder = userKindFolder("bus");
    // An empty host path skips the copy, so the message reports the file as not saved.
    const std::string host = userFolderToWrite(folder).empty()
        ? std::string()
        : userFileToWrite(folder + "/" + QFile::encodeName(filename_ + QStringLiteral(".htm")).toStdString());
    // Written through the folder held beneath the user's folder, never over an existing report.
    bool copied = false;
    QFile report(QString::fromStdString(boardPath(kReportPath)));
    if (!host.empty() && report.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = report.readAll();
        TAtomicFile file(host, true, 0644);
        // True only if the file opened, every byte was written and the commit succeeded.
        copied = file.fd() >= 0 && writeAll(file.fd(), bytes.constData(), static_cast<size_t>(bytes.size()))
            && file.commit();
    }

    // The name is cut at a character boundary to fit s_message for the controller.
    copyUtf8Cut(filename_, s_message, kBufferSize);
    pipe_dial request{REQ_SCREEN, kScreenMessage, reinterpret_cast<intptr_t>(s_message),
                      copied ? kMessageSaved : kMessageNotSaved, 0.0f, senderValue(MENU_id)};
    o_g_consMessageBox.send(&request);
}
