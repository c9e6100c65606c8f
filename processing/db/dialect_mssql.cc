// SQL Server's SQL.
#include "processing/db/dialect.h"
#include "qsmlib/helpers.h"

namespace {

class TMsSqlDialect final : public TSqlDialect {
 public:
  std::string DateLiteral(const std::string& text) const override {
    return "'" + RemoveChars(DmyToYmd(DatePart(text)), "/") + " " + TimePart(text) + "'";
  }
  std::string NumberLiteral(const std::string& text) const override { return CommaToPoint(text); }
  std::string ServerDateTimeQuery() const override { return "SELECT getdate() AS DATA_SERVER"; }
  std::string CurrentTimestamp() const override { return "GETDATE()"; }
  // Output parameters do not come back through the client: the batch selects
  // the value instead, in a variable wide enough for any RETORNO the
  // procedure declares.
  TGeneratorOutput GeneratorOutput() const override { return TGeneratorOutput::Row; }
  std::string GeneratorCall(const std::string& procedure) const override {
    return "SET NOCOUNT ON; DECLARE @r VARCHAR(8000); EXEC " + procedure +
           " @INC_GENERATOR = :g, @RETORNO = @r OUTPUT; SELECT @r AS RETORNO";
  }
  std::string ProcedureCall(const std::string& procedure, std::size_t given, int) const override {
    return "EXEC " + procedure + (given ? " " + ParameterList(given) : std::string());
  }
};

}  // namespace

const TSqlDialect& MsSqlDialect() {
  static const TMsSqlDialect dialect;
  return dialect;
}
