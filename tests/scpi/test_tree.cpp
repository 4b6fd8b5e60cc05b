/*
 * Checks the SCPI command tree from several sides: its shape and counts, that every header of a
 * fixed vocabulary resolves to the right handler, letters and set/query flags, how numeric
 * suffixes land on levels, that every line of the help's command lists names what the tree takes,
 * and how scpi_init resets a path. The helpers levels, shortForm and longForm turn a header
 * pattern into the words a user may type, and resolve walks those words through tree() with
 * search, as the interpreter does, filling an indic on the way. The help checks rest on
 * bracketFault, withoutSuffixes, splitTop, alternatives and wordFault. That last one asks the same
 * mnemonic and number decoders the parameters use. Every test calls scpi_init on its indic before
 * walking, so no state is carried from one walk to the next.
 */
#include "scpi/Arbre.h"
#include "scpi/fct.h"
#include "scpi/header.h"
#include "scpi/help.h"
#include "scpi/lex.h"
#include "scpi/params.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// One row of the expected vocabulary: a header pattern and what the tree's entry for it must hold.
struct Header {
    const char* pattern;  // short form in capitals, optional levels in brackets
    const char* forms;    // "S", "Q" or "SQ"
    THandler handler;
    // Expected paramLetters of the entry; nullptr stands for a header without parameters and is
    // compared as the empty string.
    const char* letters;
};

