// SQL Server's SQL.
#include "processing/db/dialect.h"
#include "qsmlib/helpers.h"

namespace {

class TMsSqlDialect final : public TSqlDialect {
 public:
  // The date part is reordered by DmyToYmd with its slashes removed, leaving digits only, then a
  // space and the time part.
  std::string DateLiteral(const std::string& text) const override {
    return "'" + RemoveChars(DmyToYmd(DatePart(text)), "/") + " " + TimePart(text) + "'";
  }
  std::string NumberLiteral(const std::string& text) const override { return CommaToPoint(text); }
  // Needs no FROM clause, since SQL Server selects an expression on its own.
  std::string ServerDateTimeQuery() const override { return "SELECT getdate() AS DATA_SERVER"; }
  std::string CurrentTimestamp() const override { return "GETDATE()"; }
  // The ODBC call escape, with RETORNO bound as an output parameter.
  TGeneratorOutput GeneratorOutput() const override { return TGeneratorOutput::OdbcOutput; }
  // The braces are the ODBC escape for a procedure call, so the driver maps it to the server's own
  // call syntax.
  std::string GeneratorCall(const std::string& procedure) const override { return "{CALL " + procedure + "(?, ?)}"; }
  // EXEC takes arguments without parentheses, and with no values the name stands alone.
  std::string ProcedureCall(const std::string& procedure, std::size_t given, int) const override {
    return "EXEC " + procedure + (given ? " " + ParameterList(given) : std::string());
  }
};

}  // namespace

const TSqlDialect& MsSqlDialect() {
  static const TMsSqlDialect dialect;
  return dialect;
}
