// The demonstration's pager over the 25,000 rows of the PostgreSQL demo table. The city select
// list and the sort list box are filled from queries when the page is first used, the list of
// the city's largest amounts and the amount total box on each request; the pager says which
// rows to show and the page reads just those (LIMIT and OFFSET), writing what it read under
// the rows.
#include "FwDemo.h"
#include "FwDemoDatabase.h"

#include "commons/ByRefInt.h"
#include "commons/fw/fwHolders.h"
#include "commons/fw/pager2/fwPager.h"
#include "commons/fw/vcomp/fwSelectLists.h"
#include "commons/fw/vcomp/fwSubmits.h"
#include "commons/fw/vcomp/fwTextInputs.h"
#include "commons/fw/vcomp/qvSQLWebForms.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/qorvelComn_Values.h"
#include "commons/qvLifetime.h"
#include "commons/sqllib/qvSQLQuery.h"

namespace norvane::fwdemo {

using namespace qorvel::fw;
using namespace qorvel::fw::vcomp;
namespace qc = qorvel::commons::qorvelComn;

namespace {

// The query of the rows a list is filled from, at its first row.
// Frees the query when it goes: a query dropped unfreed gives its connection back through the
// pool's leak report, which lists every owner with its stack trace.
struct FreeQuery {
    void operator()(qorvel::sqllib::qvSQLQuery* q) const {
        try {
            q->free();
        } catch (const std::exception& e) {
            qc::showInternalError("Error freeing a demo query", e);
        }
        delete q;
    }
};
using FreedQuery = std::unique_ptr<qorvel::sqllib::qvSQLQuery, FreeQuery>;

FreedQuery rowsOf(const std::string& sql) {
    FreedQuery q(new qorvel::sqllib::qvSQLQuery());
    q->open(sql, qorvel::sqllib::qvSQLQueryResultDynamics::DriverDefault);
    return q;
}

// A catalog name as a quoted SQL identifier.
std::string quotedIdentifier(const std::string& name) {
    std::string out = "\"";
    for (char c : name)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

fwCaptionPtr caption(const char* text) {
    return std::make_shared<fwCaption>(0, std::string(text));
}

std::string td(fwBrowserLink& link, const char* cls, const std::string& text) {
    return std::string("<td class=\"") + cls + "\">" + qc::formatForHtml(&link, text) + "</td>";
}

}  // namespace

class DemoPgPagerPage : public DemoPage {
public:
    static DemoPgPagerPage* Obj() {
        static qorvel::commons::qvProcessLifetime<DemoPgPagerPage> instance;
        return instance.get();
    }
    DemoPgPagerPage()
        : DemoPage("DemoPgPagerPage", "25,000 rows from PostgreSQL",
                   "A pager over a PostgreSQL table: choose a city and a sort column, and each "
                   "page reads only its own ten rows; the lists are filled from queries.") {
        gCity.gDBIDs = OptionTexts{std::string("0")};
        if (FwDemoDatabase::isConfigured()) {
            qvSQLWebForms::loadOptions(*rowsOf("SELECT 0 AS id, 'All cities' AS name UNION ALL "
                                               "SELECT id, name FROM fwdemo_cities ORDER BY id"),
                                       "id", "name", gCity);
            // The demo table's columns, in table order: the sort choices.
            qvSQLWebForms::loadOptions(
                *rowsOf("SELECT column_name FROM information_schema.columns WHERE table_name = "
                        "'fwdemo_rows' AND table_schema = current_schema() ORDER BY "
                        "ordinal_position"),
                "column_name", gSort);
        }
        for (const fwPageComponent* c : std::initializer_list<const fwPageComponent*>{
                 &gCity, &gSort, &gTop, &gTotal, &gPager, &gGoto, &gFirst, &gLast, &gGo})
            declareComponent(*c);
        // First, last and a typed page go through the pager's own page field (the pager
        // clamps it); a typed text that is no number reaches the server as typed.
        gFirst.setOnClickCode("fwdemoGoTo('0')");
        gLast.setOnClickCode("fwdemoGoTo(String(fwdemoLastPage))");
        gGo.setOnClickCode("var v=document.Form1." + gGoto.getFullName() +
                           ".value,n=parseInt(v,10);fwdemoGoTo(isNaN(n)?v:String(n-1))");
    }

protected:
    // The list of largest amounts is the session's, stored as the page is written.
    [[nodiscard]] bool formStateKept(fwBrowserLink& link) const override {
        return !FwDemoDatabase::isConfigured() || gWritten.getInt(link) != 0;
    }
    void handleForm(fwBrowserLink& link) override {
        const bool pagerClicked = gPager.clicked(link);
        gReadBack.setString(link, std::string("pager=") + (pagerClicked ? "clicked" : "") +
                                      "\ncity=" + gCity.getSelectedItemText(link) +
                                      "\nsort=" + gSort.getSelectedItemText(link) +
                                      "\ntyped=" + gGoto.text(link) +
                                      "\ntop=" + gTop.getSelectedItemID(link) + "\n");
    }