// The command vocabulary, one line per command header.
const Header kVocabulary[] = {
    {"*CLS", "S", Cls, nullptr}, {"*ESE", "SQ", Ese, "b"}, {"*ESR", "Q", Esr, nullptr},
    {"*IDN", "Q", Idn, nullptr}, {"*OPC", "SQ", Opc, nullptr}, {"*RST", "S", Rst, nullptr},
    {"*SRE", "SQ", Sre, "b"}, {"*STB", "Q", Stb, nullptr}, {"*TRG", "S", Trg, nullptr},
    {"*TST", "Q", Tst, nullptr}, {"*WAI", "S", Wai, nullptr},
    {"ABORt", "S", Abor, nullptr},
    {"ARM[:SEQuence]:COUPling", "SQ", ArmCoup, "D"},
    {"ARM[:SEQuence]:FILTer:HPASs[:STATe]", "SQ", ArmFiltHpas, "a"},
    {"ARM[:SEQuence]:FILTer:LPASs[:STATe]", "SQ", ArmFiltLpas, "a"},
    {"ARM[:SEQuence]:HYSTeresis", "SQ", ArmHyst, "b"},
    {"ARM[:SEQuence]:LEVel", "SQ", ArmLev, "d"},
    {"ARM[:SEQuence]:SLOPe", "SQ", ArmSlop, "G"},
    {"ARM[:SEQuence]:SOURce", "SQ", ArmSour, "Z"},
    {"AUTOSet:EXEcute", "S", AutosExe, nullptr},
    {"CALCulate:MATH[:EXPRession][:DEFine]", "SQ", CalcMath, "f"},
    {"CALCulate:MATH[:EXPRession]:DELete", "S", CalcMathDel, nullptr},
    {"CALCulate:TRANsform:FREQuency[:STATe]", "SQ", CalcTranFreq, "a"},
    {"CALCulate:TRANsform:FREQuency:WINDow", "SQ", CalcTranFreqWind, "I"},
    {"DEVice:MODe", "SQ", DevMod, "Q"},
    {"DISPlay:BRIGhtness", "S", DispBrig, "m"},
    {"DISPlay[:WINDow]:CURSor:REFerence", "SQ", DispCursRef, "M"},
    {"DISPlay[:WINDow]:CURSor:STATe", "SQ", DispCursStat, "a"},
    {"DISPlay[:WINDow]:CURSor:TIME:POSition", "SQ", DispCursTimePos, "c"},
    {"DISPlay[:WINDow]:CURSor:TIME:YPOSition", "Q", DispCursTimeYpos, "c"},
    {"DISPlay[:WINDow]:CURSor:VOLT:POSition", "SQ", DispCursVoltPos, "d"},
    {"DISPlay[:WINDow]:TRACe:FORMat", "SQ", DispTracForm, "K"},
    {"DISPlay[:WINDow]:TRACe:MODE", "SQ", DispTracMode, "L"},
    {"DISPlay[:WINDow]:TRACe:STATe", "SQ", DispTracStat, "a"},
    {"DISPlay[:WINDow]:TRACe:X[:SCALe]:PDIVision", "SQ", DispTracXPdiv, "c"},
    {"DISPlay[:WINDow]:TRACe:XY:XDEFine", "SQ", DispTracXYXdef, "M"},
    {"DISPlay[:WINDow]:TRACe:XY:YDEFine", "SQ", DispTracXYYdef, "M"},
    {"DISPlay[:WINDow]:TRACe:Y:LABel", "SQ", DispTracYLab, "e"},
    {"DISPlay[:WINDow]:TRACe:Y[:SCALe]:PDIVision", "SQ", DispTracYPdiv, "m"},
    {"DISPlay[:WINDow]:TRACe:Y:SPACing", "SQ", DispTracYSpac, "J"},
    {"FORMat[:DATA]", "SQ", Form, "P"},
    {"FORMat:DINTerchange", "SQ", FormDint, "a"},
    {"HCOPy:SDUMp[:IMMediate]", "S", HcopSdum, "j"},
    {"HELP", "SQ", Help, "R"},
    {"INITiate:CONTinuous:NAME", "S", InitContName, "Ba"},
    {"INITiate[:IMMediate]:NAME", "S", InitName, "B"},
    {"INPut:COUPling", "SQ", InpCoup, "C"},
    {"INPut:DMM:BANDwidth:RESolution", "SQ", InpDmmBandRes, "h"},
    {"INPut:DMM:COUPling", "SQ", InpDmmCoup, "X"},
    {"MEASure:AC", "Q", MeasAc, "M^"},
    {"MEASure:AMPLitude", "Q", MeasAmpl, "M"},
    {"MEASure:CURSor:DTIME", "Q", MeasCursDtime, nullptr},
    {"MEASure:CURSor:DVOLT", "Q", MeasCursDvolt, nullptr},
    {"MEASure:DMM", "Q", MeasDmm, "M"},
    {"MEASure:FALL:OVERshoot", "Q", MeasFallOver, "M"},
    {"MEASure:FALL:TIME", "Q", MeasFallTime, "M"},
    {"MEASure:FREQuency", "Q", MeasFreq, "M"},
    {"MEASure:FTIME", "Q", MeasFallTime, "M"},
    {"MEASure:HIGH", "Q", MeasHigh, "M"},
    {"MEASure:LOW", "Q", MeasLow, "M"},
    {"MEASure:MANual:PHASe", "Q", MeasManPhas, nullptr},
    {"MEASure:MAXimum", "Q", MeasMax, "M"},
    {"MEASure:MINimum", "Q", MeasMin, "M"},
    {"MEASure:NWIDth", "Q", MeasNwid, "M"},
    {"MEASure:PDUTycycle", "Q", MeasPdut, "M"},
    {"MEASure:PERiod", "Q", MeasPer, "M"},
    {"MEASure:PTPeak", "Q", MeasPtp, "M"},
    {"MEASure:PULse:COUNt", "Q", MeasPulCoun, "M"},
    {"MEASure:PWIDth", "Q", MeasPwid, "M"},
    {"MEASure:RISE:OVERshoot", "Q", MeasRiseOver, "M"},
    {"MEASure:RISE:TIME", "Q", MeasRiseTime, "M"},
    {"MEASure:RTIME", "Q", MeasRiseTime, "M"},
    {"MEASure:SUM", "Q", MeasSum, "M"},
    {"MEASure:VOLT[:DC]", "Q", MeasVolt, "M"},
    {"MMEMory:CATalog", "Q", MmemCat, "["},
    {"MMEMory:CDIRectory", "SQ", MmemCdir, "e"},
    {"MMEMory:DATA", "SQ", MmemData, "eg"},
    {"MMEMory:DELete", "S", MmemDel, "e["},
    {"MMEMory:LOAD:MACRo", "S", MmemLoadMacr, "Me["},
    {"MMEMory:LOAD:STATe", "S", MmemLoadStat, "e["},
    {"MMEMory:LOAD:TRACe", "S", MmemLoadTrac, "e["},
    {"MMEMory:MSIS", "SQ", MmemMsis, "["},
    {"MMEMory:STORe:MACRo", "S", MmemStorMacr, "Me["},
    {"MMEMory:STORe:STATe", "S", MmemStorStat, "e["},
    {"MMEMory:STORe:TRACe", "S", MmemStorTrac, "e["},
    {"PASSFAIL:BEEP", "SQ", PassfailBeep, "a"},
    {"PASSFAIL:CONTrol", "SQ", PassfailCont, "a"},
    {"PASSFAIL:COUNt:ALL", "Q", PassfailCountAll, nullptr},
    {"PASSFAIL:COUNt:FAIL", "Q", PassfailCountFail, nullptr},
    {"PASSFAIL:COUNt:PASS", "Q", PassfailCountPass, nullptr},
    {"PASSFAIL:DISPlay", "SQ", PassfailDisp, "_"},
    {"PASSFAIL:LOAD", "S", PassfailLoad, "e["},
    {"PASSFAIL:SAVE", "S", PassfailSave, "e["},
    {"PASSFAIL:SOURCE", "SQ", PassfailSource, "F"},
    {"PASSFAIL:STATE", "SQ", PassfailState, "a"},
    {"PASSFAIL:XMASK", "SQ", PassfailXmask, "m"},
    {"PASSFAIL:YMASK", "SQ", PassfailYmask, "m"},
    {"[SENSe:]AVERage:COUNt", "SQ", AverCoun, "b"},
    {"[SENSe:]AVERage[:STATe]", "SQ", Aver, "a"},
    {"[SENSe:]AVERage:TYPE", "SQ", AverType, "H"},
    {"[SENSe:]BANDwidth[:RESolution][:RESolution]", "SQ", BandRes, "h"},
    {"[SENSe:]FUNCtion", "SQ", SensFunc, "W"},
    {"[SENSe:]RANGe:AUTO", "SQ", SensRangAuto, "a"},
    {"[SENSe:]RANGe:CAPA", "SQ", SensRangCapa, "n"},
    {"[SENSe:]RANGe:OHM", "SQ", SensRangOhm, "o"},
    {"[SENSe:]RANGe:VOLT", "SQ", SensRangVolt, "d"},
    {"[SENSe:]SWEep:OFFSet:TIME", "SQ", SensSweOffsTime, "c"},
    {"[SENSe:]VOLTage[:DC]:RANGe:OFFSet", "SQ", VoltRangOffs, "d"},
    {"[SENSe:]VOLTage[:DC]:RANGe:PTPeak", "SQ", VoltRangPtp, "d"},
    {"SYSTem:COMMunicate:SOCKet:ADDRess", "SQ", SystCommSockAddr, "e"},
    {"SYSTem:COMMunicate:SOCKet:WIFI", "S", SystCommSockWifi, "eee"},
    {"SYSTem:DATE", "SQ", SystDate, "bbb"},
    {"SYSTem:ERRor[:NEXT]", "Q", SystErr, nullptr},
    {"SYSTem:KLOCK", "SQ", SystKlock, "a"},
    {"SYSTem:SET", "SQ", SystSet, "g"},
    {"SYSTem:TIME", "SQ", SystTime, "bbb"},
    {"TRACe:CATalog", "Q", TracCat, nullptr},
    {"TRACe:LIMit", "SQ", TracLim, "bbb"},
    {"TRACe[:DATA]", "Q", Trac, "T"},
    {"TRIGger[:SEQuence]:ATRIGger[:STATe]", "SQ", TrigAtrig, "a"},
    {"TRIGger[:SEQuence]:COUPling", "SQ", TrigCoup, "D"},
    {"TRIGger[:SEQuence]:DEFine", "Q", TrigDef, nullptr},
    {"TRIGger[:SEQuence]:DELay", "SQ", TrigDel, "c"},
    {"TRIGger[:SEQuence]:DELDpulse", "SQ", TrigDeld, "c"},
    {"TRIGger[:SEQuence]:ECOunt", "SQ", TrigEco, "b"},
    {"TRIGger[:SEQuence]:FILTer:HPASs[:STATe]", "SQ", TrigFiltHpas, "a"},
    {"TRIGger[:SEQuence]:FILTer:LPASs[:STATe]", "SQ", TrigFiltLpas, "a"},
    {"TRIGger[:SEQuence]:HOLDoff", "SQ", TrigHold, "c"},
    {"TRIGger[:SEQuence]:HYSTeresis", "SQ", TrigHyst, "b"},
    {"TRIGger[:SEQuence]:LEVel", "SQ", TrigLev, "d"},
    {"TRIGger[:SEQuence]:RUN:STATe", "SQ", TrigRunStat, "a"},
    {"TRIGger[:SEQuence]:SLOPe", "SQ", TrigSlop, "G"},
    {"TRIGger[:SEQuence]:SOURce", "SQ", TrigSour, "F"},
    {"TRIGger[:SEQuence]:TYPe", "SQ", TrigTyp, "Y"},
    {"ZC:CALibration:ACQSize", "S", ZcCalAcqs, nullptr},
    {"ZC:CALibration:BW", "SQ", ZcCalBw, "b"},
    {"ZC:CALibration:CAT", "S", ZcCalCat, "bb"},
    {"ZC:CALibration:CDC", "S", ZcCalCdc, nullptr},
    {"ZC:CALibration:CORTEMP", "S", ZcCalCorTemp, "b"},
    {"ZC:CALibration:DMM", "S", ZcCalDmm, "mmmmm"},
    {"ZC:CALibration:FLASH", "S", ZcCalFlash, nullptr},
    {"ZC:CALibration:IDENTify", "S", ZcCalIdent, "ee"},
    {"ZC:CALibration:IGAMme", "S", ZcCalIGamme, nullptr},
    {"ZC:CALibration:INIT", "S", ZcCalInit, nullptr},
    {"ZC:CALibration:LIST", "SQ", ZcCalList, "g"},
    {"ZC:CALibration:LVL", "S", ZcCalLvl, nullptr},
    {"ZC:CALibration:MATrix", "Q", ZcCalMat, nullptr},
    {"ZC:CALibration:PIP", "S", ZcCalPip, "b"},
    {"ZC:CALibration:SNUMber", "SQ", ZcCalSnum, "e"},
    {"ZC:CALibration:TST", "Q", ZcCalTst, nullptr},
    {"ZC:CALibration:VN", "S", ZcCalVn, nullptr},
    {"ZC:CALibration:VOS", "S", ZcCalVos, nullptr},
    {"ZC:CALibration:VP", "S", ZcCalVp, nullptr},
    {"ZC:HTTP", "Q", ZcHttp, "e"},
};

