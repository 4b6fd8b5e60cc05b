// Smart probes: reading a probe's memory over the FPGA's I2C master and applying it to a setup.
#include "hardware/kalvex.h"

#include "board/lock.h"
#include "core/checksum.h"
#include "core/gest_db.h"
#include "core/process.h"
#include "core/scale.h"
#include "core/utilities.h"
#include "hardware/CmdesBase.h"
#include "hardware/fpga.h"

#include <QString>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

using namespace kalvex;

// One lock serves all four channels' probe buses, so a select-then-transfer sequence on one
// channel cannot interleave with another channel's. TProbeBus holds it for as long as it exists.
pthread_mutex_t o_g_probeBusMutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

// ---------------------------------------------------------------------------------------------
// Built-in descriptors

struct TBuiltIn {
    // builtInDescriptor matches this against the probe's 16-bit id. buildBuiltIns stores it as the
    // descriptor's first 32-bit word, the place where a descriptor read from memory keeps its
    // checksum.
    uint16_t id;
    // putField copies each text into its descriptor slot, and TKalvex then parses it exactly as it
    // parses a probe's own memory. An empty string leaves the slot zeroed, and the number and
    // choice getters then return -1.
    const char* bandwidthLimit;
    const char* coupling;
    const char* unit;  // as the memory holds it: the degree sign is U+FFFD
    const char* coefficient;
    const char* meterType;
    const char* meterCoupling;
    const char* meterRange;
    const char* sensitivity;
    const char* position;
    const char* input1;
    const char* input2;
    const char* floating1;
    const char* floating2;
    const char* betweenChannels;
    const char* comment;  // its first 5 bytes: the short designation
};

// These three bytes are spliced into the unit literals so the built-in rows hold the same bytes a
// probe memory would. getMeasurementUnit and convert later turn them into a degree sign.
#define DEG "\xEF\xBF\xBD"
// clang-format off
const TBuiltIn kBuiltIns[kBuiltInDescriptors] = {
    {0x0004, "",    "",   "V",      "",       "",  "",   "",  "",     "",
     "600V CAT II", "", "300V CAT II", "", "", "VP001 voltage probe"},
    {0x0005, "",    "",   "V",      "1.0",    "",  "",   "",  "",     "",
     "600V CAT II", "", "300V CAT II", "", "", "VP101 x1 voltage probe"},
    {0x8001, "",    "",   "V",      "10.0",   "",  "",   "",  "",     "",
     "300V CAT III", "", "300V CAT II", "", "", "VP110 x10 voltage probe"},
    {0x0006, "",    "",   "V{",     "1.0",    "",  "",   "",  "",     "",
     "600V CAT II", "600V CAT II", "", "", "", "VR101 voltage and resistance adapter"},
    {0x8002, "BL1", "",   "A",      "50.0",   "0", "DC", "",  "",     "",
     "600V CAT III", "", "", "", "", "CC050 current clamp 50 A"},
    {0x0007, "BL3", "DC", DEG "C",  "100.0",  "0", "DC", "1", "",     "",
     "30V max", "", "no floating", "", "", "TA007 temperature adapter"},
    {0x0009, "BL3", "DC", DEG "C",  "500.0",  "0", "DC", "1", "",     "",
     "30V max", "", "no floating", "", "", "TA009 temperature adapter"},
    {0x0024, "BL3", "DC", DEG "C",  "500.0",  "0", "DC", "1", "",     "",
     "30V max", "", "no floating", "", "", "TA024 temperature adapter"},
    {0x0015, "BL2", "AC", "A",      "2000.0", "0", "AC", "",  "",     "",
     "600V CAT III", "", "", "", "", "CC2K0 current clamp 2000 A"},
    {0x0016, "BL1", "AC", "A",      "200.0",  "0", "AC", "",  "",     "",
     "600V CAT III", "", "", "", "", "CC200 current clamp 200 A"},
    {0x0011, "BL3", "",   " ",      "1000.0", "",  "",   "",  "",     "",
     "1000V CAT II", "", "no floating", "", "", "HV1K0 high-voltage probe x1000"},
    {0x0008, "BL1", "DC", "A",      "0.04",   "",  "",   "",  "0.05", "-0.3",
     "30V max", "", "", "", "", "CS040 current shunt adapter"},
    {0x001D, "BL1", "DC", "%",      "125.0",  "0", "DC", "0", "0.20", "-0.4",
     "30V max", "", "no floating", "", "", "HU001 humidity adapter"},
    {0x000E, "BL2", "",   " ",      "2.0",    "",  "",   "",  "",     "",
     "600V CAT II", "", "", "", "", "DV002 x2 divider"},
    {0x0019, "",    "DC", "A",      "10.0",   "0", "DC", "1", "1.0",  "",
     "600V CAT III", "", "", "", "", "CC010 current clamp 10 A"},
    {0x0022, "",    "",   "V",      "10.0",   "",  "",   "",  "",     "",
     "600V CAT II", "", "300V CAT II", "", "", "VP210 x10 voltage probe"},
    {0x8004, "",    "",   "V",      "10.0",   "",  "",   "",  "",     "",
     "30V max", "", "", "", "", "VA110 x10 active voltage probe"},
};
// clang-format on
#undef DEG

