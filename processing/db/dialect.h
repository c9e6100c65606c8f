// The SQL each database kind speaks: its literals, its server clock, the
// current date-time inside an INSERT, and the texts of its procedure calls.
// Each kind's dialect lives in one file (dialect_<kind>.cc); the roads
// (firebird.cc, odbc.cc, oracle.cc) run what the dialect writes.
#pragma once

#include <cstddef>
#include <string>

#include "processing/db/database.h"

// How the generator procedure's output comes back.
enum class TGeneratorOutput {
  Row,         // the call yields one row whose first column is the value
  BoundInOut,  // :r is bound in and out of the call
  OdbcOutput,  // an ODBC output parameter (the call's second '?')
};

class TSqlDialect {
 public:
  virtual ~TSqlDialect() = default;
  // From the text of a date-time ("dd/MM/yyyy hh:mm:ss", or the date alone
  // at midnight) and of a number ("1234,5", "1E-6").
  virtual std::string DateLiteral(const std::string& dateTimeText) const = 0;
  virtual std::string NumberLiteral(const std::string& numberText) const = 0;
  // One row with the server's current date-time in column DATA_SERVER.
  virtual std::string ServerDateTimeQuery() const = 0;
  // The server's current date-time inside an INSERT (may ask the server).
  virtual std::string CurrentTimestamp() const = 0;
  // The call of the generator procedure: :g is its name; how the value comes
  // back is GeneratorOutput().
  virtual TGeneratorOutput GeneratorOutput() const = 0;
  virtual std::string GeneratorCall(const std::string& procedure) const = 0;
  // A query of how many inputs a procedure declares (:n its name), for kinds
  // whose call must name every one; empty for the others.
  virtual std::string DeclaredInputsQuery() const { return {}; }
  // The call of a procedure with `given` text values bound as :p1 .. :pN;
  // `declared` is the answer of DeclaredInputsQuery(), -1 without one.
  virtual std::string ProcedureCall(const std::string& procedure, std::size_t given, int declared) const = 0;
};

const TSqlDialect& Dialect(TDbKind kind);

// The pieces of a date-time text: characters 1 to 10, and 12 to 19 (empty
// for a date alone).
std::string DatePart(const std::string& dateTimeText);
std::string TimePart(const std::string& dateTimeText);
// ":p1, :p2, ..." for `count` values.
std::string ParameterList(std::size_t count);

// Each kind's dialect (dialect_<kind>.cc).
const TSqlDialect& OracleDialect();
const TSqlDialect& MsSqlDialect();
const TSqlDialect& InterBaseDialect();
const TSqlDialect& Db2Dialect();
const TSqlDialect& PostgreSqlDialect();
