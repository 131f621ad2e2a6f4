/*
 * Turns a time of day into milliseconds after midnight by walking one cursor, Pos, through the
 * text. The public scan methods decode the UTF-8 text to code points and hand it to their private
 * namesakes, which read at Pos and move it on. StrToTime sets Pos to 1 itself; a caller of a
 * single scan step must do so first, because Pos starts at 0 and scanBlanks throws there. Results
 * travel in the ScanTime and DoEncodeTime fields, so successive calls on one object build on each
 * other.
 */
#include "commons/StrToTimeObj.h"

#include "commons/qorvelComn_Strings.h"

#include <stdexcept>

namespace qorvel::commons {

namespace {

std::u32string decode(std::string_view text) {
    std::u32string out;
    for (size_t p = 0; p < text.size();)
        out.push_back(qorvelComn::utf8Next(text, p));
    return out;
}

char32_t lower(char32_t c) {
    return (c >= U'A' && c <= U'Z') ? c + 32 : c;
}

}  // namespace

char32_t StrToTimeObj::at(std::u32string_view t, int32_t position) const {
    if (position < 1 || static_cast<size_t>(position) > t.size())
        throw std::out_of_range("String index out of range: " + std::to_string(position - 1));
    return t[static_cast<size_t>(position - 1)];
}

std::string StrToTimeObj::Copy(std::string_view text, int32_t index, int32_t count) const {
    std::u32string t = decode(text);
    // One past the end is allowed and gives an empty text. A count that reaches too far is cut:
    // index 4 and count 9 on "12:30" give "30".
    if (index < 1 || static_cast<size_t>(index) > t.size() + 1 || count < 0)
        throw std::out_of_range("String index out of range: " + std::to_string(index));
    size_t start = static_cast<size_t>(index - 1);
    size_t end = std::min(t.size(), start + static_cast<size_t>(count));
    std::string out;
    for (size_t i = start; i < end; ++i)
        qorvelComn::appendUtf8(out, t[i]);
    return out;
}

bool StrToTimeObj::DoEncodeTime(int32_t hour, int32_t min, int32_t sec, int32_t msec) {
    if (hour <= 23 && min < 60 && sec < 60 && msec < 1000) {
        DoEncodeTime_Time =
            int64_t{hour} * 3600000 + int64_t{min} * 60000 + int64_t{sec} * 1000 + msec;
        return true;
    }
    // DoEncodeTime_Time keeps its earlier value here, and scanTime copies it even so; the time
    // counts only when the result is true.
    return false;
}

void StrToTimeObj::scanBlanks(std::u32string_view t) {
    // Makes at throw. A negative Pos would otherwise become a huge value in the cast below and end
    // the loop quietly.
    if (Pos < 1)
        at(t, Pos);
    while (static_cast<size_t>(Pos) <= t.size() && at(t, Pos) == U' ')
        ++Pos;
}

bool StrToTimeObj::scanChar(std::u32string_view t, char32_t c) {
    scanBlanks(t);
    if (static_cast<size_t>(Pos) <= t.size() && at(t, Pos) == c) {
        ++Pos;
        return true;
    }
    return false;
}

bool StrToTimeObj::scanNumber(std::u32string_view t, char32_t which) {
    scanBlanks(t);
    int32_t value = 0;
    int32_t p = Pos;
    // The value limit stops after four digits unless there are leading zeros, so the number cannot
    // overflow: 12345 reads as 1234 and Pos stays on the 5.
    while (static_cast<size_t>(p) <= t.size() && isanumber(at(t, p)) && value < 1000) {
        value = value * 10 + static_cast<int32_t>(at(t, p) - U'0');
        ++p;
    }
    ScanNumber_CharCount = p - Pos;
    if (ScanNumber_CharCount == 0)
        return false;
    Pos = p;
    if (which == U'h')
        ScanTime_Hour = value;
    else if (which == U'm')
        ScanTime_Min = value;
    else if (which == U's')
        ScanTime_Sec = value;
    return true;
}

bool StrToTimeObj::scanString(std::u32string_view t, std::u32string_view symbol) {
    if (symbol.empty())
        return false;
    scanBlanks(t);
    if (static_cast<size_t>(Pos) - 1 + symbol.size() > t.size())
        return false;
    for (size_t i = 0; i < symbol.size(); ++i) {
        if (lower(t[static_cast<size_t>(Pos) - 1 + i]) != lower(symbol[i]))
            return false;
    }
    // Moves only after a full match, so scanTime can try am and then pm at the same place.
    Pos += static_cast<int32_t>(symbol.size());
    return true;
}

bool StrToTimeObj::scanTime(std::u32string_view t) {
    const std::u32string am = decode(TimeAMString);
    const std::u32string pm = decode(TimePMString);
    int32_t baseHour = -1;
    if (scanString(t, am))
        baseHour = 0;
    else if (scanString(t, pm))
        baseHour = 12;
    if (baseHour >= 0)
        scanBlanks(t);
    if (!scanNumber(t, U'h'))
        return false;
    ScanTime_Min = 0;
    // A separator must be followed by a number: "12:" fails, while a bare "12" means 12:00:00.
    if (scanChar(t, TimeSeparator) && !scanNumber(t, U'm'))
        return false;
    ScanTime_Sec = 0;
    if (scanChar(t, TimeSeparator) && !scanNumber(t, U's'))
        return false;
    if (baseHour < 0) {
        if (scanString(t, am))
            baseHour = 0;
        else if (scanString(t, pm))
            baseHour = 12;
    }
    if (baseHour >= 0) {
        // With am or pm the hour must be 1 to 12, and 12 counts as 0 before the base is added:
        // 12:30 am gives 1,800,000 and 12:30 pm gives 45,000,000.
        if (ScanTime_Hour == 0 || ScanTime_Hour > 12)
            return false;
        if (ScanTime_Hour == 12)
            ScanTime_Hour = 0;
        ScanTime_Hour += baseHour;
    }
    scanBlanks(t);
    bool ok = DoEncodeTime(ScanTime_Hour, ScanTime_Min, ScanTime_Sec, 0);
    ScanTime_Time = DoEncodeTime_Time;
    return ok;
}

void StrToTimeObj::ScanBlanks(std::string_view text) {
    scanBlanks(decode(text));
}
bool StrToTimeObj::ScanChar(std::string_view text, char32_t c) {
    return scanChar(decode(text), c);
}
bool StrToTimeObj::ScanNumber(std::string_view text, char32_t which) {
    return scanNumber(decode(text), which);
}
bool StrToTimeObj::ScanString(std::string_view text, std::string_view symbol) {
    return scanString(decode(text), decode(symbol));
}
bool StrToTimeObj::ScanTime(std::string_view text) {
    return scanTime(decode(text));
}

int64_t StrToTimeObj::StrToTime(std::string_view text) {
    std::u32string t = decode(text);
    Pos = 1;
    // scanTime has already passed trailing blanks, so characters still left are an error: "12:30x"
    // throws with offset 6.
    if (!scanTime(t) || static_cast<size_t>(Pos) <= t.size())
        throw qvParseException("Please enter a valid time in hh:mm, e.g., 12:30", Pos);
    return ScanTime_Time;
}

}  // namespace qorvel::commons
