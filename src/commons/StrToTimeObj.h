// Parser of a time of day: h, h:mm or h:mm:ss, each with an optional am or pm (any case)
// before or after it, blanks allowed between the parts. Positions count from 1 (characters).
// One object belongs to one thread at a time.
#pragma once

#include "commons/qorvelException.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qorvel::commons {

// A text that does not parse; getErrorOffset is the 1-based position where reading stopped.
class qvParseException : public qorvelException {
public:
    qvParseException(const std::string& message, int32_t errorOffset)
        : qorvelException(message), gErrorOffset(errorOffset) {}
    int32_t getErrorOffset() const { return gErrorOffset; }

private:
    int32_t gErrorOffset;
};

class StrToTimeObj {
public:
    int32_t Pos = 0;
    int64_t ScanTime_Time = 0;
    int64_t DoEncodeTime_Time = 0;
    int32_t ScanNumber_Number = 0;
    int32_t ScanNumber_CharCount = 0;
    int32_t ScanTime_Hour = 0;
    int32_t ScanTime_Min = 0;
    int32_t ScanTime_Sec = 0;
    const std::string TimeAMString = "am";
    std::string TimePMString = "pm";
    char32_t TimeSeparator = U':';

    StrToTimeObj() = default;
    virtual ~StrToTimeObj() = default;

    // Characters from the 1-based index, at most count; std::out_of_range for an index below 1
    // or more than one past the end, or a negative count.
    virtual std::string Copy(std::string_view text, int32_t index, int32_t count) const;
    virtual bool DoEncodeTime(int32_t hour, int32_t min, int32_t sec, int32_t msec);
    virtual void ScanBlanks(std::string_view text);
    virtual bool ScanChar(std::string_view text, char32_t c);
    // which 'h', 'm' or 's' chooses the field that receives the number.
    virtual bool ScanNumber(std::string_view text, char32_t which);
    virtual bool ScanString(std::string_view text, std::string_view symbol);
    virtual bool ScanTime(std::string_view text);
    // Milliseconds after midnight of the epoch day. Throws qvParseException
    // "Please enter a valid time in hh:mm, e.g., 12:30" at the position where reading stopped.
    virtual int64_t StrToTime(std::string_view text);
    virtual bool isanumber(char32_t c) const { return c >= U'0' && c <= U'9'; }

private:
    void scanBlanks(std::u32string_view t);
    bool scanChar(std::u32string_view t, char32_t c);
    bool scanNumber(std::u32string_view t, char32_t which);
    bool scanString(std::u32string_view t, std::u32string_view symbol);
    bool scanTime(std::u32string_view t);
    char32_t at(std::u32string_view t, int32_t position) const;
};

}  // namespace qorvel::commons
