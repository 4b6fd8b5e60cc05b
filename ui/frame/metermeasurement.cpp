/*
 * Turns one meter channel's measurement record into value, range, coupling and statistics texts.
 * setIdentifier binds the channel to its acquisition and record and connects the root window's
 * refresh and update notices. screenMajSlot picks the measurement identifier and icon from
 * data.meterFunction and the coupling, then reloads the scale, offset and range through
 * setTuningRange and the coupling through setTuningCoupling. screenRefreshSlot copies the record
 * under o_g_autoMeasMutex, reads the value through meterValue, smooths it, tracks the minimum and
 * maximum, and builds the auxiliary texts. Status 0 is a reading, 1 an overload, and 2 no value.
 */
#include "ui/frame/metermeasurement.h"

#include "acquisition/TAcquisition.h"
#include "acquisition/TFonction.h"
#include "acquisition/measkernel.h"
#include "acquisition/metervalue.h"
#include "board/lock.h"
#include "core/gest_db.h"
#include "core/scale.h"
#include "core/scopeprintf.h"
#include "ui/frame/homeview.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace {

// The code that overloadSideOf treats as the zero line when it compares the record's minCode and
// maxCode.
constexpr double kCentreCode = 524256.0;
// Below half range / 2000 a value reads 0.
constexpr double kZeroFraction = 2000.0;
// Changes within 1 % of the half range are smoothed.
constexpr double kSmoothingFraction = 0.01;

// Indexed by the meter coupling code 0 to 11. A null entry, or a code outside that range, gives an
// empty text.
const char* const kCouplingTexts[12] = {
    QT_TRANSLATE_NOOP("MeterMeasurement", "AC"),
    QT_TRANSLATE_NOOP("MeterMeasurement", "DC"),
    QT_TRANSLATE_NOOP("MeterMeasurement", "AC+DC"),
    nullptr,
    QT_TRANSLATE_NOOP("MeterMeasurement", "AC <5 kHz"),
    nullptr,
    QT_TRANSLATE_NOOP("MeterMeasurement", "AC+DC <5 kHz"),
    nullptr,
    QT_TRANSLATE_NOOP("MeterMeasurement", "AC <625 Hz"),
    nullptr,
    QT_TRANSLATE_NOOP("MeterMeasurement", "AC+DC <625 Hz"),
    nullptr,
};

// The side of an overload of a quantity with a sign: the side where the samples went further
// from the zero line (a code not found counts as no excursion on its side).
int overloadSideOf(uint16_t id, const mesures* record)
{
    // Only DC and diode readings are signed; every other quantity overloads on the positive side.
    const bool signedQuantity = id == MeterMeasurement::MEAS_METER_DC || id == MeterMeasurement::MEAS_METER_DIODE;
    if (!signedQuantity || !record)
        return 1;
    // For example, with maxCode 100 above the centre and minCode 300 below it, below > above and
    // the side is -1.
    const double above = double(record->maxCode) - kCentreCode;
    const double below = kCentreCode - double(record->minCode);
    return below > above ? -1 : 1;
}

} // namespace

MeterMeasurement::MeterMeasurement(QObject* parent)
    : QObject(parent)
    , valueText_(QStringLiteral("---.-"))
    , frequencyText_(QStringLiteral("--.-"))
    , minText_(QStringLiteral("min: -.---"))
    , maxText_(QStringLiteral("max: -.---"))
    , relativeText_(QStringLiteral("-"))
{
}

MeterMeasurement::~MeterMeasurement()
{
    // Every connection from the root window to this object is removed.
    if (po_g_homeView)
        disconnect(po_g_homeView, nullptr, this, nullptr);
}

mesures* MeterMeasurement::recordOf(int index)
{
    mesures* table = setupLinks().measResultsPtr;
    // The index is not checked here; setIdentifier calls this only for 0 to 9.
    return table ? table + index : nullptr;
}

