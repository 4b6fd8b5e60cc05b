// FORMat and TRACe handlers: the data format of arrays, the DIF wrapping, the sample window and
// the transfer of one trace. The settings live in the status store; nothing here posts a
// request.
#include "scpi/fct.h"

#include "acquisition/TAcquisition.h"
#include "acquisition/acqctrl.h"
#include "core/gest_db.h"
#include "core/instrumentmode.h"
#include "core/scale.h"
#include "core/setup.h"
#include "scpi/blockdata.h"
#include "scpi/handler.h"
#include "scpi/io.h"
#include "scpi/measure.h"
#include "scpi/memdat.h"
#include "scpi/params.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the trace words are sent as they lie in memory: four little-endian bytes each"
#endif

namespace {

constexpr uint32_t kRecordWords = TAcquisition::kSampleCount;
constexpr uint32_t kImageWords = TAcquisition::kLoggerWords;
constexpr uint8_t kFormatInteger = 3;
// The sample scale of a record: 262080 codes a screen height, 524256 its centre.
constexpr int32_t kScreenCodes = 262080;
constexpr int32_t kDifSize = 262081;
constexpr int32_t kDifOffsetBase = 393216;
// Display codes of the spectrum: the screen's top and centre.
constexpr int32_t kScreenTop = 393216;
constexpr int32_t kScreenCentre = 524256;

// The private copy a trace is sent from, after the acquisition runs again. An INTeger reply is
// built around it, with room for the block header before and the trailer after, so that it
// leaves as one reply instead of three writes.
constexpr uint32_t kHeadWords = (kBlockHeaderMax + 3) / 4;
constexpr uint32_t kTailWords = 2;
uint32_t replyWords[kHeadWords + kRecordWords + kTailWords];
uint32_t* const bufferSignal = replyWords + kHeadWords;

// Header, samples (at bufferSignal) and trailer of an INTeger block as one reply: the bytes
// that entete_INT and putParameterValue would send. Returns the bytes of samples, -1 on failure.
long putIntegerBlock(long bytes, const char* trailer)
{
    char header[kBlockHeaderMax];
    const int h = blockHeader(bytes, header);
    if (h < 0)
        return -1;  // never for a record: it is far shorter than a header can announce
    const size_t t = std::strlen(trailer);
    auto* const samples = reinterpret_cast<char*>(bufferSignal);
    std::memcpy(samples - h, header, static_cast<size_t>(h));
    std::memcpy(samples + bytes, trailer, t);
    return PutMessage(samples - h, static_cast<int32_t>(h + bytes + static_cast<long>(t))) < 0 ? -1 : bytes;
}

int start(indic* ind, int16_t* requestCount)
{
    return handlerStart(ind, requestCount, static_cast<short>(ind->count - 1));
}

int write(const char* text)
{
    return PutMessage(text, static_cast<int32_t>(std::strlen(text)));
}

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Copies the words sent (count of them, step apart) into bufferSignal with the acquisition held
// between two cycles; its writers are parked, so the copy takes no lock. Only those words: the
// hold is no longer than the window needs and nothing is compacted after it.
void copyHeld(const uint32_t* source, uint32_t count, uint32_t step)
{
    TMeasureHold& hold = measureHold();
    hold.suspend();
    const int64_t heldAt = hold.observer ? nowNs() : 0;
    if (step == 1) {
        std::memcpy(bufferSignal, source, count * sizeof(uint32_t));
    } else {
        for (uint32_t k = 0; k < count; ++k)
            bufferSignal[k] = source[static_cast<size_t>(k) * step];
    }
    hold.resume();
    if (hold.observer)
        hold.observer(nowNs() - heldAt);
}

// The DIF header of a trace: its time and voltage scales. On the spectrum display the display
// points are the spectrum's, a frequency scale, while a record stays a time record.
int writeDifHeader(TAcquisition* trace, int channel, uint32_t step, uint32_t count, bool displayPoints)
{
    const auto timeBase = static_cast<unsigned short>(data.userTimeBase);
    const bool spectrum = data.traceFormat == 1;
    // The scope's display points each stand for several points of the record (40 unzoomed): on
    // the spectrum the bins of the zoom, in time the record points of the zoom.
    const bool scopePoints = displayPoints && mode::inScopeFamily(data.instrumentMode);
    double xScale = spectrum && !displayPoints ? static_cast<double>(GetHorizontalScaleT(timeBase))
                                               : static_cast<double>(GetHorizontalScale(timeBase));
    if (scopePoints)
        xScale = spectrum ? GetHorizontalScaleF(timeBase) * static_cast<double>(data.fftZoomWidth)
                          : static_cast<double>(GetHorizontalScaleT(timeBase)) * displayPointWidth(data);
    char text[256];
    std::snprintf(text, sizeof text, "(DIF (VER 1999.1) DIM=X (TYPE IMPL SCAL %e SIZE %i UNITs \"%s\") ",
                  xScale * step, static_cast<int>(count), spectrum && displayPoints ? "Hz" : "S");
    if (write(text) < 0)
        return -1;
    const int16_t sensitivities[4] = {data.sensitivityCh1, data.sensitivityCh2, data.sensitivityCh3,
                                      data.sensitivityCh4};
    if (spectrum && displayPoints) {
        // The spectrum's points in the scale and unit of the FFT screen. Its codes run down the
        // screen: with the vertical position at 0 the top is 0 dBV on the logarithmic scale (the
        // centre -40 dB) and the centre is 0 V on the linear one.
        const bool logarithmic = data.fftVerticalScale == 1;
        const TScale kind = logarithmic ? SCALE_FFT_DB : SCALE_FFT;
        const double scale = GetVerticalScale(trace, kind, sensitivities[channel]);
        const int16_t positions[4] = {data.fftOffsetCh1, data.fftOffsetCh2, data.fftOffsetCh3, data.fftOffsetCh4};
        const int32_t shift = static_cast<int32_t>(positions[channel]) * kScreenCodes / 1000;
        const int32_t zero = (logarithmic ? kScreenTop : kScreenCentre) - shift;
        const QByteArray unit = GetVerticalUnit(trace, kind, false).toUtf8();
        std::snprintf(text, sizeof text, "DIM=Y (TYPE EXPL SCAL %e SIZE %d OFFS %e UNIT \"%s\") DATA (CURV (", -scale,
                      kDifSize, scale * static_cast<double>(zero), unit.constData());
        return write(text);
    }
    const int16_t offsets[4] = {data.offsetCh1, data.offsetCh2, data.offsetCh3, data.offsetCh4};
    const double scale = GetVerticalScale(trace, SCALE_SCOPE, sensitivities[channel]);
    // Integer division truncating toward zero, as C++ does.
    const int64_t codes = -((static_cast<int64_t>(offsets[channel]) + 500) * kScreenCodes / 1000) - kDifOffsetBase;
    if (scopePoints) {
        // A display point's code is its sample's code inverted (it runs down the screen).
        std::snprintf(text, sizeof text, "DIM=Y (TYPE EXPL SCAL %e SIZE %d OFFS %e UNIT \"V\") DATA (CURV (", -scale,
                      kDifSize, scale * static_cast<double>(kSampleCodeMask + codes));
        return write(text);
    }
    std::snprintf(text, sizeof text, "DIM=Y (TYPE EXPL SCAL %e SIZE %d OFFS %e UNIT \"V\") DATA (CURV (", scale,
                  kDifSize, scale * static_cast<double>(codes));
    return write(text);
}

} // namespace

