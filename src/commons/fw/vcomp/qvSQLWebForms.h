// Between query results, write builders and the web controls: numeric columns of a query's
// current row written into a text box of a request, numeric text boxes of a request stored as
// column values of an update builder, and list options filled from a query's rows.
//
// Only the control's parsed number, or the literal null, reaches the builder: a request's text
// never goes into SQL as it is. Threads: as the query or builder used (one thread at a time);
// the operations filling a shared list (fwLCBX, fwListBox) are for page set-up, before the page
// serves requests; the option table for fwDynLCBX belongs to one request.
#pragma once

#include "commons/fw/fwBrowserLink.h"
#include "commons/fw/vcomp/fwSelectLists.h"
#include "commons/fw/vcomp/fwTextInputs.h"
#include "commons/sqllib/qvSQLQuery.h"
#include "commons/sqllib/qvSQLUpdate.h"

#include <memory>
#include <string>

namespace qorvel::fw::vcomp {

class qvSQLWebForms {
public:
    // ---- query column → text box ----
    // SQL NULL, an empty text, or a query without a result: the empty text. Otherwise the
    // typed getter's value: "42", "-7"; "100.0", "1.23456789E7", "1.0E-4", "NaN", "Infinity".
    // Errors of the getters and of the control pass to the caller, the control unchanged.
    static void loadInt(sqllib::qvSQLQuery& query, fwBrowserLink& link, const std::string& column,
                        fwEdit& edit);
    static void loadLong(sqllib::qvSQLQuery& query, fwBrowserLink& link, const std::string& column,
                         fwEdit& edit);
    static void loadFloat(sqllib::qvSQLQuery& query, fwBrowserLink& link, const std::string& column,
                          fwEdit& edit);
    static void loadDouble(sqllib::qvSQLQuery& query, fwBrowserLink& link,
                           const std::string& column, fwEdit& edit);

    // ---- text box of the request → update builder ----
    // The control's text for the request, trimmed: blank stores "null", else the parsed
    // number's text ("007" stores 7, "1e3" stores 1000.0 as double). A text that is no number
    // of the form, out of range or (float, double) not finite throws
    // qorvelComn::NumberFormatError and stores nothing.
    static void setInt(sqllib::qvSQLUpdate& update, fwBrowserLink& link, const std::string& column,
                       fwEdit& edit);
    static void setLong(sqllib::qvSQLUpdate& update, fwBrowserLink& link, const std::string& column,
                        fwEdit& edit);
    static void setFloat(sqllib::qvSQLUpdate& update, fwBrowserLink& link,
                         const std::string& column, fwEdit& edit);
    static void setDouble(sqllib::qvSQLUpdate& update, fwBrowserLink& link,
                          const std::string& column, fwEdit& edit);
    // As setLong, as a key column (the builder's key checks apply).
    static void setPKLong(sqllib::qvSQLUpdate& update, fwBrowserLink& link,
                          const std::string& column, fwEdit& edit);

    // ---- query rows → list options ----
    // Each walks the query from its current row to its end, one option a row: the caption
    // column's text (getString: SQL NULL gives the empty text) and, where the list has ids,
    // the value column's text. The query is left at its end.
    //
    // A drop-down list's options and ids, replacing the earlier ones (page set-up).
    static void loadOptions(sqllib::qvSQLQuery& query, const std::string& valueColumn,
                            const std::string& captionColumn, fwLCBX& list);
    // A list box's options, replacing the earlier ones; its value is the option's position
    // (page set-up).
    static void loadOptions(sqllib::qvSQLQuery& query, const std::string& captionColumn,
                            fwListBox& list);
    // A new option table (caption, id) for fwDynLCBX::setOptions; the caller owns it.
    [[nodiscard]] static std::shared_ptr<fwSelectionOptionsHolder> loadOptionsHolder(
        sqllib::qvSQLQuery& query, const std::string& valueColumn,
        const std::string& captionColumn);
};

}  // namespace qorvel::fw::vcomp
