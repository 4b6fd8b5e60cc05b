/*
 * Shows help for the instrument's keys in a hidden overlay item. After setActive connects it, the
 * controller's screenMaj notice for kKeyHelpParameter calls setDisplay, which shows or hides the
 * item according to data.keyHelpOn. While the item is shown it also listens to screenIhm notices.
 * For notice code kKeyHelpNotice it maps the key bit to a picture and the key code to a translated
 * text, then emits both through sigHelpMsg. exit only sends a request to the controller; the item
 * is hidden when the matching notice returns.
 */
#include "ui/frame/keyhelp.h"

#include "core/gest_db.h"
#include "core/requests.h"
#include "hardware/CmdesBase.h"
#include "ui/frame/homeview.h"

#include <QCoreApplication>

namespace {

// The parameter number whose screenMaj notice toggles the overlay, and the parameter that exit
// asks the controller to set.
constexpr int kKeyHelpParameter = 132;
// The only screenIhm code the overlay answers; screenIhmSlot drops notices with any other code.
constexpr int kKeyHelpNotice = 1;

// Maps one key bit to a picture file. Several bits share a picture, for example 0x2 and 0x20 both
// give Touche19.png.
struct TPicture {
    int bit;
    const char* file;
};

// 0x200000 and 0x400000 differ on the two-channel model: see pictureOf.
const TPicture kPictures[] = {
    {0x1, "Touche6.png"},        {0x2, "Touche19.png"},      {0x4, "Touche20.png"},
    {0x8, "Touche24.png"},       {0x10, "Touche5.png"},      {0x20, "Touche19.png"},
    {0x40, "Touche20.png"},      {0x80, "Touche16.png"},     {0x100, "Touche23.png"},
    {0x200, "Touche4.png"},      {0x400, "Touche18.png"},    {0x800, "Touche18.png"},
    {0x1000, "Touche15.png"},    {0x2000, "Touche22.png"},   {0x4000, "Touche3.png"},
    {0x8000, "Touche17.png"},    {0x10000, "Touche17.png"},  {0x20000, "Touche14.png"},
    {0x40000, "Touche21.png"},   {0x80000, "Touche2.png"},   {0x100000, "Touche10.png"},
    {0x800000, "Touche13.png"},  {0x1000000, "Touche2.png"}, {0x2000000, "Touche1.png"},
    {0x4000000, "Touche7.png"},  {0x8000000, "Touche8.png"}, {0x10000000, "Touche9.png"},
};

// An inclusive range of key codes that share one translation key. No two ranges overlap, so the
// order of the rows does not change any result.
struct TText {
    int first;
    int last;
    const char* key;
};

// Key codes 50-61 and 116-119 are handled apart (the channel keys).
const TText kTexts[] = {
    {10, 10, QT_TRANSLATE_NOOP("KeyHelp", "T_INSTRUMENT")},
    {11, 12, QT_TRANSLATE_NOOP("KeyHelp", "T_BACKLIGHT_M")},
    {13, 13, QT_TRANSLATE_NOOP("KeyHelp", "T_FULL_SCREEN")},
    {14, 14, QT_TRANSLATE_NOOP("KeyHelp", "T_PRINT_SCREEN")},
    {15, 15, QT_TRANSLATE_NOOP("KeyHelp", "T_REF_ON_OFF")},
    {16, 16, QT_TRANSLATE_NOOP("KeyHelp", "T_AUTOSET")},
    {20, 23, QT_TRANSLATE_NOOP("KeyHelp", "T_AUTOSET")},
    {30, 34, QT_TRANSLATE_NOOP("KeyHelp", "T_AUTOMEAS")},
    {35, 36, QT_TRANSLATE_NOOP("KeyHelp", "T_REF_MEAS")},
    {37, 37, QT_TRANSLATE_NOOP("KeyHelp", "T_CURSORS")},
    {62, 62, QT_TRANSLATE_NOOP("KeyHelp", "T_FULL_TRACE")},
    {70, 77, QT_TRANSLATE_NOOP("KeyHelp", "T_CH1_VOLT_MV")},
    {78, 85, QT_TRANSLATE_NOOP("KeyHelp", "T_CH1_CADRAGE_H")},
    {86, 93, QT_TRANSLATE_NOOP("KeyHelp", "T_CH1_CADRAGE_H_FFT")},
    {94, 97, QT_TRANSLATE_NOOP("KeyHelp", "T_CH1_COUPLAGE")},
    {100, 111, QT_TRANSLATE_NOOP("KeyHelp", "T_CH1_METER_RANGE_mV")},
    {112, 115, QT_TRANSLATE_NOOP("KeyHelp", "T_CH1_METER_COUPLAGE")},
    {120, 121, QT_TRANSLATE_NOOP("KeyHelp", "T_TIME_S")},
    {122, 123, QT_TRANSLATE_NOOP("KeyHelp", "T_POS_HORIZ_G")},
    {126, 126, QT_TRANSLATE_NOOP("KeyHelp", "T_ZOOM")},
    {127, 127, QT_TRANSLATE_NOOP("KeyHelp", "T_ZOOM_FFT")},
    {128, 128, QT_TRANSLATE_NOOP("KeyHelp", "T_ZOOM_XY")},
    {130, 130, QT_TRANSLATE_NOOP("KeyHelp", "T_LEVEL_50")},
    {140, 143, QT_TRANSLATE_NOOP("KeyHelp", "T_LEVEL_50")},
    {131, 131, QT_TRANSLATE_NOOP("KeyHelp", "T_SINGLE_REFR")},
    {132, 132, QT_TRANSLATE_NOOP("KeyHelp", "T_RUN_HOLD")},
    {144, 147, QT_TRANSLATE_NOOP("KeyHelp", "T_CH1_SLOPE")},
};

// These keys are marked with QT_TRANSLATE_NOOP and translated only in screenIhmSlot, so their
// context must stay "KeyHelp" to match that translate call.
const char* const kMathOn = QT_TRANSLATE_NOOP("KeyHelp", "T_MATH_ON");
const char* const kChannelOn = QT_TRANSLATE_NOOP("KeyHelp", "T_CH1_ON");
const char* const kNotUsed = QT_TRANSLATE_NOOP("KeyHelp", "KEY_NOT_USED");

// The program sets po_g_homeView; a root loaded on its own (tests) is the window.
HomeView* root(QQuickItem* item)
{
    // The fallback returns null when the item has no window or its window is not a HomeView, so
    // every caller checks the result.
    return po_g_homeView ? po_g_homeView : qobject_cast<HomeView*>(item->window());
}

} // namespace