// One level of a header pattern, as levels() splits it.
struct Level {
    std::string mnemonic;  // as written: short form in capitals
    // True when the level was written inside brackets and may be left out.
    bool optional;
};

// Splits a pattern into its levels: "ARM[:SEQuence]:COUPling" gives ARM, SEQuence (optional),
// COUPling; "[SENSe:]AVERage" gives SENSe (optional), AVERage.
std::vector<Level> levels(const char* pattern)
{
    std::vector<Level> out;
    std::string p = pattern;
    size_t i = 0;
    while (i < p.size()) {
        bool optional = false;
        if (p[i] == '[') {
            optional = true;
            ++i;
        }
        // A level after the first starts after its colon, whether or not a bracket came before it.
        if (p[i] == ':')
            ++i;
        size_t end = i;
        // The mnemonic ends at the next colon or bracket, so "[:RESolution][:RESolution]" yields
        // two optional levels of the same name.
        while (end < p.size() && p[end] != ':' && p[end] != '[' && p[end] != ']')
            ++end;
        out.push_back({p.substr(i, end - i), optional});
        i = end;
        // An optional first level is closed by ":]", the colon standing inside the brackets; the
        // other optional levels close with "]" alone.
        if (i + 1 < p.size() && p[i] == ':' && p[i + 1] == ']')
            i += 2;  // "[SENSe:]"
        else if (i < p.size() && p[i] == ']')
            ++i;
    }
    return out;
}

