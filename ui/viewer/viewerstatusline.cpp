#include "ui/viewer/viewerstatusline.h"

#include "core/filehdr.h"
#include "core/gest_db.h"
#include "core/setupparam.h"
#include "network/user_int.h"
#include "ui/traces/automeaschannel.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int kCursor2Level = 89;
// The recorder time of cursor 1, in seconds from the recording's start.
constexpr unsigned short kCursor1RecorderTime = 0x8030;
constexpr int kDateLength = 19;
// The viewer's main trace: 1250 (minimum, maximum) pairs; a record every 0.2 s.
constexpr double kPairs = 1250.0;
constexpr double kRecordSeconds = 0.2;

} // namespace

ViewerStatusLine::ViewerStatusLine(QQuickItem* parent) : LoggerStatusLine(parent) {}

ViewerStatusLine::~ViewerStatusLine() = default;

void ViewerStatusLine::readStartTime()
{
    TFileHeader header;
    // The name is relative to the current directory, which the file selection and the recall set.
    if (fileText_.isEmpty() || ReadFileHeader(QFile::encodeName(fileText_).toStdString(), header) != 0)
        return;
    const QDateTime start = QDateTime::fromString(QString::fromLatin1(header.dateText, kDateLength),
                                                  QStringLiteral("yyyy-MM-dd_hh-mm-ss"));
    if (!start.isValid())
        return;
    const qint64 seconds = start.toSecsSinceEpoch();
    if (seconds < 0 || seconds > std::numeric_limits<uint32_t>::max())
        return;
    startTime_ = static_cast<uint32_t>(seconds);
}

void ViewerStatusLine::showWindowSpan()
{
    // As the viewer's trace takes its window: 1250 pairs of g = 2 x zoomWidth records each, or,
    // below one record a pair, zoomWidth x 2500 records spread over the pairs.
    const double twice = std::trunc(2.0 * static_cast<double>(data.zoomWidth));
    double records = 0.0;
    if (twice >= 1.0 && twice < 65536.0)
        records = kPairs * twice;
    else if (std::isfinite(data.zoomWidth) && data.zoomWidth > 0.0f)
        records = std::max(1.0, std::round(static_cast<double>(data.zoomWidth) * 2.0 * kPairs));
    if (records <= 0.0 || rangeTexts_.isEmpty())
        return;
    const double seconds = records * kRecordSeconds;
    const QString number = seconds == std::trunc(seconds) ? QString::number(seconds, 'f', 0)
                                                          : QString::number(seconds, 'f', 1);
    rangeTexts_[0] = QChar(0x2190) + QStringLiteral(" %1 s ").arg(number) + QChar(0x2192) + QLatin1Char(' ');
}

void ViewerStatusLine::screenMajSlot(int parameter)
{
    if (parameter == 0 || parameter == param::channelFlags || parameter == param::spareWord29) {
        fileText_ = loggerFileNameText();
        readStartTime();
    }
    if (parameter == 0 || parameter == param::spareWord29 || parameter == param::zoomWidth
        || parameter == param::zoomState)
        showWindowSpan();
    showSettingOrCursors(parameter);
    update();
    setPelanodeLoggerStatus(fileText_);
}

void ViewerStatusLine::fillCursorLists()
{
    if ((data.cursorState & 1) == 0) {
        misc1_.clear();
        misc2_.clear();
        return;
    }
    float value = 0.0f;
    AutoMeasChannel::getMeasurement(static_cast<unsigned short>(data.measRefChannel), kCursor1RecorderTime, nullptr,
                                    &value);
    // Whole seconds, truncated; a value no cursor position can give adds nothing.
    const double offset = std::isfinite(value) && std::fabs(value) < 4.0e9f ? std::trunc(double(value)) : 0.0;
    const QDateTime at = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(startTime_) + static_cast<qint64>(offset));
    misc1_ = QStringList{QStringLiteral("T1:"), at.toString(QStringLiteral("yyyy-MM-dd:hh-mm-ss"))};
    getSetupParam(&data, kCursor2Level, &misc2_);
}

void ViewerStatusLine::displayCursorValueSlot()
{
    fillCursorLists();
    update();
    setPelanodeMisc(misc1_, misc2_);
}

void ViewerStatusLine::fugitiveDisplayEndSlot()
{
    fillCursorLists();
    update();
}
