// InterBase's and Firebird's SQL.
#include "processing/db/dialect.h"
#include "qsmlib/cp1252.h"
#include "qsmlib/except.h"
#include "qsmlib/helpers.h"

namespace {

constexpr const char* kGeneratorInput = "INC_GENERATOR";
constexpr const char* kGeneratorOutput = "RETORNO";
// The block's variable for an input that is not of a character type (the
// engine converts the text on the call), and for a RETORNO of such a type.
constexpr const char* kConvertedText = "VARCHAR(1000)";
constexpr const char* kNumberOrDateText = "VARCHAR(64)";

bool IsPlainName(const std::string& name) {
  if (name.empty() || !(name[0] >= 'A' && name[0] <= 'Z')) return false;
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$')) return false;
  return true;
}

// A name as the database keeps it, written so that the engine reads it back.
std::string Identifier(const std::string& name) {
  if (IsPlainName(name)) return name;
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// A variable of the parameter's own type (its domain: length, scale and
// character set included).
std::string TypeOf(const TProcedureParameter& p) { return "TYPE OF " + Identifier(p.type); }

// What the call passes for each input and receives for each output, in
// declared order, with the variables the block declares for them.
struct TBlockCall {
  std::string inputs;   // the block's own input parameters
  std::string returns;  // the block's outputs
  std::string variables;
  std::string arguments;
  std::string receivers;

  static void Add(std::string& list, const std::string& item) {
    if (!list.empty()) list += ", ";
    list += item;
  }

  std::string Text(const std::string& procedure, bool suspend) const {
    std::string sql = "EXECUTE BLOCK";
    if (!inputs.empty()) sql += " (" + inputs + ")";
    if (!returns.empty()) sql += " RETURNS (" + returns + ")";
    sql += " AS" + variables + " BEGIN EXECUTE PROCEDURE " + procedure;
    if (!arguments.empty()) sql += " " + arguments;
    if (!receivers.empty()) sql += " RETURNING_VALUES " + receivers;
    sql += suspend ? "; SUSPEND; END" : "; END";
    return sql;
  }
};

class TInterBaseDialect final : public TSqlDialect {
 public:
  std::string DateLiteral(const std::string& text) const override { return "'" + DateText(text) + "'"; }
  // The engine reads 'MM/dd/yyyy hh:mm:ss' into a date-time column and
  // keeps it as it is in a text column, bound or written as a literal.
  bool BindsDatesAsText() const override { return true; }
  std::string DateText(const std::string& text) const override {
    return DmyToMdy(DatePart(text)) + " " + TimePart(text);
  }
  std::string NumberLiteral(const std::string& text) const override { return CommaToPoint(text); }
  std::string ServerDateTimeQuery() const override {
    return "SELECT CURRENT_TIMESTAMP AS DATA_SERVER FROM rdb$database";
  }
  std::string CurrentTimestamp() const override { return "CURRENT_TIMESTAMP"; }
  // An executable procedure's outputs come back only through a block that
  // hands them on as a row (no colon may appear inside the body).
  TGeneratorOutput GeneratorOutput() const override { return TGeneratorOutput::Row; }
  std::string GeneratorCall(const std::string& procedure) const override {
    return "EXECUTE BLOCK (G VARCHAR(63) = :g) RETURNS (R VARCHAR(30)) AS BEGIN EXECUTE PROCEDURE " + procedure +
           " G RETURNING_VALUES R; SUSPEND; END";
  }
  // Without the declared parameters (not used: see DeclaredProcedureCall).
  std::string ProcedureCall(const std::string& procedure, std::size_t given, int) const override {
    return "EXECUTE PROCEDURE " + procedure + (given ? " " + ParameterList(given) : std::string());
  }

  // A call must name every input and receive every output that the
  // procedure declares: the block is built from its parameters.
  std::string DeclaredParametersQuery() const override {
    return "SELECT TRIM(P.RDB$PARAMETER_NAME), P.RDB$PARAMETER_TYPE, TRIM(P.RDB$FIELD_SOURCE),"
           " CASE WHEN F.RDB$FIELD_TYPE IN (14, 37, 40) THEN 1 ELSE 0 END"
           " FROM RDB$PROCEDURE_PARAMETERS P JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = P.RDB$FIELD_SOURCE"
           " WHERE P.RDB$PROCEDURE_NAME = :n AND P.RDB$PACKAGE_NAME IS NULL"
           " ORDER BY P.RDB$PARAMETER_TYPE, P.RDB$PARAMETER_NUMBER";
  }

  std::string DeclaredProcedureCall(const std::string& procedure, std::size_t given,
                                    const std::vector<TProcedureParameter>& declared) const override {
    TBlockCall call;
    std::size_t input = 0, output = 0;
    for (const TProcedureParameter& p : declared) {
      if (p.output) {
        const std::string v = "V" + std::to_string(++output);
        call.variables += " DECLARE VARIABLE " + v + " " + TypeOf(p) + ";";
        TBlockCall::Add(call.receivers, v);
      } else if (input < given) {
        const std::string v = "P" + std::to_string(++input);
        TBlockCall::Add(call.inputs, v + " " + (p.text ? TypeOf(p) : kConvertedText) + " = :" + LowerCase(v));
        TBlockCall::Add(call.arguments, v);
      } else {
        TBlockCall::Add(call.arguments, "NULL");
      }
    }
    return call.Text(procedure, false);
  }

  std::string DeclaredGeneratorCall(const std::string& procedure,
                                    const std::vector<TProcedureParameter>& declared) const override {
    // A procedure the database does not know: the plain call, whose failure
    // carries the database's own message.
    if (declared.empty()) return GeneratorCall(procedure);
    TBlockCall call;
    bool named = false, returned = false;
    std::size_t output = 0;
    for (const TProcedureParameter& p : declared) {
      if (p.output && !returned && p.name == kGeneratorOutput) {
        returned = true;
        call.returns = "R " + (p.text ? TypeOf(p) : std::string(kNumberOrDateText));
        TBlockCall::Add(call.receivers, "R");
      } else if (p.output) {
        const std::string v = "V" + std::to_string(++output);
        call.variables += " DECLARE VARIABLE " + v + " " + TypeOf(p) + ";";
        TBlockCall::Add(call.receivers, v);
      } else if (!named && p.name == kGeneratorInput) {
        named = true;
        call.inputs = "G " + (p.text ? TypeOf(p) : std::string(kConvertedText)) + " = :g";
        TBlockCall::Add(call.arguments, "G");
      } else {
        TBlockCall::Add(call.arguments, "NULL");
      }
    }
    if (!named || !returned)
      throw Exception("A procedure " + procedure + " não declara o parâmetro "_cp +
                      (named ? kGeneratorOutput : kGeneratorInput) + ".");
    return call.Text(procedure, true);
  }
};

}  // namespace

const TSqlDialect& InterBaseDialect() {
  static const TInterBaseDialect dialect;
  return dialect;
}
