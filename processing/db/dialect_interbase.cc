// InterBase's and Firebird's SQL.
#include "processing/db/dialect.h"
#include "qsmlib/helpers.h"

namespace {

class TInterBaseDialect final : public TSqlDialect {
 public:
  std::string DateLiteral(const std::string& text) const override {
    return "'" + DmyToMdy(DatePart(text)) + " " + TimePart(text) + "'";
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
  // Parameters the program does not set go in as NULL, so the call needs to
  // know how many inputs the procedure declares.
  std::string DeclaredInputsQuery() const override {
    return "SELECT COUNT(*) FROM RDB$PROCEDURE_PARAMETERS WHERE RDB$PROCEDURE_NAME = :n"
           " AND RDB$PARAMETER_TYPE = 0 AND RDB$PACKAGE_NAME IS NULL";
  }
  std::string ProcedureCall(const std::string& procedure, std::size_t given, int declared) const override {
    std::string inputs, args;
    for (int i = 0; i < declared; ++i) {
      const std::string p = "P" + std::to_string(i + 1);
      const bool set = static_cast<std::size_t>(i) < given;
      if (set) {
        if (!inputs.empty()) inputs += ", ";
        inputs += p + " VARCHAR(1000) = :" + LowerCase(p);
      }
      if (!args.empty()) args += ", ";
      args += set ? p : "NULL";
    }
    return "EXECUTE BLOCK" + (inputs.empty() ? std::string() : " (" + inputs + ")") +
           " AS BEGIN EXECUTE PROCEDURE " + procedure + (args.empty() ? "" : " " + args) + "; END";
  }
};

}  // namespace

const TSqlDialect& InterBaseDialect() {
  static const TInterBaseDialect dialect;
  return dialect;
}
