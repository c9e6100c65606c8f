// DB2's SQL.
#include "processing/db/dialect.h"
#include "qsmlib/helpers.h"

namespace {

class TDb2Dialect final : public TSqlDialect {
 public:
  // The date part is reordered by DmyToYmd with its slashes turned into hyphens, then a space and
  // the time part. A date alone at midnight yields a literal ending in a space.
  std::string DateLiteral(const std::string& text) const override {
    return "'" + ReplaceChar(DmyToYmd(DatePart(text)), '/', '-') + " " + TimePart(text) + "'";
  }
  std::string NumberLiteral(const std::string& text) const override { return CommaToPoint(text); }
  std::string ServerDateTimeQuery() const override {
    // SYSIBM.SYSDUMMY1 is DB2's one-row table, so the query returns exactly one DATA_SERVER row.
    return "SELECT CURRENT TIMESTAMP AS DATA_SERVER FROM SYSIBM.SYSDUMMY1";
  }
  std::string CurrentTimestamp() const override { return "CURRENT TIMESTAMP"; }
  // No batch selects the output here: the call binds it directly.
  TGeneratorOutput GeneratorOutput() const override { return TGeneratorOutput::OdbcOutput; }
  // The two question marks are the procedure name input and the output that carries the value
  // back.
  std::string GeneratorCall(const std::string& procedure) const override { return "CALL " + procedure + "(?, ?)"; }
  // Plain placeholders with no casts. With zero values the call is written as "CALL name()".
  std::string ProcedureCall(const std::string& procedure, std::size_t given, int) const override {
    return "CALL " + procedure + "(" + ParameterList(given) + ")";
  }
};

}  // namespace

const TSqlDialect& Db2Dialect() {
  static const TDb2Dialect dialect;
  return dialect;
}
