// PostgreSQL's SQL (reached through its ODBC driver).
//
// The back office's three procedures are PROCEDUREs, called with CALL:
//   TRV_GEN_INCREMENTA(INC_GENERATOR VARCHAR, INOUT RETORNO VARCHAR): the
//     driver hands the INOUT value back as the call's output parameter;
//   TRV_EXP_TMVS_TAF(job VARCHAR) and VUDIDEVADUZAVERARED(): run inside the
//     caller's transaction, so what they change commits or rolls back with it.
#include "processing/db/dialect.h"
#include "qsmlib/helpers.h"

namespace {

class TPostgreSqlDialect final : public TSqlDialect {
 public:
  std::string DateLiteral(const std::string& text) const override {
    return "'" + ReplaceChar(DmyToYmd(DatePart(text)), '/', '-') + " " + TimePart(text) + "'";
  }
  std::string NumberLiteral(const std::string& text) const override { return CommaToPoint(text); }
  // The session's wall clock, without time zone and whole seconds, as the
  // timestamp columns of the back office hold it.
  std::string ServerDateTimeQuery() const override { return "SELECT LOCALTIMESTAMP(0) AS DATA_SERVER"; }
  std::string CurrentTimestamp() const override { return "LOCALTIMESTAMP(0)"; }
  // The driver hands the INOUT value back as the call's output parameter.
  TGeneratorOutput GeneratorOutput() const override { return TGeneratorOutput::OdbcOutput; }
  std::string GeneratorCall(const std::string& procedure) const override { return "CALL " + procedure + "(?, ?)"; }
  std::string ProcedureCall(const std::string& procedure, std::size_t given, int) const override {
    std::string args;
    for (std::size_t i = 0; i < given; ++i)
      args += (i ? ", CAST(:p" : "CAST(:p") + std::to_string(i + 1) + " AS VARCHAR)";
    return "CALL " + procedure + "(" + args + ")";
  }
  // The connection leaves a refused statement's transaction aborted (the
  // driver sets no savepoint of its own before each statement): the few
  // statements whose refusal the run goes on from set one here.
  TSavepoint StatementSavepoint() const override {
    return {"SAVEPOINT VU_STMT", "RELEASE SAVEPOINT VU_STMT", "ROLLBACK TO SAVEPOINT VU_STMT"};
  }
};

}  // namespace

const TSqlDialect& PostgreSqlDialect() {
  static const TPostgreSqlDialect dialect;
  return dialect;
}
