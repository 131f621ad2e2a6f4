// One owner's hold on a pooled connection, shared by the query object and the builders: takes
// the connection (the caller's, or one of the target from the process-wide pool), registers
// the owner, and gives the connection back to the pool when the last owner lets go.
//
// Threads: used by its owner's thread; release on destruction may run on another thread.
#pragma once

#include "commons/sqllib/qvSQLConnection.h"
#include "commons/sqllib/qvSQLConnectionHolder.h"
#include "commons/sqllib/qvSQLConnectionTarget.h"
#include "commons/sqllib/qvSQLTypes.h"

#include <memory>
#include <optional>

namespace qorvel::sqllib {

class qvSQLOwnerLink {
public:
    qvSQLOwnerLink() = default;
    qvSQLOwnerLink(const qvSQLOwnerLink&) = delete;
    qvSQLOwnerLink& operator=(const qvSQLOwnerLink&) = delete;

    // With a connection: registers on it. Otherwise a connection of the target (null: the
    // default) from the pool; raises qvSQLException "Unable to get a database connection".
    void acquire(qvAbsQuery* owner, std::shared_ptr<qvSQLConnection> connection,
                 std::shared_ptr<qvSQLConnectionTarget> target);
    // freed: through the pool's free path; otherwise as an owner destroyed without free. A
    // second call does nothing.
    void release(bool freed);
    // The destructor's form: never throws, reports a failure.
    void releaseOnDestruction() noexcept;

    [[nodiscard]] const std::shared_ptr<qvSQLConnection>& connection() const {
        return gDBConnection;
    }
    // The held connection; std::logic_error after release.
    [[nodiscard]] qvSQLConnection& require() const;

private:
    std::shared_ptr<qvSQLConnection> gDBConnection;
    std::shared_ptr<qvSQLConnectionOwner> gOwnership;
    // What the release needs of the settings, read by the pool's take; none for a connection
    // given by the caller (the release reads the settings then).
    std::optional<qvSQLConnectionHolder::OwnerTerms> gTerms;
};

}  // namespace qorvel::sqllib
