/*
 * Opens one SOCI session per call, runs a select or a statement on it, and closes it when the call
 * returns. Selected rows come back as vectors of strings, each value converted by AsText, so tests
 * can compare whole results with expected literals. The overloads taking a database name build a
 * Firebird target with FirebirdFile and forward to the Target ones. Count runs a COUNT(*) select
 * through Query and parses its single cell.
 */
#include "support/staging_db.h"

#include <soci/soci.h>

#include <cstdio>

namespace stagingdb {

namespace {
// Picks the conversion from the column's SOCI data type; any type not listed comes back as "<?>"
// instead of throwing.
std::string AsText(const soci::row& r, std::size_t i) {
  if (r.get_indicator(i) == soci::i_null) return "<null>";
  switch (r.get_properties(i).get_data_type()) {
    case soci::dt_string: return r.get<std::string>(i);
    case soci::dt_integer: return std::to_string(r.get<int>(i));
    case soci::dt_long_long: return std::to_string(r.get<long long>(i));
    case soci::dt_unsigned_long_long: return std::to_string(r.get<unsigned long long>(i));
    case soci::dt_double: {
      char buf[64];
      // %.10g keeps ten significant digits, so 2.5 prints as "2.5" and one third as
      // "0.3333333333".
      std::snprintf(buf, sizeof buf, "%.10g", r.get<double>(i));
      return buf;
    }
    case soci::dt_date: {
      std::tm t = r.get<std::tm>(i);
      char buf[80];
      // std::tm counts years from 1900 and months from 0, so 2024-01-15 is held as tm_year 124 and
      // tm_mon 0.
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900,
                    t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
      return buf;
    }
    default: return "<?>";
  }
}
}  // namespace

Target FirebirdFile(const std::string& database) {
  return {"firebird", "service=" + database + " user=SYSDBA password=masterkey charset=WIN1252"};
}

Rows Query(const Target& target, const std::string& select) {
  soci::session sql(target.backend, target.connect);
  Rows rows;
  soci::rowset<soci::row> rs = (sql.prepare << select);
  for (const soci::row& r : rs) {
    std::vector<std::string> row;
    for (std::size_t i = 0; i < r.size(); ++i) row.push_back(AsText(r, i));
    rows.push_back(std::move(row));
  }
  return rows;
}

void Execute(const Target& target, const std::string& statement) {
  soci::session sql(target.backend, target.connect);
  // When the statement throws, tr is destroyed without commit and SOCI rolls it back, so a failed
  // Execute leaves nothing behind.
  soci::transaction tr(sql);
  sql << statement;
  tr.commit();
}

long Count(const Target& target, const std::string& table) {
  Rows r = Query(target, "SELECT COUNT(*) FROM " + table);
  // at() throws std::out_of_range if the select yields no row, which fails the calling test.
  return std::stol(r.at(0).at(0));
}

Rows Query(const std::string& database, const std::string& select) {
  return Query(FirebirdFile(database), select);
}

void Execute(const std::string& database, const std::string& statement) {
  Execute(FirebirdFile(database), statement);
}

long Count(const std::string& database, const std::string& table) {
  return Count(FirebirdFile(database), table);
}

}  // namespace stagingdb
