// Trace replies as the tests read them.
#pragma once

#include <cstdio>
#include <string>

// One byte of a trace reply in a text data format: 0 decimal, 1 "#H" hexadecimal, 2 "#B"
// binary, each followed by its comma.
inline std::string traceValueText(unsigned char v, int format)
{
    if (format == 0)
        return std::to_string(v) + ",";
    char text[8];
    if (format == 1) {
        std::snprintf(text, sizeof text, "#H%02x,", v);
        return text;
    }
    std::string bits = "#B";
    for (int bit = 7; bit >= 0; --bit)
        bits += static_cast<char>('0' + ((v >> bit) & 1));
    return bits + ",";
}

// The display points a "TRAC? IMG" block shows ("#510000", 2500 words of 4 bytes, "\n\r"): the
// top bit of a word's last byte marks a point not shown, as in a record not yet whole.
inline int shownDisplayPoints(const std::string& block)
{
    int shown = 0;
    for (size_t i = 7; i + 4 + 2 <= block.size(); i += 4)
        shown += (static_cast<unsigned char>(block[i + 3]) & 0x80) ? 0 : 1;
    return shown;
}
