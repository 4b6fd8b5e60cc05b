// HCOPy and HELP handlers, and the built-in syntax summary that HELP answers with.
#include "scpi/fct.h"
#include "scpi/help.h"

#include "core/filename.h"
#include "core/gest_db.h"
#include "scpi/handler.h"
#include "scpi/io.h"
#include "scpi/memdat.h"
#include "scpi/mmem.h"
#include "scpi/params.h"

#include <cstdint>
#include <cstring>

// Top-level keywords read down three columns at character positions 0, 23 and 48.
const char SCPIDirectoryList[] =
    "Type 'HELP directory-entry' to display the list of the commands\n\r"
    " available in that directory.\n\r"
    "'directory-entry' can be one of the following keywords:\n\r"
    "\n\r"
    "*                      FORMat                   PASSFAIL\n\r"
    "ABORt                  HCOPy                    SENSe\n\r"
    "ARM                    HELP                     SYSTem\n\r"
    "AUTOSet                INITiate                 TRACe\n\r"
    "CALCulate              INPut                    TRIGger\n\r"
    "DEVice                 MEASure\n\r"
    "DISPlay                MMEMory\n\r";

// One text per keyword of the HELP table, in its order; each line one command form.
const char* const SCPICommandList[kScpiHelpKeywords] = {
    // *
    "*CLS\n\r"
    "*ESE\n\r"
    "*ESE?\n\r"
    "*ESR?\n\r"
    "*IDN?\n\r"
    "*OPC\n\r"
    "*OPC?\n\r"
    "*RST\n\r"
    "*SRE\n\r"
    "*SRE?\n\r"
    "*STB?\n\r"
    "*TRG\n\r"
    "*TST?\n\r"
    "*WAI\n\r",
    // ABORt
    "ABORt\n\r",
    // ARM
    "ARM[:SEQuence{[3]|4}]:COUPling <AC|DC>\n\r"
    "ARM[:SEQuence{[3]|4}]:COUPling?\n\r"
    "ARM[:SEQuence{[3]|4}]:FILTer:HPASs[:STATe] <1|0|ON|OFF>\n\r"
    "ARM[:SEQuence{[3]|4}]:FILTer:HPASs[:STATe]?\n\r"
    "ARM[:SEQuence{[3]|4}]:FILTer:LPASs[:STATe] <1|0|ON|OFF>\n\r"
    "ARM[:SEQuence{[3]|4}]:FILTer:LPASs[:STATe]?\n\r"
    "ARM[:SEQuence{[3]|4}]:HYSTeresis <0|1>\n\r"
    "ARM[:SEQuence{[3]|4}]:HYSTeresis?\n\r"
    "ARM[:SEQuence{[3]|4}]:LEVel <level|MAX|MIN|UP|DOWN>\n\r"
    "ARM[:SEQuence{[3]|4}]:LEVel?\n\r"
    "ARM[:SEQuence{[3]|4}]:SLOPe <POSitive|NEGative>\n\r"
    "ARM[:SEQuence{[3]|4}]:SLOPe?\n\r"
    "ARM[:SEQuence{[3]|4}]:SOURce <INTernal{1|2|3|4}>\n\r"
    "ARM[:SEQuence{[3]|4}]:SOURce?\n\r",
    // AUTOSet
    "AUTOSet:EXEcute\n\r",
    // CALCulate
    "CALCulate:MATH{[1]|2|3|4}[:EXPRession][:DEFine] <(fct)>\n\r"
    "CALCulate:MATH{[1]|2|3|4}[:EXPRession][:DEFine]?\n\r"
    "CALCulate:MATH{[1]|2|3|4}[:EXPRession]:DELete\n\r"
    "CALCulate:TRANsform:FREQuency[:STATe] <1|0|ON|OFF>\n\r"
    "CALCulate:TRANsform:FREQuency[:STATe]?\n\r"
    "CALCulate:TRANsform:FREQuency:WINDow <RECTangular|HAMMing|HANNing|BLACkman|FLATtop>\n\r"
    "CALCulate:TRANsform:FREQuency:WINDow?\n\r",
    // DEVice
    "DEVice:MODe <HOME|SCOPe|ANALYSer|LOGger|MULTimeter>\n\r"
    "DEVice:MODe?\n\r",
    // DISPlay
    "DISPlay:BRIGhtness <brightness>\n\r"
    "DISPlay[:WINDow]:CURSor:REFerence <INT{1|2|3|4}>\n\r"
    "DISPlay[:WINDow]:CURSor:REFerence?\n\r"
    "DISPlay[:WINDow]:CURSor:STATe <1|0|ON|OFF>\n\r"
    "DISPlay[:WINDow]:CURSor:STATe?\n\r"
    "DISPlay[:WINDow]:CURSor:TIME{[1]|2|3}:POSition <position|MAX|MIN>\n\r"
    "DISPlay[:WINDow]:CURSor:TIME{[1]|2|3}:POSition?\n\r"
    "DISPlay[:WINDow]:CURSor:TIME{[1]|2|3}:YPOSition?\n\r"
    "DISPlay[:WINDow]:CURSor:VOLT{[1]|2}:POSition?\n\r"
    "DISPlay[:WINDow]:TRACe:FORMat <A|XY>\n\r"
    "DISPlay[:WINDow]:TRACe:FORMat?\n\r"
    "DISPlay[:WINDow]:TRACe:MODE <NORMal|ENVelope|ALL|ACCumulate>\n\r"
    "DISPlay[:WINDow]:TRACe:MODE?\n\r"
    "DISPlay[:WINDow]:TRACe:STATe{[1]|2|3|4} <1|0|ON|OFF>\n\r"
    "DISPlay[:WINDow]:TRACe:STATe{[1]|2|3|4}?\n\r"
    "DISPlay[:WINDow]:TRACe:X[:SCALe]:PDIVision <scale|MAX|MIN|UP|DOWN>\n\r"
    "DISPlay[:WINDow]:TRACe:X[:SCALe]:PDIVision?\n\r"
    "DISPlay[:WINDow]:TRACe:XY:XDEFine <INT{1|2|3|4}>\n\r"
    "DISPlay[:WINDow]:TRACe:XY:XDEFine?\n\r"
    "DISPlay[:WINDow]:TRACe:XY:YDEFine <INT{1|2|3|4}>\n\r"
    "DISPlay[:WINDow]:TRACe:XY:YDEFine?\n\r"
    "DISPlay[:WINDow]:TRACe:Y:LABel{[1]|2|3|4} <\"label\">\n\r"
    "DISPlay[:WINDow]:TRACe:Y:LABel{[1]|2|3|4}?\n\r"
    "DISPlay[:WINDow]:TRACe:Y:SPACing <LOGarithmic|LINear>\n\r"
    "DISPlay[:WINDow]:TRACe:Y:SPACing?\n\r"
    "DISPlay[:WINDow]:TRACe:Y[:SCALe]:PDIVision{[1]|2|3|4} <scale|MAX|MIN>\n\r"
    "DISPlay[:WINDow]:TRACe:Y[:SCALe]:PDIVision{[1]|2|3|4}?\n\r",
    // FORMat
    "FORMat:DINTerchange <1|0|ON|OFF>\n\r"
    "FORMat:DINTerchange?\n\r"
    "FORMat[:DATA] <INTeger|ASCii|HEXadecimal|BINary>\n\r"
    "FORMat[:DATA]?\n\r",
    // HCOPy
    "HCOPy:SDUMp[:IMMediate] [<file.png>]\n\r",
    // HELP
    "HELP[?] <directory-entry>\n\r"
    "HELP[?]\n\r",
    // INITiate
    "INITiate:CONTinuous:NAME {EDGE|PULse|DELay|EVENt|TV|RECorder|CAPTure},<ON|OFF|1|0>\n\r"
    "INITiate[:IMMediate]:NAME {EDGE|PULse|DELay|EVENt|TV|RECorder|CAPTure}\n\r",
    // INPut
    "INPut{[1]|2|3|4}:COUPling <AC|DC|GROund>\n\r"
    "INPut{[1]|2|3|4}:COUPling?\n\r"
    "INPut{[1]|2|3|4}:DMM:BANDwidth:RESolution <bandwidth>\n\r"
    "INPut{[1]|2|3|4}:DMM:BANDwidth:RESolution?\n\r"
    "INPut{[1]|2|3|4}:DMM:COUPling <AC|DC|ACDC>\n\r"
    "INPut{[1]|2|3|4}:DMM:COUPling?\n\r",
    // MEASure
    "MEASure:AC? <INT{1|2|3|4}>,<CYCle|INTerval>\n\r"
    "MEASure:AMPLitude? <INT{1|2|3|4}>\n\r"
    "MEASure:CURSor:DTIME?\n\r"
    "MEASure:CURSor:DVOLT?\n\r"
    "MEASure:DMM? <INT{1|2|3|4|5}>\n\r"
    "MEASure:FALL:OVERshoot? <INT{1|2|3|4}>\n\r"
    "MEASure:FALL:TIME? <INT{1|2|3|4}>\n\r"
    "MEASure:FREQuency? <INT{1|2|3|4}>\n\r"
    "MEASure:FTIME? <INT{1|2|3|4}>\n\r"
    "MEASure:HIGH? <INT{1|2|3|4}>\n\r"
    "MEASure:LOW? <INT{1|2|3|4}>\n\r"
    "MEASure:MANual:PHASe?\n\r"
    "MEASure:MAXimum? <INT{1|2|3|4}>\n\r"
    "MEASure:MINimum? <INT{1|2|3|4}>\n\r"
    "MEASure:NWIDth? <INT{1|2|3|4}>\n\r"
    "MEASure:PDUTycycle? <INT{1|2|3|4}>\n\r"
    "MEASure:PERiod? <INT{1|2|3|4}>\n\r"
    "MEASure:PTPeak? <INT{1|2|3|4}>\n\r"
    "MEASure:PULse:COUNt? <INT{1|2|3|4}>\n\r"
    "MEASure:PWIDth? <INT{1|2|3|4}>\n\r"
    "MEASure:RISE:OVERshoot? <INT{1|2|3|4}>\n\r"
    "MEASure:RISE:TIME? <INT{1|2|3|4}>\n\r"
    "MEASure:RTIME? <INT{1|2|3|4}>\n\r"
    "MEASure:SUM? <INT{1|2|3|4}>\n\r"
    "MEASure:VOLT[:DC]? <INT{1|2|3|4}>\n\r",
    // MMEMory
    "MMEMory:CATalog? [<LOCAL|SDCARD>]\n\r"
    "MMEMory:CDIRectory <\"directory_name\">\n\r"
    "MMEMory:CDIRectory?\n\r"
    "MMEMory:DATA <\"file\">,<block>\n\r"
    "MMEMory:DATA? <\"file\">\n\r"
    "MMEMory:DELete <\"file\">[,<LOCAL|SDCARD>]\n\r"
    "MMEMory:LOAD:MACRo <INT{1|2|3|4}>,<\"file.fct\">[,<LOCAL|SDCARD>]\n\r"
    "MMEMory:LOAD:STATe <\"file.cfg\">[,<LOCAL|SDCARD>]\n\r"
    "MMEMory:LOAD:TRACe <\"file.trc\">[,<LOCAL|SDCARD>]\n\r"
    "MMEMory:MSIS [<LOCAL|SDCARD>]\n\r"
    "MMEMory:MSIS?\n\r"
    "MMEMory:STORe:MACRo <INT{1|2|3|4}>,<\"file.fct\">[,<LOCAL|SDCARD>]\n\r"
    "MMEMory:STORe:STATe <\"file.cfg\">[,<LOCAL|SDCARD>]\n\r"
    "MMEMory:STORe:TRACe <\"file.trc\">[,<LOCAL|SDCARD>]\n\r",
    // PASSFAIL
    "PASSFAIL:BEEP[?] <1|0|ON|OFF>\n\r"
    "PASSFAIL:CONTrol[?] <1|0|ON|OFF>\n\r"
    "PASSFAIL:COUNT:ALL?\n\r"
    "PASSFAIL:COUNT:FAIL?\n\r"
    "PASSFAIL:COUNT:PASS?\n\r"
    "PASSFAIL:DISPlay[?] <ALL|PASS|FAIL>\n\r"
    "PASSFAIL:LOAD <\"file.msk\">[,<LOCAL|SDCARD>]\n\r"
    "PASSFAIL:SAVE <\"file.msk\">[,<LOCAL|SDCARD>]\n\r"
    "PASSFAIL:SOURCE[?] <INT1|INT2|INT3|INT4>\n\r"
    "PASSFAIL:STATE[?] <1|0|ON|OFF>\n\r"
    "PASSFAIL:XMASK[?] <xmask>\n\r"
    "PASSFAIL:YMASK[?] <ymask>\n\r",
    // SENSe
    "[SENSe]:AVERage:COUNt <0|2|4|16|64|MAX|MIN|UP|DOWN>\n\r"
    "[SENSe]:AVERage:COUNt?\n\r"
    "[SENSe]:AVERage:TYPE <NORMal|ENVelope>\n\r"
    "[SENSe]:AVERage:TYPE?\n\r"
    "[SENSe]:AVERage[:STATe] <1|0|ON|OFF>\n\r"
    "[SENSe]:AVERage[:STATe]?\n\r"
    "[SENSe]:BANDwidth{[1]|2|3|4}[:RESolution] <bandwidth>\n\r"
    "[SENSe]:BANDwidth{[1]|2|3|4}[:RESolution]?\n\r"
    "[SENSe]:FUNCtion[1] <VOLTage|RESistance|CONTinuity|CAPAcitor|DIODe|PT100|TCK|POWer|POW3a|POW3b|POW3c|MONITOR>\n\r"
    "[SENSe]:FUNCtion[1]?\n\r"
    "[SENSe]:RANGe{[1]|2|3|4}:AUTO <1|0|ON|OFF>\n\r"
    "[SENSe]:RANGe{[1]|2|3|4}:AUTO?\n\r"
    "[SENSe]:RANGe[1]:CAPA <range|MAX|MIN|UP|DOWN>\n\r"
    "[SENSe]:RANGe[1]:CAPA?\n\r"
    "[SENSe]:RANGe[1]:OHM <range|MAX|MIN|UP|DOWN>\n\r"
    "[SENSe]:RANGe[1]:OHM?\n\r"
    "[SENSe]:RANGe{[1]|2|3|4}:VOLT <range|MAX|MIN|UP|DOWN>\n\r"
    "[SENSe]:RANGe{[1]|2|3|4}:VOLT?\n\r"
    "[SENSe]:SWEep:OFFSet:TIME <time|MAX|MIN|UP|DOWN>\n\r"
    "[SENSe]:SWEep:OFFSet:TIME?\n\r"
    "[SENSe]:VOLTage{[1]|2|3|4}[:DC]:RANGe:OFFSet <offset|MAX|MIN|UP|DOWN>\n\r"
    "[SENSe]:VOLTage{[1]|2|3|4}[:DC]:RANGe:OFFSet?\n\r"
    "[SENSe]:VOLTage{[1]|2|3|4}[:DC]:RANGe:PTPeak <sensitivity|MAX|MIN|UP|DOWN>\n\r"
    "[SENSe]:VOLTage{[1]|2|3|4}[:DC]:RANGe:PTPeak?\n\r",
    // SYSTem
    "SYSTem:COMMunicate:SOCKet{[1]|2}:ADDRess <\"IP Address\">\n\r"
    "SYSTem:COMMunicate:SOCKet{[1]|2}:ADDRess?\n\r"
    "SYSTem:COMMunicate:SOCKet{[2]}:WIFI <\"ssid\">,<\"WEP|WPA-PSK|OPEN\">,<\"key\">\n\r"
    "SYSTem:DATE <yyyy>,<mm>,<dd>\n\r"
    "SYSTem:DATE?\n\r"
    "SYSTem:ERRor[:NEXT]?\n\r"
    "SYSTem:KLOCK <1|0|ON|OFF>\n\r"
    "SYSTem:KLOCK?\n\r"
    "SYSTem:SET <block>\n\r"
    "SYSTem:SET?\n\r"
    "SYSTem:TIME <HH>,<MM>,<SS>\n\r"
    "SYSTem:TIME?\n\r",
    // TRACe
    "TRACe:CATalog?\n\r"
    "TRACe[:DATA]? <INT{1|2|3|4}>\n\r"
    "TRACe:LIMit <limit1>,<limit2>,<step>\n\r"
    "TRACe:LIMit?\n\r",
    // TRIGger
    "TRIGger[:SEQuence{[1]|2|3|4}]:ATRIGger[:STATe] <1|0|ON|OFF>\n\r"
    "TRIGger[:SEQuence{[1]|2|3|4}]:ATRIGger[:STATe]?\n\r"
    "TRIGger[:SEQuence{[1]|2|3|4}]:COUPling <AC|DC>\n\r"
    "TRIGger[:SEQuence{[1]|2|3|4}]:COUPling?\n\r"
    "TRIGger[:SEQuence{[1]|2|3|4}]:DEFine?\n\r"
    "TRIGger[:SEQuence{[2]|3}]:DELay <delay|MAX|MIN|UP|DOWN>\n\r"
    "TRIGger[:SEQuence{[2]|3}]:DELay?\n\r"
    "TRIGger[:SEQuence[2]]:DELDpulse <delay|MAX|MIN|UP|DOWN>\n\r"
    "TRIGger[:SEQuence[2]]:DELDpulse?\n\r"
    "TRIGger[:SEQuence[4]]:ECOunt <count|MAX|MIN|UP|DOWN>\n\r"
    "TRIGger[:SEQuence[4]]:ECOunt?\n\r"
    "TRIGger[:SEQuence{[1]|2|3|4}]:FILTer:HPASs[:STATe] <1|0|ON|OFF>\n\r"
    "TRIGger[:SEQuence{[1]|2|3|4}]:FILTer:HPASs[:STATe]?\n\r"
    "TRIGger[:SEQuence{[1]|2|3|4}]:FILTer:LPASs[:STATe] <1|0|ON|OFF>\n\r"
    "TRIGger[:SEQuence{[1]|2|3|4}]:FILTer:LPASs[:STATe]?\n\r"
    "TRIGger[:SEQuence{[1]|2|3|4}]:HYSTeresis <0|1>\n\r"
    "TRIGger[:SEQuence{[1]|2|3|4}]:HYSTeresis?\n\r"
    "TRIGger[:SEQuence{[1]|3|4}]:HOLDoff <holdoff>\n\r"
    "TRIGger[:SEQuence{[1]|3|4}]:HOLDoff?\n\r"
    "TRIGger[:SEQuence{[1]|2|3|4}]:LEVel <level|MAX|MIN|UP|DOWN>\n\r"
    "TRIGger[:SEQuence{[1]|2|3|4}]:LEVel?\n\r"
    "TRIGger[:SEQuence{[1]|2|3|4}]:RUN:STATe <1|0|ON|OFF>\n\r"
    "TRIGger[:SEQuence{[1]|2|3|4}]:RUN:STATe?\n\r"
    "TRIGger[:SEQuence{[1]|2|3|4}]:SLOPe <POSitive|NEGative>\n\r"
    "TRIGger[:SEQuence{[1]|2|3|4}]:SLOPe?\n\r"
    "TRIGger[:SEQuence{[1]|2|3|4}]:SOURce <INTernal{1|2|3|4}>\n\r"
    "TRIGger[:SEQuence{[1]|2|3|4}]:SOURce?\n\r"
    "TRIGger[:SEQuence[2]]:TYPe <INFerior|SUPerior|INSide|OUTside>\n\r"
    "TRIGger[:SEQuence[2]]:TYPe?\n\r",
};

