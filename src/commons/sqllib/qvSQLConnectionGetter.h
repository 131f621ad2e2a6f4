// The simplest owner of a pooled connection: takes a connection of a target (the default
// target unless given) when it is made, hands it out through getDBConnection and gives it back
// when it is freed or destroyed.
//
// Threads: one thread at a time uses a getter; it may be destroyed on another thread.
#pragma once

#include "commons/sqllib/qvSQLConnection.h"
#include "commons/sqllib/qvSQLConnectionHolder.h"
#include "commons/sqllib/qvSQLTypes.h"

#include <memory>

namespace qorvel::sqllib {

class qvSQLConnectionGetter : public qvAbsQuery {
public:
    // From the process-wide pool, default target. Raises qvSQLException "Unable to get a
    // database connection" when the pool yields none.
    qvSQLConnectionGetter();
    // From the given pool (which must outlive the getter) and target.
    explicit qvSQLConnectionGetter(qvSQLConnectionHolder& pool,
                                   const std::shared_ptr<qvSQLConnectionTarget>& target = nullptr);
    // Gives back a connection still held, as for an owner destroyed without free.
    ~qvSQLConnectionGetter() override;
    qvSQLConnectionGetter(const qvSQLConnectionGetter&) = delete;
    qvSQLConnectionGetter& operator=(const qvSQLConnectionGetter&) = delete;

    // Unregisters and, as the last owner, gives the connection back; a second call does nothing.
    void free() override;
    // The held connection, none after free.
    [[nodiscard]] virtual std::shared_ptr<qvSQLConnection> getDBConnection() const {
        return gDBConnection;
    }
    [[nodiscard]] virtual bool initialize() { return true; }

private:
    qvSQLConnectionHolder& gPool;
    // Before the connection: the take that initialises the connection writes them.
    std::shared_ptr<qvSQLConnectionOwner> gOwnership;
    qvSQLConnectionHolder::OwnerTerms gTerms;
    std::shared_ptr<qvSQLConnection> gDBConnection;
};

}  // namespace qorvel::sqllib