void MeterMeasurement::setIdentifier(int channel)
{
    channel_ = channel;
    const TSetupLinks& links = setupLinks();
    switch (channel) {
    // Channels 1 to 3 take acqCh2 to acqCh4, and every other value, 0 included, takes acqCh1.
    case 1: acquisition_ = links.acqCh2; break;
    case 2: acquisition_ = links.acqCh3; break;
    case 3: acquisition_ = links.acqCh4; break;
    default: acquisition_ = links.acqCh1; break;
    }
    // Records 0-3 are the channels', 8 and 9 the power products'.
    record_ = channel >= 0 && channel < 10 ? recordOf(channel) : nullptr;
    if (po_g_homeView) {
        // UniqueConnection lets setIdentifier run again without doubling the notices.
        connect(po_g_homeView, &HomeView::screenRefreshSignal, this, &MeterMeasurement::screenRefreshSlot,
                Qt::UniqueConnection);
        connect(po_g_homeView, &HomeView::screenMajSignal, this, &MeterMeasurement::screenMajSlot,
                Qt::UniqueConnection);
    }
    // Sets the identifier, the range and the coupling for the new channel at once.
    screenMajSlot(0);
}

QString MeterMeasurement::title() const
{
    // Channel 0 gives "CH1"; MeterChannel reads the channel number from the last character of this
    // title.
    return tr("CH") + QString::number(channel_ + 1);
}

QString MeterMeasurement::getUnit() const
{
    if (!acquisition_)
        return QString();
    return GetVerticalUnit(acquisition_, acquisition_->meterScale, true);
}

int MeterMeasurement::numericValue(float* out) const
{
    // out may be null; the status is returned either way.
    if (out)
        *out = numericValue_;
    return status_;
}

void MeterMeasurement::setNumericValue(float v)
{
    // NaN is treated as no value (status 2). Infinity is an overload (status 1), on the side given
    // by its sign.
    if (std::isnan(v)) {
        status_ = 2;
        numericValue_ = 0.0f;
        valueText_ = QStringLiteral("---.-");
        return;
    }
    if (std::isinf(v)) {
        status_ = 1;
        overloadSide_ = v < 0.0f ? -1 : 1;
        numericValue_ = 0.0f;
        valueText_ = QStringLiteral("- OL -");
        return;
    }
    status_ = 0;
    numericValue_ = v;
    // For example, with a half range of 10, any value under 0.005 in magnitude reads 0.
    if (std::fabs(double(v)) < halfRange_ / kZeroFraction)
        numericValue_ = 0.0f;
    valueText_ = ScopePrintfRange(halfRange_, numericValue_) + getUnit();
}

QString MeterMeasurement::couplingText(int code)
{
    if (code < 0 || code > 11 || !kCouplingTexts[code])
        return QString();
    return QCoreApplication::translate("MeterMeasurement", kCouplingTexts[code]);
}

int MeterMeasurement::getMeasurementValue(uint16_t id, const mesures* record, float* out) const
{
    return valueOf(id, record, scale_, offset_, out);
}

int MeterMeasurement::valueOf(uint16_t id, const mesures* record, double scale, double offset, float* out)
{
    return meterValue(id, record, scale, offset, out);
}

void MeterMeasurement::setTuningRange()
{
    if (acquisition_) {
        const TScale kind = acquisition_->meterScale;
        // The range is read from the acquisition as a short.
        scale_ = GetVerticalScale(acquisition_, kind, static_cast<short>(acquisition_->meterRange));
        offset_ = GetVerticalOffset(acquisition_, kind);
        acquisition_->GetMMRange(&halfRange_, &rangeTop_, &rangeFlag_);
        // The half range drives the zero threshold, the smoothing window and the formatting of the
        // value.
        halfRange_ /= 2.0;
        rangeText_ = ScopePrintf(3, halfRange_) + getUnit();
        return;
    }
    // Without an acquisition only channels 8 and 9 take a scale from a power function; offset_ and
    // halfRange_ keep their values.
    TFonction* function = channel_ == 8 ? setupLinks().powerFunctionA
                          : channel_ == 9 ? setupLinks().powerFunctionB
                                          : nullptr;
    if (function) {
        // The scale goes through a float because GetVerticalScale writes to a float.
        float s = static_cast<float>(scale_);
        function->GetVerticalScale(&s, nullptr, SCALE_METER);
        scale_ = s;
    }
}

