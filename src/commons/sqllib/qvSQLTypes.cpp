/*
 * Maps the two enums to their enumerator names as static texts, which the caller must not free.
 */
#include "commons/sqllib/qvSQLTypes.h"

namespace qorvel::sqllib {

const char* toString(qvSQLCommitType v) {
    switch (v) {
        case qvSQLCommitType::HardestCommit:
            return "HardestCommit";
        case qvSQLCommitType::SoftCommit:
            return "SoftCommit";
        case qvSQLCommitType::SoftestCommit:
            return "SoftestCommit";
    }
    // Reached only by a value outside the enumerators, for instance one made by a cast; the result
    // is empty, not null.
    return "";
}

const char* toString(qvSQLQueryResultDynamics v) {
    switch (v) {
        case qvSQLQueryResultDynamics::DriverDefault:
            return "DriverDefault";
        case qvSQLQueryResultDynamics::Scrollable:
            return "Scrollable";
        case qvSQLQueryResultDynamics::LargeResultset:
            return "LargeResultset";
    }
    return "";
}

}  // namespace qorvel::sqllib
