/*
 * Maps each database kind to its dialect object and holds the text helpers the dialects build
 * their SQL from: splitting a date-time text into date and time, numbering placeholders, and
 * quoting strings. SqlDateLiteral and SqlNumberLiteral go through Dialect, so a caller needs only
 * the kind.
 */
#include "processing/db/dialect.h"

#include "processing/db/sqlliteral.h"

const TSqlDialect& Dialect(TDbKind kind) {
  switch (kind) {
    case TDbKind::Oracle:
      return OracleDialect();
    case TDbKind::MsSql:
      return MsSqlDialect();
    case TDbKind::InterBase:
      return InterBaseDialect();
    case TDbKind::DB2:
      return Db2Dialect();
    case TDbKind::PostgreSQL:
      return PostgreSqlDialect();
  }
  // Reached only for a value outside the five enumerators, such as one cast from an integer; it
  // then falls back to InterBase.
  return InterBaseDialect();
}

// A "dd/MM/yyyy hh:mm:ss" text gives "dd/MM/yyyy".
std::string DatePart(const std::string& dateTimeText) { return dateTimeText.substr(0, 10); }

// The time starts at offset 11, after the separating space. A 10-character date alone gives an
// empty time.
std::string TimePart(const std::string& dateTimeText) {
  // A midnight converts to the date alone: no time part.
  return dateTimeText.size() > 11 ? dateTimeText.substr(11, 8) : std::string();
}

std::string ParameterList(std::size_t count) {
  std::string args;
  // For 3, this builds ":p1, :p2, :p3"; for 0, it gives an empty string.
  for (std::size_t i = 0; i < count; ++i) args += (i ? ", :p" : ":p") + std::to_string(i + 1);
  return args;
}

std::string SqlDateLiteral(const std::string& dateTimeText, TDbKind kind) {
  return Dialect(kind).DateLiteral(dateTimeText);
}

std::string SqlNumberLiteral(const std::string& numberText, TDbKind kind) {
  return Dialect(kind).NumberLiteral(numberText);
}

// Each quote is doubled, so O'Brien becomes 'O''Brien'.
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