void MeterMeasurement::setTuningCoupling(uint16_t function)
{
    if (!acquisition_)
        return;
    // Functions 1 to 4 (resistance, continuity, capacitance and diode in screenMajSlot) show no
    // coupling.
    if (function >= 1 && function <= 4)
        couplingText_.clear();
    else
        couplingText_ = couplingText(acquisition_->meterCoupling);
}

void MeterMeasurement::resetStatistics()
{
    // FLT_MAX and -FLT_MAX mean that no reading has been taken yet, and setAuxiliaryTexts prints
    // them as dashes. The relative reference becomes the current value, so the relative text
    // starts at 0.
    minimum_ = FLT_MAX;
    maximum_ = -FLT_MAX;
    relativeReference_ = numericValue_;
}

void MeterMeasurement::screenMajSlot(int parameter)
{
    // This text stays until the next refresh replaces it; capacitance shows "-run-" instead.
    valueText_ = QStringLiteral("-----");
    identifier_ = kNoIdentifier;
    int function = data.meterFunction;
    // Function 16 measures AC on every channel and leaves iconName_ as it was.
    if (function == 16) {
        identifier_ = MEAS_METER_AC;
    } else {
        if (channel_ != 0) {
            iconName_.clear();
            // The other channels measure voltage beside the first channel's own functions.
            if ((function & 8) == 0)
                function = 0;
        } else {
            switch (function) {
            case 1:
                identifier_ = MEAS_METER_RESISTANCE;
                iconName_ = QStringLiteral("ch1_ohm.png");
                break;
            case 2:
                identifier_ = MEAS_METER_RESISTANCE;
                iconName_ = QStringLiteral("ch1_continuity.png");
                break;
            case 3:
                identifier_ = MEAS_METER_CAPACITANCE;
                iconName_ = QStringLiteral("ch1_capa.png");
                valueText_ = QStringLiteral("-run-");
                break;
            case 4:
                identifier_ = MEAS_METER_DIODE;
                iconName_ = QStringLiteral("ch1_diode.png");
                break;
            default:
                iconName_.clear();
                break;
            }
        }
        if (acquisition_) {
            acquisition_->SetMesureParametres();
            if (identifier_ == kNoIdentifier) {
                // Couplings 0, 4 and 8 give AC, 1, 5 and 9 give DC, and every other code gives
                // AC+DC.
                switch (acquisition_->meterCoupling) {
                case 0: case 4: case 8: identifier_ = MEAS_METER_AC; break;
                case 1: case 5: case 9: identifier_ = MEAS_METER_DC; break;
                default: identifier_ = MEAS_METER_ACDC; break;
                }
            }
        }
    }
    setTuningRange();
    setTuningCoupling(static_cast<uint16_t>(function));

    // The coupling parameters are taken to be three apart, so channel 2 resets on meterCouplingCh1
    // + 6. Statistics are reset only on a change of function, auxiliary measurement or this
    // channel's own coupling.
    const bool ownCoupling = channel_ >= 0 && channel_ <= 3 && parameter == param::meterCouplingCh1 + 3 * channel_;
    if (parameter == param::meterAuxMeas || parameter == param::meterFunction || ownCoupling)
        resetStatistics();
}