// FORMat[:DATA] ASCii | HEXadecimal | BINary | INTeger.
int Form(indic* ind, char* area, pipe_dial*, int16_t* requestCount)
{
    if (int r = start(ind, requestCount))
        return r;
    if (ind->query) {
        char word[16];
        search_mnemo(word, 'P', memform(2, 0));
        return write(word) < 0 ? kErrCommunication : 0;
    }
    if (ind->paramCount < 1)
        return kErrMissingParameter;
    memform(1, static_cast<unsigned char>(paramIndex(area, 0)));
    return 0;
}

// FORMat:DINTerchange bool: wrap a trace in the DIF header and trailer.
int FormDint(indic* ind, char* area, pipe_dial*, int16_t* requestCount)
{
    if (int r = start(ind, requestCount))
        return r;
    if (ind->query)
        return replyText(memdint(2, 0) != 0 ? "1" : "0") < 0 ? kErrCommunication : 0;
    if (ind->paramCount < 1)
        return kErrMissingParameter;
    memdint(1, paramBool(area, 0) != 0 ? 1 : 0);
    return 0;
}

// TRACe:CATalog?: the live channels that can be read, of those the model has.
int TracCat(indic* ind, char*, pipe_dial*, int16_t* requestCount)
{
    if (int r = start(ind, requestCount))
        return r;
    std::string list;
    const unsigned listed = data.channelFlags & installedChannels();
    for (int channel = 0; channel < 4; ++channel)
        if ((listed & (1u << channel)) != 0)
            list += (list.empty() ? "INT" : ",INT") + std::to_string(channel + 1);
    return replyText(list.c_str()) < 0 ? kErrCommunication : 0;
}

