// Oracle's SQL.
#include "processing/db/dialect.h"
#include "processing/db/internal.h"
#include "qsmlib/helpers.h"

namespace {

// This mask closes the to_date call itself, so DateLiteral gives to_date('dd/MM/yyyy
// hh:mm:ss','DD/MM/YYYY HH24:MI:SS').
constexpr const char* kOracleDateMask = "'DD/MM/YYYY HH24:MI:SS')";
// D marks the decimal separator, and NLS_NUMERIC_CHARACTERS set to ',.' makes the comma decimal
// and the point grouping, so "1234,5" reads as 1234.5 without rewriting the text.
constexpr const char* kOracleNumberMask =
    "','999999999999999999D9999999999999999999',' NLS_NUMERIC_CHARACTERS = '',.'' ')";

class TOracleDialect final : public TSqlDialect {
 public:
  std::string DateLiteral(const std::string& text) const override {
    return "to_date('" + text + "'," + kOracleDateMask;
  }
  std::string NumberLiteral(const std::string& text) const override {
    return "to_number('" + text + kOracleNumberMask;
  }
  std::string ServerDateTimeQuery() const override { return "select sysdate as DATA_SERVER from dual"; }
  // The server is asked when the text is built, so the INSERT carries a fixed literal rather than
  // an expression evaluated on execution.
  std::string CurrentTimestamp() const override { return OracleToDate(DateTimeToStr(ReadServerDateTime())); }
  // SOCI's Oracle backend binds :r in and out; over ODBC the value comes
  // back as the call's output parameter.
  TGeneratorOutput GeneratorOutput() const override {
    // GeneratorCall tests the same backend check, so the call's form and the way its value is read
    // always agree.
    return SociOracleBackendInstalled() ? TGeneratorOutput::BoundInOut : TGeneratorOutput::OdbcOutput;
  }
  std::string GeneratorCall(const std::string& procedure) const override {
    if (SociOracleBackendInstalled()) return "begin " + procedure + "(:g, :r); end;";
    return "{CALL " + procedure + "(?, ?)}";
  }
  std::string ProcedureCall(const std::string& procedure, std::size_t given, int) const override {
    return "begin " + procedure + "(" + ParameterList(given) + "); end;";
  }
};

}  // namespace

const TSqlDialect& OracleDialect() {
  static const TOracleDialect dialect;
  return dialect;
}