KeyHelp::KeyHelp(QQuickItem* parent)
    : QQuickItem(parent)
{
    // The item stays hidden until a screenMaj notice for the help parameter turns it on.
    setVisible(false);
}

KeyHelp::~KeyHelp()
{
    // Both connections are dropped because setActive and setDisplay made them; disconnecting a
    // connection that does not exist only returns false.
    if (HomeView* view = root(this)) {
        disconnect(view, &HomeView::screenMajSignal, this, &KeyHelp::screenMajSlot);
        disconnect(view, &HomeView::screenIhmSignal, this, &KeyHelp::screenIhmSlot);
    }
}

void KeyHelp::setActive()
{
    // UniqueConnection keeps repeated setActive calls from delivering each notice more than once.
    if (HomeView* view = root(this))
        connect(view, &HomeView::screenMajSignal, this, &KeyHelp::screenMajSlot, Qt::UniqueConnection);
}

void KeyHelp::exit()
{
    // The item is not hidden here; only screenMajSlot calling setDisplay(false) hides it.
    pipe_dial request{REQ_SET_PARAM, kKeyHelpParameter, 0, 0, 0.0f, senderValue(MENU_id)};
    // A full box drops the request; the overlay stays and can be touched again.
    o_g_consMessageBox.send(&request);
}

void KeyHelp::setDisplay(bool on)
{
    setVisible(on);
    HomeView* view = root(this);
    // Hiding also stops the key notices, so key presses outside help mode do not change text_ or
    // imgFile_.
    if (!on) {
        if (view)
            disconnect(view, &HomeView::screenIhmSignal, this, &KeyHelp::screenIhmSlot);
        return;
    }
    if (view)
        connect(view, &HomeView::screenIhmSignal, this, &KeyHelp::screenIhmSlot, Qt::UniqueConnection);
    // Each time the item is shown it starts from the general info text with no picture, so help
    // for an earlier key does not linger.
    text_ = tr("AIDE_INFO");
    imgFile_.clear();
    emit sigHelpMsg(text_, imgFile_);
}

void KeyHelp::screenMajSlot(int parameter)
{
    // data.keyHelpOn is read when the notice arrives, and a nonzero value means shown.
    if (parameter == kKeyHelpParameter)
        setDisplay(data.keyHelpOn != 0);
}

QString KeyHelp::pictureOf(int keyBit, bool twoChannelModel)
{
    // These two bits are checked before the table because their picture depends on the model. For
    // example, 0x200000 on the two-channel model gives Touche11M.png. A bit found nowhere gives an
    // empty name, so no picture is shown.
    if (keyBit == 0x200000)
        return QString::fromLatin1(twoChannelModel ? "Touche11M.png" : "Touche11.png");
    if (keyBit == 0x400000)
        return QString::fromLatin1(twoChannelModel ? "Touche12M.png" : "Touche12.png");
    for (const TPicture& p : kPictures)
        if (p.bit == keyBit)
            return QString::fromLatin1(p.file);
    return QString();
}

const char* KeyHelp::textKeyOf(int keyCode, bool twoChannelModel)
{
    // For example, key code 55 gives T_MATH_ON on the two-channel model and T_CH1_ON on any other.
    if (keyCode >= 50 && keyCode <= 61)
        return twoChannelModel ? kMathOn : kChannelOn;
    // A channel key's long press in the multimeter (its auto-range), which the channel text tells.
    if (keyCode >= 116 && keyCode <= 119)
        return kChannelOn;
    for (const TText& t : kTexts)
        if (keyCode >= t.first && keyCode <= t.last)
            return t.key;
    // A code outside every range, such as 40, reads as an unused key.
    return kNotUsed;
}

void KeyHelp::screenIhmSlot(int code, int keyBit, int keyCode)
{
    if (code != kKeyHelpNotice)
        return;
    // Read at each key: the model is never cached.
    const bool twoChannel = EtatLogique(ETAT_TWO_CHANNEL_MODEL) != 0;
    // The picture and the text are always replaced and emitted together, so an unknown bit clears
    // the previous picture.
    imgFile_ = pictureOf(keyBit, twoChannel);
    text_ = QCoreApplication::translate("KeyHelp", textKeyOf(keyCode, twoChannel));
    emit sigHelpMsg(text_, imgFile_);
}