// Copies at most f.size bytes and adds no terminator. A shorter text depends on the
// zero-initialised table for its end, and a longer one is cut at f.size bytes.
void putField(uint8_t* d, const TField& f, const char* text)
{
    std::memcpy(d + f.offset, text, std::min(std::strlen(text), f.size));
}

using TDescriptorTable = TKalvexDescriptorTable;

// Fills one row per entry of kBuiltIns. The table is value-initialised, so unused bytes stay zero,
// and fieldText reads zero as the end of a text.
TDescriptorTable buildBuiltIns()
{
    TDescriptorTable t{};
    for (int i = 0; i < kBuiltInDescriptors; ++i) {
        const TBuiltIn& b = kBuiltIns[i];
        uint8_t* d = t[i].data();
        // The id is widened to 32 bits and stored in native byte order, the same form
        // builtInDescriptor compares against.
        const uint32_t word = b.id;
        std::memcpy(d, &word, sizeof word);
        putField(d, kInput1, b.input1);
        putField(d, kInput2, b.input2);
        putField(d, kFloating1, b.floating1);
        putField(d, kFloating2, b.floating2);
        putField(d, kBetweenChannels, b.betweenChannels);
        putField(d, kComment, b.comment);
        putField(d, kBandwidthLimit, b.bandwidthLimit);
        putField(d, kSensitivity, b.sensitivity);
        putField(d, kPosition, b.position);
        putField(d, kCoupling, b.coupling);
        putField(d, kUnit, b.unit);
        putField(d, kCoefficient, b.coefficient);
        putField(d, kMeterType, b.meterType);
        putField(d, kMeterCoupling, b.meterCoupling);
        putField(d, kMeterRange, b.meterRange);
    }
    return t;
}


} // namespace

// Built once during static initialisation. When a probe's id matches a row, readProbe copies that
// row instead of reading the probe's descriptor.
const TKalvexDescriptorTable to_g_kalvexEepromSystem = buildBuiltIns();

