// The SQL each database kind speaks: its literals, its server clock, the
// current date-time inside an INSERT, and the texts of its procedure calls.
// Each kind's dialect lives in one file (dialect_<kind>.cc); the roads
// (firebird.cc, odbc.cc, oracle.cc) run what the dialect writes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "processing/db/database.h"

// How the generator procedure's output comes back.
enum class TGeneratorOutput {
  Row,         // the call yields one row whose first column is the value
  BoundInOut,  // :r is bound in and out of the call
  OdbcOutput,  // an ODBC output parameter (the call's second '?')
};

// One parameter a stored procedure declares, as the database tells it.
struct TProcedureParameter {
  std::string name;     // as declared
  bool output = false;  // an output (returned) parameter, else an input
  std::string type;     // the name of its type (its domain), to declare a variable of it
  bool text = false;    // a character type
};

class TSqlDialect {
 public:
  virtual ~TSqlDialect() = default;
  // From the text of a date-time ("dd/MM/yyyy hh:mm:ss", or the date alone
  // at midnight) and of a number ("1234,5", "1E-6").
  virtual std::string DateLiteral(const std::string& dateTimeText) const = 0;
  virtual std::string NumberLiteral(const std::string& numberText) const = 0;
  // Whether a date-time bound to a statement goes in as the text inside its
  // literal (DateText), for the engine to convert as it converts the literal:
  // a column of a text type then stores that text. Otherwise it is bound as a
  // date-time value.
  virtual bool BindsDatesAsText() const { return false; }
  virtual std::string DateText(const std::string& dateTimeText) const { return dateTimeText; }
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

  // Kinds whose calls must match what the procedure declares, every output
  // included, build them from its parameters. The query (:n the procedure's
  // name) gives one row per parameter, inputs first, each in declared order:
  // name, 0 for an input or 1 for an output, the name of its type, 1 for a
  // character type. Empty for the kinds that do not need it; the calls below
  // are then not used.
  virtual std::string DeclaredParametersQuery() const { return {}; }
  // The call of a procedure with `given` text values bound as :p1 .. :pN to
  // its first inputs, NULL to the others, its outputs received and dropped.
  virtual std::string DeclaredProcedureCall(const std::string& procedure, std::size_t given,
                                            const std::vector<TProcedureParameter>& /*declared*/) const {
    return ProcedureCall(procedure, given, -1);
  }
  // The generator call from the procedure's parameters: :g bound to the one
  // named INC_GENERATOR, NULL to any other input, and one row whose first
  // column is the output named RETORNO, of its own type and length. Raises
  // Exception when either is not declared.
  virtual std::string DeclaredGeneratorCall(const std::string& procedure,
                                            const std::vector<TProcedureParameter>& /*declared*/) const {
    return GeneratorCall(procedure);
  }

  // The statements around one whose refusal the run's transaction outlives,
  // for kinds whose connection leaves the transaction unusable after a
  // refused statement: set before it, released when it ran, returned to
  // when it was refused. Empty where each statement is undone on its own.
  struct TSavepoint {
    std::string set, release, rollback;
  };
  virtual TSavepoint StatementSavepoint() const { return {}; }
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
