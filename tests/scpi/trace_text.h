// One byte of a trace reply in a text data format: 0 decimal, 1 "#H" hexadecimal, 2 "#B"
// binary, each followed by its comma.
#pragma once

#include <cstdio>
#include <string>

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
