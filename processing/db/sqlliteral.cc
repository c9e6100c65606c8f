/*
 * Builds SQL literal text for a date-time or number in the form each database kind reads, plus a
 * single-quoted text literal; Oracle gets to_date and to_number calls with fixed masks, the other
 * kinds get reordered date text or a decimal point.
 */
#include "processing/db/sqlliteral.h"

#include "qsmlib/helpers.h"

namespace {

// Each mask ends with the closing parenthesis, so callers append it straight after the quoted
// value.
constexpr const char* kOracleDateMask = "'DD/MM/YYYY HH24:MI:SS')";
// The NLS setting makes ',' the decimal separator, so the comma-decimal text passes unchanged.
constexpr const char* kOracleNumberMask =
    "','999999999999999999D9999999999999999999',' NLS_NUMERIC_CHARACTERS = '',.'' ')";

}  // namespace

std::string SqlDateLiteral(const std::string& dateTimeText, TDbKind kind) {
  // Date "dd/MM/yyyy", then one blank and "hh:mm:ss" unless the value is a
  // midnight, which converts to the date alone.
  const std::string date = dateTimeText.substr(0, 10);
  // A date-only text of 10 characters gives an empty time, so the non-Oracle literals then end
  // with a blank before the closing quote.
  const std::string time = dateTimeText.size() > 11 ? dateTimeText.substr(11, 8) : std::string();
  switch (kind) {
    case TDbKind::Oracle:
      return "to_date('" + dateTimeText + "'," + kOracleDateMask;
    case TDbKind::MsSql:
      return "'" + RemoveChars(DmyToYmd(date), "/") + " " + time + "'";
    case TDbKind::InterBase:
      return "'" + DmyToMdy(date) + " " + time + "'";
    case TDbKind::DB2:
      return "'" + ReplaceChar(DmyToYmd(date), '/', '-') + " " + time + "'";
  }
  return {};
}

std::string SqlNumberLiteral(const std::string& numberText, TDbKind kind) {
  if (kind == TDbKind::Oracle) return "to_number('" + numberText + kOracleNumberMask;
  // The other kinds read a decimal point, so the comma is swapped.
  return CommaToPoint(numberText);
}

std::string SqlQuoted(const std::string& value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '\'';
  for (char c : value) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}