// Keeps the characters before the first lower-case letter, lowered: "SEQuence" gives "seq", "*CLS"
// gives "*cls", "ZC" gives "zc".
std::string shortForm(const std::string& m)
{
    std::string s;
    for (char c : m) {
        if (std::islower(static_cast<unsigned char>(c)))
            break;
        s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// The whole mnemonic lowered: "SEQuence" gives "sequence". The tree stores its keywords in this
// form.
std::string longForm(const std::string& m)
{
    std::string s;
    for (char c : m)
        s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Walks the written levels like the interpreter: search in the current node, descend on ":".
const entry* resolve(const std::vector<std::string>& written, indic* ind)
{
    // Level 0 keeps no earlier levels, so each walk starts at the root with its suffixes cleared.
    scpi_init(ind, 0);
    const node* n = tree();
    const entry* e = nullptr;
    for (size_t i = 0; i < written.size(); ++i) {
        // From the second word on, the walk can only go on through the child of the entry matched
        // before; an entry without one ends the walk with nullptr.
        if (i > 0) {
            if (!e || !e->child)
                return nullptr;
            n = e->child;
        }
        // search also records the level count and suffixes in ind, which the tests read after the
        // walk.
        e = search(n, written[i].c_str(), ind);
        if (!e)
            return nullptr;
    }
    return e;
}

// Depth-first gathering of the nodes under n. A node reachable from more than one entry is counted
// once and not walked again, which also ends the walk should the tree lead back to a node already
// seen.
void collect(const node* n, std::set<const node*>& nodes)
{
    if (!nodes.insert(n).second)
        return;
    for (int i = 0; i < n->entryCount; ++i) {
        if (n->entries[i].child)
            collect(n->entries[i].child, nodes);
    }
}

TEST(CommandTree, StructureCountsOrderAndFlags)
{
    std::set<const node*> nodes;
    collect(tree(), nodes);
    // 69 distinct nodes, shared ones counted once.
    EXPECT_EQ(nodes.size(), 69u);
    int entries = 0, handlers = 0, paths = 0, defaults = 0;
    for (const node* n : nodes) {
        ASSERT_GT(n->entryCount, 0);
        // A negative defaultEntry means the node has no optional child level; any other value must
        // index one of its entries.
        ASSERT_LT(n->defaultEntry, n->entryCount);
        if (n->defaultEntry >= 0) {
            ++defaults;
            const entry& d = n->entries[n->defaultEntry];
            EXPECT_TRUE(d.child || d.handler) << d.keyword;
        }
        for (int i = 0; i < n->entryCount; ++i) {
            const entry& e = n->entries[i];
            ++entries;
            std::string k = e.keyword;
            // The stored lengths must agree with the keyword: the long length is its full size,
            // the short one at least 1 and never beyond it.
            EXPECT_EQ(e.longLength, k.size()) << k;
            EXPECT_GE(e.shortLength, 1) << k;
            EXPECT_LE(e.shortLength, e.longLength) << k;
            EXPECT_LE(k.size(), 12u) << k;
            EXPECT_EQ(longForm(k), k);
            if (i > 0) {
                // Strictly ascending by strcmp within a node, so no keyword stands twice in one
                // node.
                EXPECT_LT(std::strcmp(n->entries[i - 1].keyword, e.keyword), 0) << "order at " << k;
            }
            if (e.handler) {
                ++handlers;
                EXPECT_TRUE(e.setAllowed || e.queryAllowed) << k;
            } else {
                ++paths;
                // A path header alone is "undefined": set flag, no query, no letters.
                EXPECT_TRUE(e.setAllowed) << k;
                EXPECT_FALSE(e.queryAllowed) << k;
                EXPECT_EQ(e.paramLetters, nullptr) << k;
                EXPECT_NE(e.child, nullptr) << k;
            }
        }
    }
    // Every entry is either a handler or a path, so 222 is 170 plus 52.
    EXPECT_EQ(entries, 222);
    EXPECT_EQ(handlers, 170);
    EXPECT_EQ(paths, 52);
    EXPECT_EQ(defaults, 24);
    EXPECT_EQ(tree()->entryCount, 30);
    ASSERT_GE(tree()->defaultEntry, 0);
    // The root's optional level is "sense", which is why a header such as FUNCtion resolves
    // without SENSe.
    EXPECT_STREQ(tree()->entries[tree()->defaultEntry].keyword, "sense");

    // A handler entry with an optional child carries the same handler and letters there.
    for (const node* n : nodes) {
        for (int i = 0; i < n->entryCount; ++i) {
            const entry& e = n->entries[i];
            // E.g. FORMat, whose child level DATA is optional: "FORM" and "FORM:DATA" must reach
            // the same command with the same forms.
            if (!e.handler || !e.child || e.child->defaultEntry < 0)
                continue;
            const entry& d = e.child->entries[e.child->defaultEntry];
            EXPECT_EQ(d.handler, e.handler) << e.keyword;
            EXPECT_EQ(std::string(d.paramLetters ? d.paramLetters : ""), e.paramLetters ? e.paramLetters : "");
            EXPECT_EQ(d.setAllowed, e.setAllowed) << e.keyword;
            EXPECT_EQ(d.queryAllowed, e.queryAllowed) << e.keyword;
        }
    }
}

TEST(CommandTree, EveryHeaderReachableInShortAndLongFormWithOrWithoutOptionalLevels)
{
    // 154 rows in kVocabulary; some reach more than one tree entry, through optional levels that
    // hold their own copy of the handler.
    EXPECT_EQ(sizeof kVocabulary / sizeof kVocabulary[0], 154u);
    std::set<const entry*> reached;
    for (const Header& h : kVocabulary) {
        std::vector<Level> lv = levels(h.pattern);
        std::vector<size_t> optional;
        for (size_t i = 0; i < lv.size(); ++i) {
            if (lv[i].optional)
                optional.push_back(i);
        }
        // Every choice of optional levels, in short, long and alternating forms.
        for (unsigned mask = 0; mask < (1u << optional.size()); ++mask) {
            // Form 0 writes every level short, 1 long, 2 alternates starting long: for
            // TRIGger[:SEQuence]:LEVel with SEQuence present, form 2 gives "trigger:seq:level".
            for (int form = 0; form < 3; ++form) {
                std::vector<std::string> written;
                std::vector<bool> present(lv.size(), true);
                for (size_t k = 0; k < optional.size(); ++k)
                    present[optional[k]] = (mask >> k) & 1;
                int depth = 0;
                for (size_t i = 0; i < lv.size(); ++i) {
                    if (!present[i])
                        continue;
                    // depth counts only the written levels, so the alternation follows what is
                    // typed, not the pattern.
                    bool useLong = form == 1 || (form == 2 && depth % 2 == 0);
                    written.push_back(useLong ? longForm(lv[i].mnemonic) : shortForm(lv[i].mnemonic));
                    ++depth;
                }
                std::string text;
                for (const std::string& w : written)
                    text += (text.empty() ? "" : ":") + w;
                indic ind;
                const entry* e = resolve(written, &ind);
                ASSERT_NE(e, nullptr) << text;
                reached.insert(e);
                EXPECT_EQ(e->handler, h.handler) << text;
                EXPECT_EQ(std::string(e->paramLetters ? e->paramLetters : ""), h.letters ? h.letters : "") << text;
                // The entry's set and query flags must match exactly the S and Q of the row,
                // neither more nor fewer.
                EXPECT_EQ(e->setAllowed != 0, std::strchr(h.forms, 'S') != nullptr) << text;
                EXPECT_EQ(e->queryAllowed != 0, std::strchr(h.forms, 'Q') != nullptr) << text;
                // Suffix levels count the optional levels, written or not, up to the last
                // one written (BANDwidth:RESolution is ambiguous: its two levels share a name).
                size_t last = 0;
                // last is the index of the deepest written level. Omitted levels before it still
                // count, trailing omitted ones do not: "func" for [SENSe:]FUNCtion gives last 1
                // and count 2, "trig:atr" for TRIGger[:SEQuence]:ATRIGger[:STATe] gives last 2 and
                // count 3.
                for (size_t i = 0; i < lv.size(); ++i) {
                    if (present[i])
                        last = i;
                }
                if (std::string(h.pattern).find("RESolution][") == std::string::npos) {
                    EXPECT_EQ(ind.count, static_cast<int>(last) + 1) << text;
                }
            }
        }
    }
    // 170 equals the handler count found by StructureCountsOrderAndFlags.
    EXPECT_EQ(reached.size(), 170u);  // every handler entry of the tree
}

TEST(CommandTree, OptionalLevelsMatchingAndSuffixes)
{
    indic ind;
    const entry* func = resolve({"func"}, &ind);
    ASSERT_NE(func, nullptr);
    EXPECT_EQ(func->handler, &SensFunc);  // SENSe is the root's optional level
    // Count 2: the omitted SENSe level is counted along with FUNCtion.
    EXPECT_EQ(ind.count, 2);

    const entry* a = resolve({"trig", "lev"}, &ind);
    // SEQuence, though not written, is counted between TRIGger and LEVel.
    EXPECT_EQ(ind.count, 3);
    const entry* b = resolve({"trigger", "level"}, &ind);
    const entry* c = resolve({"trigger", "sequence", "level"}, &ind);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_EQ(a->handler, &TrigLev);
    // Only the exact short or long form: nothing in between, nothing longer.
    EXPECT_EQ(resolve({"trigg"}, &ind), nullptr);
    EXPECT_EQ(resolve({"trig", "leve"}, &ind), nullptr);
    EXPECT_EQ(resolve({"trig", "levels"}, &ind), nullptr);

    const entry* form = resolve({"form"}, &ind);
    const entry* formData = resolve({"form", "data"}, &ind);
    ASSERT_NE(form, nullptr);
    ASSERT_NE(formData, nullptr);
    EXPECT_EQ(form->handler, formData->handler);

    const entry* arm = resolve({"arm"}, &ind);
    ASSERT_NE(arm, nullptr);
    // ARM has only a path entry at its own level, so the walk succeeds but finds no handler.
    EXPECT_EQ(arm->handler, nullptr);  // a path entry: alone it is an undefined header
    const entry* freq = resolve({"meas", "freq"}, &ind);
    ASSERT_NE(freq, nullptr);
    EXPECT_FALSE(freq->setAllowed);
    EXPECT_TRUE(freq->queryAllowed);

    // Suffixes: the one written on a mnemonic found through an optional level moves up to its
    // own level, so handlers find each suffix at a fixed level.
    struct Case {
        // The words typed, one per level, each with any numeric suffix still attached.
        std::vector<std::string> words;
        // Expected ind.suffix for each level from 0; a level whose word carries no number has
        // suffix 1.
        std::vector<int> suffixes;  // levels 0.. after the walk
        // Expected ind.count after the walk, counting omitted optional levels as in resolve's
        // cases.
        int count;
    } cases[] = {
        {{"trig", "lev2"}, {1, 1, 2}, 3},
        {{"trig3", "seq2", "lev4"}, {3, 2, 4}, 3},
        {{"trace12"}, {12}, 1},
        {{"func5"}, {1, 5}, 2},
        {{"sens", "volt2", "rang", "offs"}, {1, 2, 1, 1, 1}, 5},
        {{"volt2", "rang", "offs"}, {1, 2, 1, 1, 1}, 5},
        {{"*cls65537"}, {32767}, 1},  // saturated: never wraps round to 1
        {{"*cls99999999"}, {32767}, 1},
        {{"syst", "err0"}, {1, 0}, 2},
    };
    // Same walk as resolve, except that each word first goes through explode with its text and
    // length, and the suffix values are then read from ind. E.g. trig3:seq2:lev4 must give
    // suffixes 3, 2, 4 and count 3.
    for (const Case& k : cases) {
        scpi_init(&ind, 0);
        const node* n = tree();
        const entry* e = nullptr;
        std::string text;
        for (const std::string& w : k.words) {
            // Each word after the first descends into the child of the entry just matched.
            if (e)
                n = e->child;
            ASSERT_NE(n, nullptr);
            lex l{};
            std::strcpy(l.text, w.c_str());
            // The length is passed apart from the text, as lex keeps both.
            l.textLength = static_cast<int16_t>(w.size());
            explode(&l, &ind);
            e = search(n, l.text, &ind);
            text += w + ":";
            ASSERT_NE(e, nullptr) << text;
        }
        EXPECT_EQ(ind.count, k.count) << text;
        for (size_t i = 0; i < k.suffixes.size(); ++i)
            EXPECT_EQ(ind.suffix[i], k.suffixes[i]) << text << " level " << i;
    }
}

// ---- the help's syntax summary against the tree

// Where the brackets, braces, angle brackets and quotes of a help line are wrong: "" when they
// pair and nest, no blank stands inside them (but within quotes) and one blank separates the
// header from its parameters.
std::string bracketFault(const std::string& line)
{
    // open is the stack of brackets not yet closed, innermost last.
    std::string open;
    bool quoted = false;
    int blanks = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        const std::string at = " at " + std::to_string(i);
        // A quote may only open directly inside angle brackets, as in <"name">; a second quote
        // closes it anywhere.
        if (c == '"') {
            if (!quoted && (open.empty() || open.back() != '<'))
                return "quote outside <>" + at;
            quoted = !quoted;
        } else if (quoted) {
            continue;
        } else if (c == '[' || c == '{' || c == '<') {
            open += c;
        } else if (c == ']' || c == '}' || c == '>') {
            // Each closer must match the innermost opener: "[<x]>" fails at "]".
            const char want = c == ']' ? '[' : c == '}' ? '{' : '<';
            if (open.empty() || open.back() != want)
                return std::string("unpaired ") + c + at;
            open.pop_back();
        } else if (c == ' ' && !open.empty()) {
            return "blank inside " + open + at;
        } else if (c == ' ' && (++blanks > 1 || i == 0 || i + 1 == line.size())) {
            return "a blank not between the header and its parameters" + at;
        }
    }
    // Reached only after the whole line: a quote or group still open at its end is a fault too.
    if (quoted)
        return "unclosed quote";
    if (!open.empty())
        return "unclosed " + open;
    return "";
}

// Cuts every group of the pattern that holds only suffix notation ("{[1]|2|3|4}", "[1]").
std::string withoutSuffixes(std::string p)
{
    for (size_t i = 0; i < p.size(); ++i) {
        // Only braces and square brackets open a group here; angle brackets are left alone.
        const char close = p[i] == '{' ? '}' : p[i] == '[' ? ']' : '\0';
        if (!close)
            continue;
        // Finds the matching closer, counting nesting of the same kind only, so "{[1]|2}" is taken
        // as one brace group.
        size_t depth = 0, end = i;
        for (; end < p.size(); ++end) {
            if (p[end] == p[i])
                ++depth;
            else if (p[end] == close && --depth == 0)
                break;
        }
        const std::string inner = p.substr(i + 1, end - i - 1);
        // Erased only when closed and holding nothing but digits, brackets and bars:
        // "INPut{[1]|2|3|4}:COUPling" becomes "INPut:COUPling", while "[:DATA]" stays.
        if (end < p.size() && !inner.empty() && inner.find_first_not_of("0123456789[]|") == std::string::npos) {
            p.erase(i, end - i + 1);
            // Another character has moved to i, so it must be looked at again; at i 0 the unsigned
            // decrement wraps and the loop's increment brings it back to 0.
            --i;
        }
    }
    return p;
}

// Lowers every character, like longForm, for parameter words.
std::string lower(const std::string& w)
{
    std::string s;
    for (char c : w)
        s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Splits at the separator where no bracket, brace, angle bracket or quote is open.
std::vector<std::string> splitTop(const std::string& text, char separator)
{
    // Starts with one empty part, so text without the separator gives one part and empty text
    // gives one empty string.
    std::vector<std::string> parts(1);
    int depth = 0;
    bool quoted = false;
    for (char c : text) {
        // Brackets inside quotes do not change depth, and a separator inside quotes stays in the
        // part.
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && (c == '<' || c == '{' || c == '['))
            ++depth;
        else if (!quoted && (c == '>' || c == '}' || c == ']'))
            --depth;
        // The separator itself is never copied into a part: "<a>,{B|C}" split at ',' gives "<a>"
        // and "{B|C}".
        if (c == separator && depth == 0 && !quoted)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// What is wrong with one word of a parameter for the letter that decodes it: "" when nothing.
// A word in lower case names what the user writes there. Any other word is one of the
// letter's mnemonics, or of a number's words.
std::string wordFault(const std::string& word, char letter)
{
    // A word in lower case only, like "name", is a placeholder and accepted whatever the letter.
    const bool upper = word.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos;
    const bool lowerCase = word.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos;
    if (lowerCase && !upper)
        return "";
    // Zero-filled, so the lowered copy is terminated for the decoders.
    std::vector<char> text(word.size() + 16, '\0');
    std::memcpy(text.data(), lower(word).c_str(), word.size());
    // A letter with a mnemonic table accepts only words search_mnemo finds there; kMnemoNone is
    // its answer for none.
    if (mnemonicTable(letter))
        return search_mnemo(text.data(), letter, kMnemoNone) != kMnemoNone ? "" : word + " is no mnemonic of " + letter;
    // Without a table, a word with no lower case (digits, "MAX", "ON", "HH") is accepted
    // unchecked.
    if (!lowerCase)
        return "";  // a number, a number's word (MAX, ON) or a field (HH)
    // A mixed-case word such as "MINimum" must be one sp_num_search knows; a result of 1 counts as
    // not found.
    return sp_num_search(text.data()) != 1 ? "" : word + " is no word of a number";
}

// Each word one alternative names: "INT{1|2|3|4}" stands for INT1 to INT4.
std::vector<std::string> alternatives(const std::string& choice)
{
    const size_t brace = choice.find('{');
    // A word without a trailing brace group stands for itself alone.
    if (brace == std::string::npos || choice.back() != '}')
        return {choice};
    std::vector<std::string> out;
    for (const std::string& suffix : splitTop(choice.substr(brace + 1, choice.size() - brace - 2), '|'))
        out.push_back(choice.substr(0, brace) + suffix);
    return out;
}

// Every line of the help's command lists is well formed, and names a header of the tree in its
// long and short form, with the forms (set, "?") the tree takes and, for each parameter, words
// the parameter's decoder knows: no bracket left open, no two words glued into one.
TEST(CommandTree, EveryHelpLineIsWellFormedAndNamesWhatTheTreeTakes)
{
    int lines = 0;
    for (int k = 0; k < kScpiHelpKeywords; ++k) {
        const std::string text = SCPICommandList[k];
        // Each line ends with "\n\r" and the next starts two characters later.
        for (size_t at = 0, end; at < text.size(); at = end + 2) {
            end = text.find("\n\r", at);
            // The last line of each list must end with "\n\r" as well.
            ASSERT_NE(end, std::string::npos) << k;
            const std::string line = text.substr(at, end - at);
            SCOPED_TRACE(line);
            ++lines;
            EXPECT_EQ(bracketFault(line), "");
            // The fault was already reported; the later steps would only add noise on a badly
            // bracketed line.
            if (!bracketFault(line).empty())
                continue;
            if (line.empty()) {
                ADD_FAILURE() << "an empty line";
                continue;
            }

            // The header runs to the first blank and the parameters follow it; with no blank the
            // whole line is the header.
            const size_t blank = line.find(' ');
            std::string header = line.substr(0, blank);
            const std::string params = blank == std::string::npos ? "" : line.substr(blank + 1);
            bool set = true, query = false;
            // "[?]" marks a command with both forms, a bare "?" a query only; anything else is
            // taken as set only.
            if (header.size() > 3 && header.compare(header.size() - 3, 3, "[?]") == 0) {
                query = true;
                header.resize(header.size() - 3);
            } else if (header.back() == '?') {
                set = false;
                query = true;
                header.pop_back();
            }
            // Suffix notation is dropped first, so "INPut{[1]|2}:COUPling" is checked as
            // INPut:COUPling.
            header = withoutSuffixes(header);
            if (header.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz*:[]") != std::string::npos) {
                ADD_FAILURE() << "more than levels and suffixes in the header: " << header;
                continue;
            }

            // With every optional level and with none, in long and in short form.
            const std::vector<Level> lv = levels(header.c_str());
            const entry* found = nullptr;
            bool resolved = true;
            // Four walks: optional levels left out or written, each in short and in long form. All
            // four must reach the same handler.
            for (int optional = 0; optional < 2; ++optional) {
                for (int shortWords = 0; shortWords < 2; ++shortWords) {
                    std::vector<std::string> written;
                    for (const Level& l : lv) {
                        if (!l.optional || optional)
                            written.push_back(shortWords ? shortForm(l.mnemonic) : longForm(l.mnemonic));
                    }
                    indic ind;
                    const entry* e = resolve(written, &ind);
                    // A failing walk is reported but the others still run, so one message names
                    // each failing spelling.
                    if (!e || !e->handler || (found && e->handler != found->handler)) {
                        ADD_FAILURE() << "no command or another at " << header << (optional ? " with" : " without")
                                      << " its optional levels" << (shortWords ? ", short" : ", long");
                        resolved = false;
                    }
                    found = e;
                }
            }
            if (!resolved)
                continue;
            // The line may claim fewer forms than the tree takes, never more.
            EXPECT_TRUE(!set || found->setAllowed) << "no set form";
            EXPECT_TRUE(!query || found->queryAllowed) << "no query form";

            // Parameters in order; a "[" "]" pair makes the ones in it optional.
            std::string flat;
            // Brackets around optional parameters are dropped so every parameter keeps its place
            // in order.
            for (char c : params) {
                if (c != '[' && c != ']')
                    flat += c;
            }
            if (flat.empty())
                continue;
            const std::string letters = found->paramLetters ? found->paramLetters : "";
            const std::vector<std::string> pieces = splitTop(flat, ',');
            // Fewer parameters than letters are allowed, as trailing ones may be left out of the
            // line; more are not.
            if (pieces.size() > letters.size()) {
                ADD_FAILURE() << "more parameters than the command takes";
                continue;
            }
            for (size_t p = 0; p < pieces.size(); ++p) {
                const std::string& piece = pieces[p];
                const char first = piece.empty() ? ' ' : piece.front(), last = piece.empty() ? ' ' : piece.back();
                // At least one character between the delimiters, so inner is never empty below.
                if (piece.size() < 3 || !((first == '<' && last == '>') || (first == '{' && last == '}'))) {
                    ADD_FAILURE() << "parameter " << p << " not in <> or {}: " << piece;
                    continue;
                }
                const std::string inner = piece.substr(1, piece.size() - 2);
                // A quoted parameter is a string, which the tree decodes with letter 'e'.
                if (inner.front() == '"') {
                    EXPECT_EQ(letters[p], 'e') << "a quoted parameter for letter " << letters[p];
                    continue;
                }
                // Each alternative between bars is expanded, "INT{1|2|3|4}" into four words, and
                // each word checked for the parameter's letter.
                for (const std::string& choice : splitTop(inner, '|')) {
                    EXPECT_FALSE(choice.empty()) << "empty alternative in " << piece;
                    for (const std::string& word : alternatives(choice))
                        EXPECT_EQ(wordFault(word, letters[p]), "") << "parameter " << p;
                }
            }
        }
    }
    // 201 lines across all the help's command lists.
    EXPECT_EQ(lines, 201);
}

TEST(CommandTree, PathResetAndSuffixCheck)
{
    indic ind;
    scpi_init(&ind, 0);
    // Distinct suffixes 5, 6, 7 and so on, and nonzero flags, so what the reset keeps and clears
    // shows.
    for (int i = 0; i < kScpiLevels; ++i)
        ind.suffix[i] = static_cast<int16_t>(i + 5);
    ind.query = ind.paramCount = ind.postAction = 3;
    // Keeping 2 levels leaves count at 2 and the first two suffixes as they were.
    scpi_init(&ind, 2);
    EXPECT_EQ(ind.count, 2);
    EXPECT_EQ(ind.suffix[0], 5);
    EXPECT_EQ(ind.suffix[1], 6);
    // Every level past the kept ones goes back to suffix 1, the value of an unwritten suffix.
    for (int i = 2; i < kScpiLevels; ++i)
        EXPECT_EQ(ind.suffix[i], 1);
    EXPECT_EQ(ind.query, 0);
    EXPECT_EQ(ind.paramCount, 0);
    EXPECT_EQ(ind.postAction, 0);
    // The results are pinned for ranges starting within and past the two kept levels, and for an
    // end beyond every level.
    EXPECT_EQ(tstind(&ind, 0, 9), 2);
    EXPECT_EQ(tstind(&ind, 1, 1), 1);
    EXPECT_EQ(tstind(&ind, 2, 9), 0);
    EXPECT_EQ(tstind(&ind, 0, 20), 2);  // clamped to the levels that exist
}

} // namespace
