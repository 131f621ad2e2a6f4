/*
 * Moves values between a query, an update builder and web controls. Loading tests the column's
 * text for emptiness, then reads it again through a typed getter and puts the number's text in the
 * edit. Storing goes the other way: the request's text is trimmed, parsed and printed anew from
 * the parsed number before it reaches setRaw. The option loaders share one row walk that uses up
 * the query, so one pass over the rows fills one list.
 */
#include "commons/fw/vcomp/qvSQLWebForms.h"

#include "commons/ByRefDouble.h"
#include "commons/ByRefInt.h"
#include "commons/ByRefLong.h"
#include "commons/qorvelComn_ErrorKinds.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/qorvelComn_Values.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <system_error>

namespace qorvel::fw::vcomp {

namespace qc = commons::qorvelComn;

namespace {

// The column's text decides emptiness; only a non-empty one is read again through the typed
// getter, whose conversion errors reach the caller.
template <class Read, class Format>
void loadInto(sqllib::qvSQLQuery& query, fwBrowserLink& link, const std::string& column,
              fwEdit& edit, Read read, Format format) {
    if (query.getString(column).empty()) {
        edit.setText(link, std::string());
        return;
    }
    // The getter and the formatting run before setText is entered, so an exception from either
    // leaves the edit as it was.
    edit.setText(link, format(read(column)));
}

// Being noreturn, it lets the parsers call it as a plain statement and go on knowing that the
// value is good.
[[noreturn]] void notANumber(const std::string& text) {
    throw qc::NumberFormatError("For input string: \"" + text + "\"");
}

// Decimal floating-point text of T's precision: optional sign, digits with an optional point,
// optional exponent, an optional final f/F/d/D. Non-finite values and values beyond T's range
// are refused, so that only a finite number's text reaches SQL.
template <class T>
T parseFinite(const std::string& text) {
    std::string_view s = text;
    // from_chars takes a leading minus but no plus, so one plus is cut here. A minus must not
    // follow it: without that test "+-5" would be read as -5. A second plus, as in "++5", is left
    // for from_chars to refuse.
    if (!s.empty() && s[0] == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s[0] == '-')
            notANumber(text);
    }
    // One suffix letter at most is cut: "2.5f" becomes "2.5", while "2.5fd" keeps its f and fails
    // the character check below. A lone "f" leaves nothing and is caught by the empty test.
    if (!s.empty() && (s.back() == 'f' || s.back() == 'F' || s.back() == 'd' || s.back() == 'D'))
        s.remove_suffix(1);
    // from_chars would take "inf" and "nan"; only digits, a point and an exponent are numbers.
    for (char c : s)
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+'))
            notANumber(text);
    T value{};
    const char* end = s.data() + s.size();
    // For "1-2" the parse stops after the 1 without an error, so comparing ptr with end is what
    // refuses trailing text. T is parsed directly because a float read through double could be
    // rounded twice.
    const auto [ptr, ec] = std::from_chars(s.data(), end, value, std::chars_format::general);
    if (s.empty() || ec != std::errc() || ptr != end || !std::isfinite(value))
        notANumber(text);
    return value;
}

// The request's text of the control, trimmed; std::nullopt for a blank one.
std::optional<std::string> requestNumberText(fwBrowserLink& link, fwEdit& edit) {
    std::string text = qc::trim(edit.text(link));
    if (text.empty())
        return std::nullopt;
    return text;
}

// The result is printed from the parsed value and is not the input itself, because storeFrom hands
// it to setRaw as it is. longText does the same for 64-bit values.
std::string intText(const std::string& text) {
    commons::ByRefInt v;
    if (!qc::tryStrToInt(text, v))
        notANumber(text);
    return std::to_string(v.value);
}

std::string longText(const std::string& text) {
    commons::ByRefLong v;
    if (!qc::tryStrToLong(text, v))
        notANumber(text);
    return std::to_string(v.value);
}

template <class Convert>
void storeFrom(sqllib::qvSQLUpdate& update, fwBrowserLink& link, const std::string& column,
               fwEdit& edit, bool primaryKey, Convert convert) {
    const std::optional<std::string> text = requestNumberText(link, edit);
    // convert runs before setRaw is entered, so a text it refuses never reaches the builder. A
    // blank control is no error and gives null, for a key column too.
    update.setRaw(column, text ? convert(*text) : std::string("null"), primaryKey);
}

// Calls add(caption, value) for each row from the current one to the end.
template <class Add>
void walkRows(sqllib::qvSQLQuery& query, const std::string& valueColumn,
              const std::string& captionColumn, Add add) {
    // The test comes before the first read, so a query already at its end adds nothing. The caller
    // must have placed the query on the first row it wants.
    while (!query.isEOF()) {
        // With an empty valueColumn no value is read, yet add still gets an empty one for each
        // row, which keeps captions and values in step.
        add(query.getString(captionColumn),
            valueColumn.empty() ? std::string() : query.getString(valueColumn));
        query.next();
    }
}

}  // namespace