    void writeBody(fwBrowserLink& link) override {
        if (!FwDemoDatabase::isConfigured()) {
            link.println(
                "<p id=\"nodb\">No database is configured (DBCONNECTIONSTRING, DBUSERNAME, "
                "DBPASSWORD in the settings file).</p>");
            return;
        }
        link.println("<div id=\"f\">");
        labelled(link, "City", [&] { gCity.generateHtml(link); });
        labelled(link, "Sort by", [&] { gSort.generateHtml(link); });

        // Only ids the server loaded itself, and column names from the catalog, reach the SQL.
        std::string where;
        const std::string cityId = gCity.itemIndex(link) > 0 ? gCity.getSelectedItemID(link) : "";
        qorvel::commons::ByRefInt cityNo;
        if (qc::tryStrToInt(cityId, cityNo) && cityNo.value > 0)
            where = " WHERE r.city_id = " + std::to_string(cityNo.value);
        std::string sort = gSort.itemIndex(link) >= 0 ? gSort.getSelectedItemText(link) : "";
        if (sort.empty())
            sort = "id";

        // The city's largest amounts, a list of this request.
        gTop.setOptions(link, qvSQLWebForms::loadOptionsHolder(
                                  *rowsOf("SELECT r.id, r.name || ': ' || r.amount AS caption "
                                          "FROM fwdemo_rows r" +
                                          where + " ORDER BY r.amount DESC, r.id LIMIT 5"),
                                  "id", "caption"));
        labelled(link, "Largest amounts", [&] { gTop.generateHtml(link); });
        gWritten.setInt(link, 1);

        qorvel::sqllib::qvSQLQuery q;
        q.open("SELECT count(*) AS n, sum(r.amount) AS s FROM fwdemo_rows r" + where,
               qorvel::sqllib::qvSQLQueryResultDynamics::DriverDefault);
        const int32_t total = q.getInt("n");
        qvSQLWebForms::loadLong(q, link, "s", gTotal);
        labelled(link, "Sum of amounts", [&] { gTotal.generateHtml(link); });

        link.println(
            "<table id=\"rows\">\n<tr><th>Row</th><th>Id</th><th>Name</th><th>City</th>"
            "<th>Amount</th></tr>");
        auto page = gPager.begin(link, total);
        int64_t offset = -1;
        int32_t read = 0;
        std::string firstId, lastId;
        while (page->hasNext()) {
            if (offset < 0) {
                // The pager's first row of the page: read just this page.
                offset = page->index();
                q.open(
                    "SELECT r.id, r.name, c.name AS city, r.amount FROM fwdemo_rows r JOIN "
                    "fwdemo_cities c ON c.id = r.city_id" +
                        where + " ORDER BY r." + quotedIdentifier(sort) + ", r.id LIMIT " +
                        std::to_string(page->getLinesPerPage()) + " OFFSET " +
                        std::to_string(offset),
                    qorvel::sqllib::qvSQLQueryResultDynamics::DriverDefault);
            }
            if (q.isEOF())
                break;
            const std::string id = q.getString("id");
            // Counted from 1, as the ids are.
            link.println("<tr class=\"row\">" + td(link, "pos", std::to_string(page->index() + 1)) +
                         td(link, "id", id) + td(link, "name", q.getString("name")) +
                         td(link, "city", q.getString("city")) +
                         td(link, "amount", q.getString("amount")) + "</tr>");
            if (firstId.empty())
                firstId = id;
            lastId = id;
            ++read;
            (void)q.next();
        }
        q.free();
        link.println("</table>");
        link.println("<div class=\"pagerbar\">");
        page->end();
        link.println("</div>");
        link.println("<script>var fwdemoLastPage=" +
                     std::to_string(std::max(page->getTotalNoOfPages() - 1, 0)) +
                     ";function fwdemoGoTo(v){document.Form1." +
                     pagerField("KVHB_", "LastGeneratedPageNoHSH") + ".value=v;document.Form1." +
                     pagerField("KCVP_", "GoVPB") +
                     ".value='T';document.Form1.submit();}</script>");
        captioned(link, "Jump", [&] {
            gFirst.generateHtml(link);
            gLast.generateHtml(link);
        });
        labelled(link, "Page number", [&] {
            gGoto.generateHtml(link);
            gGo.generateHtml(link);
        });
        // Below the pager: a post changes neither where the table nor where its links are.
        readBack(link, gReadBack.getString(link));
        link.println(
            "<details id=\"dbdetails\"><summary>What the page read from the "
            "database</summary>");
        link.println("<pre id=\"dbread\">total=" + std::to_string(total) +
                     "\npage=" + std::to_string(page->getCurrentPageNo()) +
                     "\npages=" + std::to_string(page->getTotalNoOfPages()) +
                     "\noffset=" + std::to_string(std::max<int64_t>(offset, 0)) +
                     "\nlimit=" + std::to_string(page->getLinesPerPage()) +
                     "\nread=" + std::to_string(read) + "\nfirstId=" + firstId +
                     "\nlastId=" + lastId + "\nsort=" + qc::formatForHtml(&link, sort) +
                     "\ncityId=" + (where.empty() ? std::string("0") : cityId) +
                     "</pre></details>");
        link.println("</div><input type=\"submit\" id=\"send\" value=\"Send\">");
    }

private:
    std::string owner() const { return fwComponent::ownerOfPage(*this); }
    std::string pagerField(const char* kind, const char* name) const {
        return kind + gPager.getFullName() + "_" + name;
    }

    fwLCBX gCity{*this, "city", OptionTexts{std::string("All cities")}, 0, false};
    fwListBox gSort{*this, "sort", OptionTexts{std::string("id")}, 4, false, 0, false};
    fwDynLCBX gTop{*this, "top", -1};
    fwEdit gTotal{*this, "total", std::nullopt, 12};
    pager2::fwPager_IndexBased gPager{owner(), "pager"};
    fwEdit gGoto{*this, "gotoPage", std::nullopt, 8};
    fwButton gFirst{*this, "first", caption("First"), false};
    fwButton gLast{*this, "last", caption("Last"), false};
    fwButton gGo{*this, "go", caption("Go"), false};
    const fwStringHolder gReadBack{*this, "readBack"};
    const fwIntHolder gWritten{*this, "written"};
};

QV_FW_REGISTER_PAGE(norvane::fwdemo::DemoPgPagerPage, DemoPgPagerPage::Obj);

}  // namespace norvane::fwdemo