void MeterMeasurement::screenRefreshSlot()
{
    const QString unit = getUnit();

    // A copy under the lock: the meter cycle rewrites the record while we read it otherwise.
    mesures copy{};
    // Without a record a null pointer is passed on to meterValue.
    const mesures* record = nullptr;
    if (record_) {
        {
            TMutexLock lock(o_g_autoMeasMutex);
            copy = *record_;
        }
        record = &copy;
    }

    float v = 0.0f;
    const int status = getMeasurementValue(identifier_, record, &v);
    float f = 0.0f;
    int frequencyStatus = 1;
    // Only voltage readings ask for a frequency. For all others frequencyStatus stays 1, and no
    // frequency or relative-on-frequency text appears.
    if (identifier_ == MEAS_METER_DC || identifier_ == MEAS_METER_AC || identifier_ == MEAS_METER_ACDC)
        frequencyStatus = getMeasurementValue(MEAS_METER_FREQUENCY, record, &f);

    // A reading is mixed with the reading before it only: after no reading (no data, an
    // overload) the stored value is no value of the input.
    if (status == 0 && status_ == 0 && halfRange_ != 0.0
        && std::fabs((double(v) - numericValue_) / halfRange_) < kSmoothingFraction)
        v = (v + 3.0f * numericValue_) / 4.0f;
    // For example, with a half range of 10, a previous 5.00 and a new 5.08, the change is 0.008 of
    // the range, so the result is (5.08 + 15.00) / 4 = 5.02. A jump of 0.2 is 0.02 of the range,
    // and the new value is taken as it is.
    numericValue_ = v;
    if (std::fabs(double(v)) < halfRange_ / kZeroFraction)
        numericValue_ = 0.0f;

    // Any status other than 0 or 1 keeps the previous value text and leaves the statistics
    // untouched.
    switch (status) {
    case 0:
        minimum_ = std::min(minimum_, numericValue_);
        maximum_ = std::max(maximum_, numericValue_);
        valueText_ = ScopePrintfRange(halfRange_, numericValue_) + unit;
        break;
    case 1:
        valueText_ = QStringLiteral("- OL -");
        overloadSide_ = overloadSideOf(identifier_, record);
        // Under auto-range an overload only sends the range on: no reading of the input, so the
        // statistics keep the readings they have. On a held range it is the input's maximum.
        if (!rangeFlag_)
            maximum_ = FLT_MAX;
        break;
    default:
        break;
    }

    // An overloaded maximum (FLT_MAX) is shown as "- OL -", and the relative text does not wait
    // for a frequency.
    setAuxiliaryTexts(status, frequencyStatus, f, unit, true, false);
    // The statistics and texts above must be built before status_ is stored, because the smoothing
    // test on the next refresh reads this status.
    status_ = status;
    frequencyStatus_ = frequencyStatus;
}

void MeterMeasurement::setAuxiliaryTexts(int status, int frequencyStatus, float frequency, const QString& unit,
                                         bool overloadMaximum, bool relativeNeedsFrequency)
{
    const QString none = QStringLiteral("-----");
    frequencyText_ = none;
    minText_ = none;
    maxText_ = none;
    relativeText_ = none;
    // An out-of-range frequency leaves every other auxiliary text as dashes.
    if (frequencyStatus == 0 && frequency > kMaxFrequency) {
        frequencyText_ = QStringLiteral("F= -OL-  Hz");
        return;
    }

    QString text;
    // Exactly -1e8 reads as an overload, and the FLT_MAX sentinel from resetStatistics reads as
    // dashes.
    if (minimum_ == -1e8f)
        text = tr("Overload");
    else if (minimum_ == FLT_MAX)
        text = none;
    else
        text = ScopePrintf(3, minimum_) + unit;
    minText_ = tr("min: ") + text;

    if (maximum_ == 1e8f)
        text = tr("Overload");
    else if (maximum_ == -FLT_MAX)
        text = none;
    else if (overloadMaximum && maximum_ == FLT_MAX)
        text = QStringLiteral("- OL -");
    else
        text = ScopePrintf(3, maximum_) + unit;
    maxText_ = tr("max: ") + text;

    // The minimum and maximum are still shown for an overload, but the relative and frequency
    // texts appear only for a valid reading.
    if (status != 0)
        return;
    if (!relativeNeedsFrequency || frequencyStatus == 0)
        relativeText_ = tr("Rel: ") + ScopePrintf(3, double(numericValue_) - relativeReference_) + unit;
    if (frequencyStatus == 0)
        frequencyText_ = tr("Freq: ") + ScopePrintf(3, frequency) + QStringLiteral("Hz");
}