namespace {

// ---------------------------------------------------------------------------------------------
// Probe bus

uint16_t bigEndian16(const uint8_t* p)
{
    // Probe memory stores values most significant byte first; for example, bytes 0x80 and 0x01
    // give id 0x8001.
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t bigEndian32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// The inverse of bigEndian32, used to put a freshly computed header checksum back into memory
// order.
void putBigEndian32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// One probe-bus sequence: the mutex for its whole length, the channel's bus selected first.
class TProbeBus {
public:
    // lock_ is initialised before this body runs, so the mutex is already held when the channel's
    // bus is selected, and only the low two bits of channel are sent. The static transfers below
    // assume a TProbeBus is alive in the caller's scope.
    explicit TProbeBus(unsigned short channel) { CmdeLogique(CMDE_PROBE_I2C_SELECT, channel & 3u); }

    // Memory transfers pass an offset within the probe memory, while device transfers address a
    // whole chip and pass 0. Each returns true only when the FPGA call reports 1.
    static bool readMemory(uint16_t offset, uint8_t* buffer, uint32_t length)
    {
        TFpga::i2cSetup(kMemoryAddress, 2, 1, 0);
        I2cfpga r{length, offset, buffer};
        return TFpga::i2cRead(&r) == 1;
    }
    static bool writeMemory(uint16_t offset, uint8_t* buffer, uint32_t length)
    {
        TFpga::i2cSetup(kMemoryAddress, 2, 1, 0);
        I2cfpga r{length, offset, buffer};
        return TFpga::i2cWrite(&r) == 1;
    }
    static bool readDevice(uint8_t address, uint8_t* buffer, uint32_t length)
    {
        TFpga::i2cSetup(address, 0, 1, 0);
        I2cfpga r{length, 0, buffer};
        return TFpga::i2cRead(&r) == 1;
    }
    static bool writeDevice(uint8_t address, uint8_t* buffer, uint32_t length)
    {
        TFpga::i2cSetup(address, 0, 1, 0);
        I2cfpga r{length, 0, buffer};
        return TFpga::i2cWrite(&r) == 1;
    }

private:
    // TMutexLock releases the mutex when the TProbeBus is destroyed at the end of the enclosing
    // block.
    TMutexLock lock_{o_g_probeBusMutex};
};

// ---------------------------------------------------------------------------------------------
// Descriptor fields, each read within its own width

std::string fieldText(const uint8_t* descriptor, const TField& f)
{
    // Stops at the first NUL or at the full width, so a field that fills its slot with no
    // terminator still ends at f.size.
    const char* p = reinterpret_cast<const char*>(descriptor + f.offset);
    const void* end = std::memchr(p, 0, f.size);
    return std::string(p, end ? static_cast<const char*>(end) - p : f.size);
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The field's number when its text begins with a digit (or, with sign, a '-').
bool fieldNumber(const uint8_t* descriptor, const TField& f, bool sign, double* out)
{
    // Only text starting with a digit, or with '-' when sign is set, is parsed. For example,
    // "-0.3" gives -0.3 for a position, while ".5" or "abc" give false. strtod stops at trailing
    // text, so "10.0x" gives 10.
    const std::string text = fieldText(descriptor, f);
    if (text.empty() || !(isDigit(text[0]) || (sign && text[0] == '-')))
        return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

// The index of the field's text among names into *out: 0, or -1 when it is none of them.
template <typename T, size_t N>
int fieldChoice(const uint8_t* descriptor, const TField& f, const char* const (&names)[N], T* out)
{
    const std::string text = fieldText(descriptor, f);
    // Returns -1 at once when out is null. A match stores the index; for example, "DC" among AC,
    // DC, GND stores 1. Text matching none of the names leaves *out untouched.
    for (size_t i = 0; i < N && out; ++i) {
        if (text == names[i]) {
            *out = static_cast<T>(i);
            return 0;
        }
    }
    return -1;
}

// Length of the UTF-8 sequence a lead byte starts (1 for anything else).
size_t sequenceLength(uint8_t lead)
{
    // Lead bytes 0xF8 and above, like continuation bytes below 0xC0, count as single bytes. This
    // keeps the unit walk advancing one byte at a time over damaged text.
    if (lead >= 0xF0 && lead < 0xF8)
        return 4;
    if (lead >= 0xE0)
        return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

// Parses "gain word offset" within text; false when it is not that or unusable.
bool parseCorrection(const uint8_t* text, size_t size, double* gain, double* offset)
{
    // Example: for "1.02 V 0.5", the gain is 1.02. The spaces after it are skipped, then the word
    // "V", and strtod reads 0.5 as the offset. A text with nothing after the gain, a gain of zero
    // or any non-finite value is refused.
    const void* end = std::memchr(text, 0, size);
    const std::string s(reinterpret_cast<const char*>(text), end ? static_cast<const uint8_t*>(end) - text : size);
    const char* p = s.c_str();
    char* next = nullptr;
    const double g = std::strtod(p, &next);
    if (next == p)
        return false;
    p = next;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p == '\0')
        return false;
    while (*p != '\0' && *p != ' ' && *p != '\t')
        ++p;
    const double o = std::strtod(p, &next);
    if (next == p)
        return false;
    if (!std::isfinite(g) || g == 0.0 || !std::isfinite(o))
        return false;
    *gain = g;
    *offset = o;
    return true;
}

const TDescriptorTable::value_type* builtInDescriptor(uint16_t id)
{
    // A linear search over every row; the first row whose first word equals the id is returned.
    for (const auto& row : to_g_kalvexEepromSystem) {
        uint32_t word;
        std::memcpy(&word, row.data(), sizeof word);
        if (word == id)
            return &row;
    }
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TKalvex

TKalvex::TKalvex(unsigned short ch)
    : channel(static_cast<uint16_t>(ch & 3u))
{
    {
        // The bus lock lasts only for this inner block, so parsing the correction text below runs
        // without holding it.
        TProbeBus bus(channel);
        try {
            // A read error ends the sequence early by throwing. The state it carries, 2 or 3,
            // replaces the 0 or 4 set so far, and id keeps whatever value it had reached.
            readProbe();
        } catch (const TEtatKalvex& e) {
            state = e.state;
        }
    }
    // Cleared so that getStatus returns 0 without touching the bus until updateStatus sets it.
    statusPending = 0;
    // userArea holds readProbe's checked copy. When its checksum failed, readProbe wrote
    // kNoCorrectionMarker into the marker, so the correction is parsed only from an area whose
    // checksum matched.
    if (bigEndian16(userArea + kMarker) == kCorrectionMarker)
        hasCorrection_ = parseCorrection(userArea + kCorrectionText, kUserAreaSize - kCorrectionText,
                                         &correctionGain_, &correctionOffset_);
}

// Runs under the probe bus, the channel selected.
void TKalvex::readProbe()
{
    // This id remains if the very first read fails.
    id = 0xAAAA;
    state = 0;

    uint8_t raw[2];
    if (!TProbeBus::readMemory(kIdOffset, raw, sizeof raw))
        throw TEtatKalvex{2};
    id = bigEndian16(raw);

    uint8_t h[kHeaderSize];
    if (!TProbeBus::readMemory(kHeaderOffset, h, sizeof h))
        throw TEtatKalvex{2};
    header.checksum = bigEndian32(h);
    header.colour = h[kHeaderColour];
    header.second = h[kHeaderSecond];
    header.spare[0] = h[6];
    header.spare[1] = h[7];
    // A header checksum mismatch only sets state 4. readable and getId still accept state 4, but
    // getUserFields requires exactly 0.
    if (header.checksum != Checksum(h + 4, 4))
        state = 4;

    // For a probe with a built-in id, the table row is used as it is, and its first word is the id
    // rather than a checksum.
    if (const auto* builtIn = builtInDescriptor(id)) {
        std::memcpy(descriptor, builtIn->data(), kDescriptorSize);
    } else {
        if (!TProbeBus::readMemory(kDescriptorOffset, descriptor, kDescriptorSize))
            throw TEtatKalvex{2};
        // The stored checksum is put into native order in place, then checked over the remaining
        // bytes. A mismatch throws 3, which leaves the probe unreadable.
        const uint32_t sum = bigEndian32(descriptor);
        std::memcpy(descriptor, &sum, sizeof sum);
        if (sum != Checksum(descriptor + 4, kDescriptorSize - 4))
            throw TEtatKalvex{3};
    }

    if (!TProbeBus::readMemory(kUserAreaOffset, userArea, kUserAreaSize))
        throw TEtatKalvex{2};
    const uint32_t sum = bigEndian32(userArea);
    std::memcpy(userArea, &sum, sizeof sum);
    // A bad user-area checksum is not fatal: only the marker is replaced, so the constructor finds
    // no correction.
    if (sum != Checksum(userArea + 4, kUserAreaSize - 4)) {
        userArea[kMarker] = 0;
        userArea[kMarker + 1] = kNoCorrectionMarker;
    }

    // Ids with bit 15 set, such as built-ins 0x8001, 0x8002 and 0x8004, get this one-byte expander
    // write, and its result is ignored.
    if (id & 0x8000) {
        uint8_t configuration = 0xC7;
        TProbeBus::writeDevice(kExpanderAddress, &configuration, 1);
    }
    // Only id 7 gets the two converter writes, whose results are also ignored.
    if (id == 7) {
        uint8_t setup[2] = {0xAC, 0x0C};
        TProbeBus::writeDevice(kConverterAddress, setup, sizeof setup);
        uint8_t start = 0x51;
        TProbeBus::writeDevice(kConverterAddress, &start, 1);
    }
}

int TKalvex::getStatus()
{
    // A non-zero state, including 4, is returned as it is without using the bus.
    const int32_t s = state;
    if (s != 0)
        return s;
    // exchange takes and clears the flag in one step, so each time updateStatus sets it, at most
    // one expander read follows.
    if (statusPending.exchange(0) == 0)
        return 0;
    uint8_t lines = 0;
    {
        TProbeBus bus(channel);
        // If the first expander does not answer, the second is written a zero and then read. If
        // that read also fails, the result is 8.
        if (!TProbeBus::readDevice(kExpanderAddress, &lines, 1)) {
            uint8_t zero = 0;
            TProbeBus::writeDevice(kSecondExpanderAddress, &zero, 1);
            if (!TProbeBus::readDevice(kSecondExpanderAddress, &lines, 1))
                return 8;
        }
    }
    switch (lines & 7) {
    case 5: return 6;
    case 6: return 5;
    case 3: return 7;
    default: return 8;
    }
}

int TKalvex::updateStatus()
{
    TProbeBus bus(channel);
    uint8_t raw[2];
    // A failed id read sets state 2, which makes LectureKalvex drop this probe on its next call.
    if (!TProbeBus::readMemory(kIdOffset, raw, sizeof raw)) {
        state = 2;
        statusPending = 0;
        return 0;
    }
    statusPending = 0;
    // An id of 0 returns 1 without setting statusPending.
    if (bigEndian16(raw) == 0)
        return 1;
    uint8_t status = 0;
    const bool ok = TProbeBus::readDevice(kStatusAddress, &status, 1);
    // Set even when the status read fails, so the next getStatus still reads the expander.
    statusPending = 1;
    return ok ? 1 : 0;
}

bool TKalvex::readable() const
{
    // The state is read once, so both comparisons see the same value.
    const int32_t s = state;
    return s == 0 || s == 4;
}

int TKalvex::getId(char* designation, unsigned short* idOut) const
{
    const int32_t s = state;
    if (s != 0 && s != 4)
        return -1;
    if (designation) {
        std::memcpy(designation, descriptor + kComment.offset, kDesignationSize);
        // For states 0 and 4 this stores 0, which terminates the kDesignationSize bytes copied
        // from the start of the comment field. The buffer must therefore hold kDesignationSize + 1
        // bytes.
        designation[kDesignationSize] = static_cast<char>(s & ~4);
    }
    if (idOut)
        *idOut = id;
    return 0;
}

int TKalvex::getScopeVertical(TAcquisition* trace, unsigned short* sensitivity, short* position) const
{
    int result = 0;
    double v = 0.0;
    // The sensitivity field divided by kSensitivityDivisor must equal, by FloatisEqu, one of the
    // scope sensitivities from index 0 to max_par.sensitivityCh1. Otherwise result becomes -1 and
    // *sensitivity keeps the caller's value.
    if (sensitivity && fieldNumber(descriptor, kSensitivity, false, &v)) {
        const float wanted = static_cast<float>(v / kSensitivityDivisor);
        bool found = false;
        for (int index = 0; index <= max_par.sensitivityCh1 && !found; ++index) {
            if (FloatisEqu(wanted, GetSensitivity(static_cast<unsigned short>(index), SCALE_SCOPE))) {
                *sensitivity = static_cast<unsigned short>(index);
                found = true;
            }
        }
        if (!found)
            result = -1;
    } else {
        result = -1;
    }

    double volts = 0.0;
    // The position is converted using whatever *sensitivity now holds, so after a failed match
    // above it uses the caller's sensitivity. A null pointer or an unparsable position returns -1.
    if (!position || !trace || !sensitivity || !fieldNumber(descriptor, kPosition, true, &volts))
        return -1;
    const double scale = GetVerticalScale(trace, SCALE_SCOPE, static_cast<short>(*sensitivity));
    // Volts become position codes through the trace's vertical scale. A zero scale, an infinite
    // result or a value outside the int16 range returns -1 and leaves *position unchanged;
    // otherwise the value is truncated toward zero, so -12.7 codes give -12.
    const double codes = volts / (scale * kPositionCodesPerScale);
    if (scale == 0.0 || !std::isfinite(codes) || codes <= std::numeric_limits<int16_t>::min() - 1.0 ||
        codes >= std::numeric_limits<int16_t>::max() + 1.0)
        return -1;
    *position = static_cast<short>(std::trunc(codes));
    return result;
}

int TKalvex::getScopeCoupling(unsigned short* coupling) const
{
    static const char* const names[] = {"AC", "DC", "GND"};
    return fieldChoice(descriptor, kCoupling, names, coupling);
}

int TKalvex::getScopeBWL(int32_t* limit) const
{
    static const char* const names[] = {"BL0", "BL1", "BL2", "BL3"};
    return fieldChoice(descriptor, kBandwidthLimit, names, limit);
}

int TKalvex::getMeasurementUnit(char* unit) const
{
    const uint8_t* u = descriptor + kUnit.offset;
    // A unit starting with a space, as in the HV1K0 and DV002 rows, counts as no unit and returns
    // -1.
    if (!unit || u[0] == 0 || u[0] == ' ')
        return -1;
    // The memory's U+FFFD is the degree sign; the setup keeps at most 3 bytes.
    std::string text;
    // Walks whole UTF-8 sequences, replacing the three bytes EF BF BD with the two-byte degree
    // sign. A sequence that would run past the field is clipped at its end.
    for (size_t i = 0; i < kUnit.size && u[i] != 0;) {
        if (i + 3 <= kUnit.size && u[i] == 0xEF && u[i + 1] == 0xBF && u[i + 2] == 0xBD) {
            text += "\xC2\xB0";
            i += 3;
            continue;
        }
        const size_t n = std::min(sequenceLength(u[i]), kUnit.size - i);
        text.append(reinterpret_cast<const char*>(u + i), n);
        i += n;
    }
    // Keeps as many whole sequences as fit in 3 bytes. For example, EF BF BD 43 becomes C2 B0 43,
    // and all three bytes are kept; a further byte would be dropped.
    size_t cut = 0;
    while (cut < text.size()) {
        const size_t n = sequenceLength(static_cast<uint8_t>(text[cut]));
        if (cut + n > 3)
            break;
        cut += n;
    }
    char out[4] = {0, 0, 0, 0};
    std::memcpy(out, text.data(), cut);
    // Always writes 4 bytes, the last of which is a NUL.
    std::memcpy(unit, out, sizeof out);
    return 0;
}

int TKalvex::getProbeCoeff(float* coefficient) const
{
    double v = 0.0;
    if (!coefficient || !fieldNumber(descriptor, kCoefficient, false, &v))
        return -1;
    // The value is clamped to plus or minus max_par.probeCoeffCh1; with a limit of 1000, a field
    // of "2000.0" would give 1000.
    const double limit = max_par.probeCoeffCh1;
    *coefficient = static_cast<float>(std::max(-limit, std::min(limit, v)));
    return 0;
}

int TKalvex::getMeterMeasurementType(unsigned short* type) const
{
    // The meter functions the setup takes.
    static const int valid[] = {0, 1, 2, 3, 4, 8, 9, 10, 11, 16};
    double v = 0.0;
    if (!type || !fieldNumber(descriptor, kMeterType, false, &v))
        return -1;
    for (int t : valid) {
        if (v == t) {
            *type = static_cast<unsigned short>(t);
            return 0;
        }
    }
    return -1;
}

int TKalvex::getMeterRange(unsigned short* range) const
{
    double v = 0.0;
    // The field must be a whole number from 0 to max_par.meterRangeCh1.
    if (!range || !fieldNumber(descriptor, kMeterRange, false, &v) || v != std::floor(v) || v < 0 ||
        v > max_par.meterRangeCh1)
        return -1;
    *range = static_cast<unsigned short>(v);
    return 0;
}

int TKalvex::getMeterCoupling(unsigned short* coupling) const
{
    static const char* const names[] = {"AC", "DC", "AC+DC"};
    return fieldChoice(descriptor, kMeterCoupling, names, coupling);
}

int TKalvex::getCorrection(double* gain, double* offset) const
{
    // Without a parsed correction, the neutral gain 1 and offset 0 are still written and -1 is
    // returned.
    if (gain)
        *gain = hasCorrection_ ? correctionGain_ : 1.0;
    if (offset)
        *offset = hasCorrection_ ? correctionOffset_ : 0.0;
    return hasCorrection_ ? 0 : -1;
}

void TKalvex::message(const TField& field, QString& text) const
{
    text.clear();
    // A probe that is not readable yields an empty text.
    if (!readable())
        return;
    const std::string bytes = fieldText(descriptor, field);
    text = QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()));
    convert(text);
}

void TKalvex::getMessageInput1(QString& text) const { message(kInput1, text); }
void TKalvex::getMessageInput2(QString& text) const { message(kInput2, text); }
void TKalvex::getMessageFloating1(QString& text) const { message(kFloating1, text); }
void TKalvex::getMessageFloating2(QString& text) const { message(kFloating2, text); }
void TKalvex::getMessageBetweenChannels(QString& text) const { message(kBetweenChannels, text); }
void TKalvex::getMessageComments(QString& text) const { message(kComment, text); }

void TKalvex::convert(QString& text)
{
    // U+FFFD, which fromUtf8 produces from EF BF BD, becomes the degree sign, and '{' becomes the
    // ohm sign.
    text.replace(QChar(0xFFFD), QChar(0x00B0));
    text.replace(QChar('{'), QChar(0x2126));
}

int TKalvex::setUserFields(unsigned short colour, unsigned short second)
{
    // Built in a local buffer: the controller and other callers never share one.
    uint8_t buffer[kHeaderSize];
    TProbeBus bus(channel);
    header.colour = static_cast<uint8_t>(colour);
    header.second = static_cast<uint8_t>(second);
    // The checksum is computed over bytes 4 to 7 once they are filled. The spare bytes are written
    // back as they were read, so they survive the update.
    buffer[kHeaderColour] = static_cast<uint8_t>(colour);
    buffer[kHeaderSecond] = static_cast<uint8_t>(second);
    buffer[6] = header.spare[0];
    buffer[7] = header.spare[1];
    // The cached header keeps the checksum in native order, while the buffer gets it big-endian,
    // the form readProbe checks.
    header.checksum = Checksum(buffer + 4, 4);
    putBigEndian32(buffer, header.checksum);
    TProbeBus::writeMemory(kHeaderOffset, buffer, sizeof buffer);
    return 0;
}

int TKalvex::getUserFields(unsigned short* colour, unsigned short* second) const
{
    // Only a fully valid read (state 0) exposes the user fields; a header with a bad checksum
    // (state 4) returns -1.
    if (state != 0)
        return -1;
    if (colour)
        *colour = header.colour;
    if (second)
        *second = header.second;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// LectureKalvex

namespace {

// Bits 1 to 4 of register 4 are cleared while a probe is read and restored afterwards. Register 12
// is read once after waiting kSettleMs.
constexpr unsigned short kProbeKeyRegister = 4;
constexpr uint32_t kProbeKeyEvents = 0x1Eu;  // bits 1-4
constexpr unsigned short kEventRegister = 12;
constexpr int kSettleMs = 20;

// Holds one member pointer per per-channel setting, so applySettings and LectureKalvex index
// kChannels by channel 0 to 3 instead of repeating code for each channel.
struct TChannelFields {
    int16_t database::*coupling;
    int32_t database::*bwLimit;
    char (database::*unit)[4];
    float database::*coefficient;
    int16_t database::*sensitivity;
    int16_t database::*offset;
    int16_t database::*meterCoupling;
    int16_t database::*meterRange;
    uint8_t database::*memoryTrace;
    uint8_t database::*refShown;
    uint8_t database::*traceOn;
    int16_t database::*traceColor;
    TAcquisition* TSetupLinks::*trace;
};

#define CHANNEL_FIELDS(n)                                                                          \
    {&database::couplingCh##n, &database::bwLimitCh##n, &database::unitCh##n,                      \
     &database::probeCoeffCh##n, &database::sensitivityCh##n, &database::offsetCh##n,              \
     &database::meterCouplingCh##n, &database::meterRangeCh##n, &database::memoryTraceCh##n,       \
     &database::refShownCh##n, &database::traceOnCh##n, &database::traceColorCh##n,                \
     &TSetupLinks::acqCh##n}
// Index n-1 holds the fields of channel n.
const TChannelFields kChannels[4] = {CHANNEL_FIELDS(1), CHANNEL_FIELDS(2), CHANNEL_FIELDS(3), CHANNEL_FIELDS(4)};
#undef CHANNEL_FIELDS

void applySettings(const TKalvex& probe, int channel, database& db)
{
    const TChannelFields& f = kChannels[channel];
    unsigned short value = 0;
    // Goes through an unsigned temporary because the database field is int16_t, and is written
    // only when the coupling text matched.
    if (probe.getScopeCoupling(&value) == 0)
        db.*f.coupling = static_cast<int16_t>(value);
    // These three calls write straight into the database and leave the field unchanged when the
    // probe field is absent or unusable.
    probe.getScopeBWL(&(db.*f.bwLimit));
    probe.getMeasurementUnit(db.*f.unit);
    probe.getProbeCoeff(&(db.*f.coefficient));
    // Seeded from the database, so a failed sensitivity match or position conversion writes back
    // the previous values.
    unsigned short sensitivity = static_cast<unsigned short>(db.*f.sensitivity);
    short position = db.*f.offset;
    probe.getScopeVertical(setupLinks().*f.trace, &sensitivity, &position);
    db.*f.sensitivity = static_cast<int16_t>(sensitivity);
    db.*f.offset = position;
    // The meter function is a single setting, so only channel 0's probe sets it.
    if (channel == 0 && probe.getMeterMeasurementType(&value) == 0)
        db.meterFunction = static_cast<int16_t>(value);
    if (probe.getMeterCoupling(&value) == 0)
        db.*f.meterCoupling = static_cast<int16_t>(value);
    if (probe.getMeterRange(&value) == 0)
        db.*f.meterRange = static_cast<int16_t>(value);
    // Applying a probe turns its live trace on and clears the memory-trace and reference display
    // flags.
    db.*f.memoryTrace = 0;
    db.*f.refShown = 0;
    db.*f.traceOn = 1;
}

} // namespace

int LectureKalvex(int16_t channel, database* db)
{
    // An out-of-range channel or a null database returns 2, the same code as a read failure.
    if (channel < 0 || channel > 3 || !db)
        return 2;
    // The original register value is kept so that it can be put back unchanged once the probe has
    // been handled.
    const uint32_t keyEvents = TFpga::getSpiRegister(kProbeKeyRegister);
    TFpga::setSpiRegister(kProbeKeyRegister, keyEvents & ~kProbeKeyEvents);

    // A cached probe object is reused. Only when none exists is a new one built, and building it
    // reads the probe memory under the bus lock.
    std::shared_ptr<TKalvex> probe = smartProbeLink(channel);
    if (!probe) {
        probe = std::make_shared<TKalvex>(static_cast<unsigned short>(channel));
        setSmartProbeLink(channel, probe);
    }
    const int s = probe->getStatus();
    const TChannelFields& f = kChannels[channel];
    // The trace colour is taken from the header only when the header checksum was good.
    if (s == 0)
        db->*f.traceColor = probe->header.colour;
    if (s == 0 || s == 4) {
        applySettings(*probe, channel, *db);
    } else if (s == 2 || s == 3) {
        setSmartProbeLink(channel, nullptr);
        db->*f.traceColor = init_par.*f.traceColor;
        std::memcpy(db->*f.unit, init_par.*f.unit, sizeof(db->*f.unit));
        db->*f.coefficient = init_par.*f.coefficient;
        db->*f.traceOn = 0;
        db->*f.refShown = 0;
    }
    probe.reset();

    // After the settle delay, register 12 is read and its value discarded before the saved key
    // events are restored.
    pauseMs(kSettleMs);
    (void)TFpga::getSpiRegister(kEventRegister);
    TFpga::setSpiRegister(kProbeKeyRegister, keyEvents);
    return s;
}