void qvSQLWebForms::loadInt(sqllib::qvSQLQuery& query, fwBrowserLink& link,
                            const std::string& column, fwEdit& edit) {
    loadInto(
        query, link, column, edit, [&](const std::string& c) { return query.getInt(c); },
        [](int32_t v) { return std::to_string(v); });
}

void qvSQLWebForms::loadLong(sqllib::qvSQLQuery& query, fwBrowserLink& link,
                             const std::string& column, fwEdit& edit) {
    loadInto(
        query, link, column, edit, [&](const std::string& c) { return query.getLong(c); },
        [](int64_t v) { return std::to_string(v); });
}

void qvSQLWebForms::loadFloat(sqllib::qvSQLQuery& query, fwBrowserLink& link,
                              const std::string& column, fwEdit& edit) {
    // The value stays a float up to its text: widened to double first, 0.1 would show as
    // 0.10000000149011612.
    loadInto(
        query, link, column, edit, [&](const std::string& c) { return query.getFloat(c); },
        [](float v) { return commons::javaFloatText(v); });
}

void qvSQLWebForms::loadDouble(sqllib::qvSQLQuery& query, fwBrowserLink& link,
                               const std::string& column, fwEdit& edit) {
    loadInto(
        query, link, column, edit, [&](const std::string& c) { return query.getDouble(c); },
        [](double v) { return commons::javaDoubleText(v); });
}

void qvSQLWebForms::setInt(sqllib::qvSQLUpdate& update, fwBrowserLink& link,
                           const std::string& column, fwEdit& edit) {
    storeFrom(update, link, column, edit, false, intText);
}

void qvSQLWebForms::setLong(sqllib::qvSQLUpdate& update, fwBrowserLink& link,
                            const std::string& column, fwEdit& edit) {
    storeFrom(update, link, column, edit, false, longText);
}

void qvSQLWebForms::setFloat(sqllib::qvSQLUpdate& update, fwBrowserLink& link,
                             const std::string& column, fwEdit& edit) {
    // Parsing and printing both use float, so "1e39", a valid double, is refused here as beyond
    // float's range.
    storeFrom(update, link, column, edit, false, [](const std::string& text) {
        return commons::javaFloatText(parseFinite<float>(text));
    });
}

void qvSQLWebForms::setDouble(sqllib::qvSQLUpdate& update, fwBrowserLink& link,
                              const std::string& column, fwEdit& edit) {
    storeFrom(update, link, column, edit, false, [](const std::string& text) {
        return commons::javaDoubleText(parseFinite<double>(text));
    });
}

void qvSQLWebForms::setPKLong(sqllib::qvSQLUpdate& update, fwBrowserLink& link,
                              const std::string& column, fwEdit& edit) {
    storeFrom(update, link, column, edit, true, longText);
}

void qvSQLWebForms::loadOptions(sqllib::qvSQLQuery& query, const std::string& valueColumn,
                                const std::string& captionColumn, fwLCBX& list) {
    // Both columns are gathered in locals and moved in after the walk, so a query error midway
    // leaves the list's earlier options and ids as a matching pair. Entry i of gDBIDs belongs to
    // caption i of gOptions.
    OptionTexts captions, ids;
    walkRows(query, valueColumn, captionColumn, [&](std::string caption, std::string value) {
        captions.emplace_back(std::move(caption));
        ids.emplace_back(std::move(value));
    });
    list.gOptions = std::move(captions);
    list.gDBIDs = std::move(ids);
}

void qvSQLWebForms::loadOptions(sqllib::qvSQLQuery& query, const std::string& captionColumn,
                                fwListBox& list) {
    OptionTexts captions;
    // The empty column name makes walkRows skip the second read, since this list gets captions
    // only.
    walkRows(query, std::string(), captionColumn,
             [&](std::string caption, std::string) { captions.emplace_back(std::move(caption)); });
    list.gOptions = std::move(captions);
}

std::shared_ptr<fwSelectionOptionsHolder> qvSQLWebForms::loadOptionsHolder(
    sqllib::qvSQLQuery& query, const std::string& valueColumn, const std::string& captionColumn) {
    auto holder = std::make_shared<fwSelectionOptionsHolder>();
    // The holder is still local during the walk, so a query error drops it before a caller could
    // see a partial table.
    walkRows(query, valueColumn, captionColumn,
             [&](std::string caption, std::string value) { holder->addOption(caption, value); });
    return holder;
}

}  // namespace qorvel::fw::vcomp
