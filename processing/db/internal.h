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

// Frees a statement and never raises: when the connection is gone and the
// client cannot free it on the server, the server-side handle is forgotten
// (the server drops it with the connection) and the rest is freed.
void DisposeStatement(std::unique_ptr<soci::statement>& statement) noexcept;
// A statement that is disposed of when the holder goes, on every way out.
struct TStatementHolder {
  std::unique_ptr<soci::statement> statement;
  TStatementHolder() = default;
  TStatementHolder(const TStatementHolder&) = delete;
  TStatementHolder& operator=(const TStatementHolder&) = delete;
  ~TStatementHolder() { DisposeStatement(statement); }
};

// A savepoint around a statement whose refusal the run goes on from, set
// inside the run's transaction on the kinds that need one
// (TSqlDialect::StatementSavepoint); nothing happens on the others.
class TStatementSavepoint {
 public:
  // Raises as the statement would when it cannot be set.
  void Set();
  // The statement ran: the savepoint goes.
  void Release();
  // The statement was refused: the transaction goes on as it was before it.
  // A connection that cannot do that refuses the statements that follow.
  void Undo() noexcept;

 private:
  bool set_ = false;
};

// One statement prepared on the session, with the storage its values are
// bound to (sized once: the bindings keep the addresses).
struct TPreparedCommand {
  TPreparedCommand() = default;
  TPreparedCommand(const TPreparedCommand&) = delete;
  TPreparedCommand& operator=(const TPreparedCommand&) = delete;
  ~TPreparedCommand() { DisposeStatement(statement); }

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
  // Values of one generator drawn ahead, in order, handed out one per draw.
  std::unique_ptr<TPreparedCommand> generatorSeries;
  // The statements of TStatementSavepoint: set, release, rollback.
  std::unique_ptr<TPreparedCommand> savepoint[3];
  std::string reservedGenerator;
  std::vector<std::string> reserved;
  std::size_t reservedNext = 0;
  bool conflictArmed = false;
  std::string conflictFile;  // the record being imported
  int conflictLine = 0;
  std::string duplicateFile;  // where the last duplicate key was met
  int duplicateLine = -1;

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
// outlive the session. Never raises.
void ReleaseStatements() noexcept;
// Ends the session without keeping anything it did not commit and without
// raising. A session whose connection is gone is let go without being
// destroyed: destroying it would raise from the client's detach.
void DisposeSession(std::unique_ptr<soci::session>& session) noexcept;
// Whether a database error is a conflict with a concurrent transaction
// (update conflict, deadlock, lock conflict or time-out, duplicate key).
bool IsConflictError(const std::string& message);
// Raises TDbConflict when conflict retry is armed, the run's transaction is
// open and the failure is a conflict that a redo can get past.
void RaiseIfConflict(const std::string& message);

// The roads. Each maps a kind's parameter lines (key -> value) to its
// client's settings, and does what only its client can do.
using TParameterMap = std::map<std::string, std::string>;
// One value of a "key=value key=value" client string (Firebird, Oracle): a
// value with blanks goes between double quotes, which then cannot appear
// inside it. A secret value (the password) is never named in the message of
// a value that cannot be passed.
std::string SociValue(const std::string& value, bool secret = false);

// What the log and the retorno show in place of the password.
constexpr const char* kMaskedPassword = "********";
// text with the value of every quoted password setting ("password=",
// "PWD=") and every occurrence of a password of kShortestMaskedPassword or
// more characters replaced by kMaskedPassword: a client's message may quote
// the settings it was given.
constexpr std::size_t kShortestMaskedPassword = 4;
std::string WithoutPassword(std::string text, const std::string& password);

// firebird.cc
TDbTarget FirebirdTarget(const TParameterMap& p);
// Ends a transaction the backend opened on its own (it holds nothing of the
// run) and starts the run's one: read committed, record versions, waiting on
// locks. Raises Exception with the client's message on failure.
void BeginFirebirdReadCommitted(soci::session& session);
// A block that draws a generator N times through the procedure, in order,
// one row per value (:g the generator, :n the count).
std::string FirebirdGeneratorSeries(const std::string& procedure);
// After the client failed to free a statement: forgets its server handle so
// that freeing it again only releases local memory.
void ForgetFirebirdStatement(soci::statement& statement) noexcept;
// Rolls back what the session has open and tells whether the connection still
// answers; false when the server is gone.
bool RollbackFirebirdSession(soci::session& session) noexcept;

// odbc.cc
// The ODBC connection string of a kind (MsSql, DB2, PostgreSQL, and Oracle
// without SOCI's Oracle backend), naming the first of the kind's drivers
// (OdbcDriverNames) that odbcinst.ini registers.
TDbTarget OdbcTarget(TDbKind kind, const TParameterMap& p);
// Runs a call of two '?' parameters on the ODBC connection: input as the
// first, the second an output that comes back as text.
// The call is prepared once per connection; ReleaseOdbcStatements drops it
// (before the connection goes).
std::string OdbcCallWithOutput(const std::string& call, const std::string& input);
void ReleaseOdbcStatements() noexcept;

// oracle.cc
TDbTarget OracleTarget(const TParameterMap& p);
// Whether SOCI's Oracle backend can be loaded on this machine (checked once).
bool SociOracleBackendInstalled();
