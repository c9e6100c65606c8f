// The run's one connection to the back-office database and the operations on it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qsmlib/platform/datetime.h"

enum class TDbKind { Oracle = 0, MsSql = 1, InterBase = 2, DB2 = 3, PostgreSQL = 4 };
inline TDbKind DbKind = TDbKind::InterBase;

// The five configuration values (INI file named by VERUVAV_CONFIG, default
// /etc/veruvav/veruvav.ini, section [VerUvav]).
struct DatabaseConfig {
  std::string Database, Usuario, Senha, Serv, SGBD;
};
std::string ConfigFileName();
// False when the file cannot be opened or has no [VerUvav] section; values
// absent from the section read as empty.
bool ReadDatabaseConfig(DatabaseConfig& config);
// Exact, case-sensitive: "Oracle", "MsSql", "InterBase", "DB2", "PostgreSQL".
bool ParseDbKind(const std::string& sgbd, TDbKind& kind);
// The kind's parameter lines, in order, with the values as given.
std::vector<std::string> ConnectionParameterLines(TDbKind kind, const DatabaseConfig& config);
// The client library that reaches a kind (a backend loaded by name) and its
// connection settings, mapped from the kind's parameter lines. Raises
// Exception for a value that the client's settings cannot carry.
struct TDbTarget {
  std::string backend;
  std::string connectString;
};
TDbTarget ConnectionTarget(TDbKind kind, const std::vector<std::string>& lines);
// The ODBC drivers a kind can use, by their names in odbcinst.ini, in order
// of preference (empty for InterBase), and the one this machine registers
// (the first name when none is).
std::vector<std::string> OdbcDriverNames(TDbKind kind);
std::string OdbcDriverFor(TDbKind kind);
std::string OdbcInstFileName();

// Query result: rows are fetched one at a time; fields by name (case-insensitive).
// NULL reads as empty text, 0, or the zero date-time (0.0).
class TDbDataSet {
 public:
  TDbDataSet();
  ~TDbDataSet();
  // Never raises, also when the connection is gone.
  void Close() noexcept;
  bool Active() const;
  bool IsEmpty() const;
  bool Eof() const;
  void Next();
  // Raise Exception when the data set is closed or the field is unknown.
  std::string FieldAsString(const std::string& name) const;
  int64_t FieldAsInteger(const std::string& name) const;
  double FieldAsFloat(const std::string& name) const;
  TDateTime FieldAsDateTime(const std::string& name) const;

  struct Impl;
  std::unique_ptr<Impl> impl;
};
extern TDbDataSet* DbDataSet;

// A statement with bound values: prepared once per distinct text and run many
// times. Text() renders it with literals (quotes doubled) for the log.
struct TSqlValue {
  enum class Kind { Null, Text, Number, DateTime, Integer };
  Kind kind = Kind::Null;
  // Text: the value; Number: decimal text with a point; Integer: its digits,
  // written bare for every kind.
  std::string text;
  TDateTime dateTime = 0;
};
struct TSqlCommand {
  std::string sql;                // placeholders :p1, :p2, ... in order
  std::vector<TSqlValue> values;  // one per placeholder
  std::string Text() const;
};

// A statement of the run's transaction refused for a conflict with a
// concurrent transaction (update conflict, deadlock, lock conflict or
// time-out, a duplicate key that another run committed meanwhile), raised in
// place of the statement's usual failure while conflict retry is armed. Not a
// std::exception: the steps' own handlers let it pass to the workflow, which
// rolls the transaction back and does the descarga again.
struct TDbConflict {
  std::string message;
};
// Armed by the descarga workflow for each attempt but its last one.
void ArmConflictRetry(bool armed);
// The record being imported (file and line; a procedure's name and 0): a
// duplicate key met again at the same record on the next attempt is the back
// office's own refusal of that record, not a concurrent run's, and fails as
// usual.
void SetConflictPlace(const std::string& file, int line);

void OpenDatabase();
void CloseDatabase();
// Early ending: roll back what is open and drop the connection, silently.
void AbandonDatabase();

bool ExecuteSql(const std::string& statement);
bool ExecuteSql(const TSqlCommand& command);
bool OpenQuery(TDbDataSet& dataSet, const std::string& statement);
// A query with bound values, prepared once per text: true when it returns a
// row. A query that fails is logged as OpenQuery logs it and gives false.
bool QueryHasRow(const TSqlCommand& query);
void BeginTransaction();
void CommitTransaction();
void RollbackTransaction();
bool InTransaction();
TDateTime ReadServerDateTime();
std::string NextGeneratorValue(const std::string& generatorName);
// Through a Firebird server every draw is a round trip: a table file whose
// records each draw one value of a generator has them drawn ahead, `count`
// draws in one go, in the same order; NextGeneratorValue then hands them out
// one per draw. A draw that fails in the series leaves the values before it,
// and the record after them draws its own, failing as it would have. Other
// kinds draw one by one. Dropped by ReleaseGeneratorValues and by a rollback.
void ReserveGeneratorValues(const std::string& generatorName, int count);
void ReleaseGeneratorValues();
// Runs a stored procedure with the given text values for its first
// parameters; raises Exception with the database's message on failure.
void ExecuteStoredProcedure(const std::string& name, const std::vector<std::string>& textParams);
// SQL expression for the server's current date-time inside an INSERT.
std::string CurrentTimestampExpression();
