/*
 * Resolves a text to one of the four shared database kind constants, by whole name or by a
 * fragment of a driver class name, with nullptr when nothing fits.
 */
#include "commons/sqllib/qvDatabaseType.h"

#include "commons/qorvelComn_Strings.h"

namespace qorvel::sqllib {

namespace qc = qorvel::commons::qorvelComn;

namespace {
// No null entry ends this array, so callers of values() must stop after four.
constexpr const qvDatabaseType* kAll[] = {&qvDatabaseType::Oracle, &qvDatabaseType::Firebird,
                                          &qvDatabaseType::MSSQLServer, &qvDatabaseType::Postgres};
}

const qvDatabaseType* const* qvDatabaseType::values() {
    return kAll;
}

const qvDatabaseType* qvDatabaseType::getDatabaseTypeFromString(
    const std::optional<std::string>& text) {
    const std::string t = qc::ss(text);
    for (const qvDatabaseType* k : kAll)
        if (qc::equalsIgnoreCase(t, k->gInternalName))
            return k;
    return nullptr;
}

const qvDatabaseType* qvDatabaseType::getDatabaseTypeFromDriverClassName(
    const std::optional<std::string>& className) {
    const std::string name = qc::ss(className);
    if (name.empty())
        return nullptr;
    struct Probe {
        const char* text;
        const qvDatabaseType* kind;
    };
    // Order decides when several fragments occur: the first hit wins. "org.postgresql.Driver"
    // passes the first three probes unmatched and yields Postgres.
    static constexpr Probe probes[] = {{"oracle", &Oracle},
                                       {"firebirdsql", &Firebird},
                                       {"SQLServerDriver", &MSSQLServer},
                                       {"postgresql", &Postgres}};
    for (const Probe& p : probes)
        if (qc::indexOfIgnoreCase(name, p.text) >= 0)
            return p.kind;
    return nullptr;
}

}  // namespace qorvel::sqllib
