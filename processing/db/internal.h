// State shared by the database files: the one session, the run's transaction
// and the statements prepared on the session. Not for use outside them.
#pragma once

#include <ctime>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <soci/soci.h>

#include "processing/db/database.h"

// One statement prepared on the session, with the storage its values are
// bound to (sized once: the bindings keep the addresses).
struct TPreparedCommand {
  std::vector<std::string> texts;
  std::vector<std::tm> times;
  std::vector<soci::indicator> indicators;
  // A query's first column, as text (QueryHasRow only).
  std::string result;
  soci::indicator resultIndicator = soci::i_ok;
  std::unique_ptr<soci::statement> statement;
};

struct TDbState {
  std::unique_ptr<soci::session> session;
  bool firebird = false;       // the session speaks to the Firebird backend
  bool inTransaction = false;  // the run's transaction is open
  // Firebird keeps a transaction open for anything run outside the run's
  // transaction; this tells that one is open and must be ended.
  bool implicitOpen = false;
  std::set<TDbDataSet*> openDataSets;
  std::map<std::string, std::unique_ptr<TPreparedCommand>> prepared;
  std::string commandKey;  // storage for the key of `prepared` being looked up
  std::unique_ptr<TPreparedCommand> generator;

  TDbState();
  ~TDbState();
};
TDbState& Db();

// The message of a database error on one line (Firebird reports several).
std::string DbErrorMessage(const std::exception& e);
// The session, or Exception when the database is not open.
soci::session& DbSession();
// After a statement that ran outside the run's transaction: its work is
// committed at once.
void FinishOutsideWork();
// Before a query outside the run's transaction: a new read view, unless a data
// set still reads from the current one.
void RefreshOutsideReads();
// Closes every open data set and drops the prepared statements; they cannot
// outlive the session.
void ReleaseStatements();

// The roads. Each maps a kind's parameter lines (key -> value) to its
// client's settings, and does what only its client can do.
using TParameterMap = std::map<std::string, std::string>;
// One value of a "key=value key=value" client string (Firebird, Oracle): a
// value with blanks goes between double quotes, which then cannot appear
// inside it.
std::string SociValue(const std::string& value);

// firebird.cc
TDbTarget FirebirdTarget(const TParameterMap& p);
// Ends a transaction the backend opened on its own (it holds nothing of the
// run) and starts the run's one: read committed, record versions, waiting on
// locks. Raises Exception with the client's message on failure.
void BeginFirebirdReadCommitted(soci::session& session);

// odbc.cc
// The ODBC connection string of a kind (MsSql, DB2, PostgreSQL, and Oracle
// without SOCI's Oracle backend), naming the first of the kind's drivers
// (OdbcDriverNames) that odbcinst.ini registers.
TDbTarget OdbcTarget(TDbKind kind, const TParameterMap& p);
// Runs a call of two '?' parameters on the ODBC connection: input as the
// first, the second an output that comes back as text.
std::string OdbcCallWithOutput(const std::string& call, const std::string& input);

// oracle.cc
TDbTarget OracleTarget(const TParameterMap& p);
// Whether SOCI's Oracle backend can be loaded on this machine (checked once).
bool SociOracleBackendInstalled();