// Static storage for the requested file name: only the buffer's address travels in the setting
// request, and the save runs after this handler has returned, so the text cannot live on the
// handler's stack. The extra byte holds the terminator of a name of the full kHardcopyNameMax
// characters.
char tc_g_hardcopyName[kHardcopyNameMax + 1];
// Snapshot of hardcopyCount() taken as each HCOPy request is queued; starts at {0, 0} and is
// overwritten by every later HcopSdum call.
THardcopyCount o_g_hardcopyBefore{0, 0};

// HCOPy:SDUMp[:IMMediate] ["name"]: the root window saves the screen in its own thread, after
// this returns; the interpreter waits for it after the release and reports a picture not saved.
int HcopSdum(indic* ind, char* area, pipe_dial* requests, int16_t* requestCount)
{
    // Header levels 0 through 2 (HCOPy, SDUMp, IMMediate) are checked; any nonzero result is the
    // command's error and nothing is queued.
    if (int r = handlerStart(ind, requestCount, 2))
        return r;
    // Zero stays in the request when no parameter is given, which asks for the dated name.
    intptr_t name = 0;
    // The name parameter is optional; with none, the request carries 0.
    if (ind->paramCount >= 1) {
        // The text is checked before anything is copied, so a refused name leaves the buffer as
        // the previous request left it.
        const char* text = paramText(area, 0);
        // The name every writer takes; a longer one is refused, not cut: a cut one would
        // replace another picture. An empty one asks for the dated name, as no name does.
        if (*text && (!fileNameIsStorable(text) || std::strlen(text) > kHardcopyNameMax))
            return kErrFileName;
        // Here length is at most kHardcopyNameMax, since a longer non-empty text was refused just
        // above. An empty text gives length 0.
        const size_t length = std::strlen(text);
        // The copy fits: at most kHardcopyNameMax characters into a buffer of kHardcopyNameMax +
        // 1. For an empty text nothing is copied.
        std::memcpy(tc_g_hardcopyName, text, length);
        // The terminator is written by hand because memcpy does not copy one. With an empty text
        // the buffer becomes an empty string, so the request carries a non-null pointer to "",
        // which the comment above treats like no name.
        tc_g_hardcopyName[length] = '\0';
        // The pointer is carried in the integer value field of the setting. It is nonzero whenever
        // a parameter was given, even an empty one.
        name = reinterpret_cast<intptr_t>(tc_g_hardcopyName);
    }
    // Queued like any other setting. Unlike the meter handlers, the result of settingsTakenInMode
    // is not used here.
    addSetting(requests, requestCount, param::hardcopyRequest, name);
    // The count is read after the request is queued and before the interpreter releases it, so it
    // reflects the state before this save.
    o_g_hardcopyBefore = hardcopyCount();
    // Marks the command so the interpreter runs the hardcopy follow-up, waiting for the save after
    // the release.
    ind->postAction = kPostActionHardcopy;
    // Success only means the request was queued; whether the picture was saved is known only after
    // the follow-up.
    return 0;
}

// HELP [keyword] and HELP? [keyword]: the keyword's command forms, or the keyword list.
int Help(indic* ind, char* area, pipe_dial*, int16_t* requestCount)
{
    *requestCount = 0;
    // Default answer: the keyword list, used for HELP with no parameter and for an index outside
    // the table.
    const char* text = SCPIDirectoryList;
    // With no parameter the keyword list is sent.
    if (ind->paramCount >= 1) {
        // The keyword arrives as an index into SCPICommandList, whose texts follow the HELP
        // table's order.
        const uint16_t keyword = paramIndex(area, 0);
        // The unsigned index cannot be negative, so this single bound check keeps the table read
        // in range; a larger index falls back to the keyword list.
        if (keyword < kScpiHelpKeywords)
            text = SCPICommandList[keyword];
    }
    // The whole text goes out as one message, its length counted by strlen. Each line already ends
    // in \n\r, so nothing is appended.
    PutMessage(text, static_cast<int32_t>(std::strlen(text)));
    // Help always reports success and queues no settings, since *requestCount was cleared on
    // entry.
    return 0;
}