// TRACe:LIMit first,last,step: the window of the record that TRACe? sends.
int TracLim(indic* ind, char* area, pipe_dial*, int16_t* requestCount)
{
    if (int r = start(ind, requestCount))
        return r;
    if (ind->query)
        return replyFormat("%u,%u,%u\n\r", memabsc1(2, 0), memabsc2(2, 0), mempas(2, 0)) < 0 ? kErrCommunication : 0;
    if (ind->paramCount < 3)
        return kErrMissingParameter;
    const int64_t first = paramInt(area, 0);
    const int64_t last = paramInt(area, 1);
    const int64_t step = paramInt(area, 2);
    // A step below 1 would divide by zero or count backwards in TRACe?.
    if (first < 0 || last < first || last >= kRecordWords || step < 1 || last - first < step)
        return kErrDataOutOfRange;
    memabsc1(1, static_cast<uint32_t>(first));
    memabsc2(1, static_cast<uint32_t>(last));
    mempas(1, static_cast<uint32_t>(step));
    return 0;
}

// TRACe[:DATA]? INTn | IMGn: the raw 32-bit words of a record (the window of TRACe:LIMit) or of
// its display points, each as four little-endian bytes in the data format.
int Trac(indic* ind, char* area, pipe_dial*, int16_t* requestCount)
{
    if (int r = start(ind, requestCount))
        return r;
    if (ind->paramCount < 1)
        return kErrMissingParameter;
    if (ind->paramCount > 1)
        return kErrParameterNotAllowed;
    const uint16_t index = paramIndex(area, 0);
    const int channel = index % 4;
    TAcquisition* trace = channelTrace(channel);
    if (!channelInstalled(channel) || (data.channelFlags & (1u << channel)) == 0 || !trace || !trace->samples)
        return kErrSettingsConflict;

    uint32_t step = 1;
    uint32_t count = kImageWords;
    if (index < 4) {
        const uint32_t first = memabsc1(2, 0);
        step = mempas(2, 0);
        const uint32_t last = memabsc2(2, 0);
        // The store holds checked values; a window beyond the record is never read.
        if (step < 1 || last < first || last >= kRecordWords)
            return kErrExecution;
        count = (last - first) / step + 1;
        copyHeld(trace->samples + first, count, step);
    } else {
        copyHeld(trace->loggerRaw, kImageWords, 1);
    }

    const bool dif = memdint(2, 0) != 0;
    const char format = static_cast<char>(memform(2, 0));
    // The header, the samples and the trailer leave together.
    TScpiHeldReplies held;
    if (dif && writeDifHeader(trace, channel, step, count, index >= 4) < 0)
        return kErrCommunication;
    const long bytes = static_cast<long>(count) * 4;
    const char* const trailer = dif ? ")))\n\r" : "\n\r";
    const long sent = format == kFormatInteger
        ? putIntegerBlock(bytes, trailer)
        : putParameterValue(format, reinterpret_cast<const unsigned char*>(bufferSignal), bytes, trailer);
    return sent <= 0 || held.send() < 0 ? kErrCommunication : 0;
}
