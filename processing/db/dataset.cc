// Query results read one row at a time, fields by name.
#include <cmath>
#include <cstdlib>
#include <soci/soci.h>

#include "processing/db/internal.h"
#include "processing/runparams.h"
#include "qsmlib/helpers.h"
#include "qsmlib/except.h"

struct TDbDataSet::Impl {
  // The row is declared first: the statement that fills it goes first.
  std::unique_ptr<soci::row> row;
  // The statement fetches into the row declared above it, so each fetch overwrites the row's
  // contents.
  std::unique_ptr<soci::statement> statement;
  // Names are stored upper-cased, so lookups through UpperCase(name) ignore case. With duplicate
  // column names, emplace keeps the first position.
  std::map<std::string, std::size_t> columns;  // upper-case name -> position
  bool active = false;
  // OpenQuery sets empty and eof from the first fetch. Only Next changes eof afterwards, and empty
  // stays fixed until Close.
  bool empty = true;
  bool eof = true;
};

namespace {

// Exact decimal text (a point, no exponent) as the database gives it for
// NUMERIC and DECIMAL columns, or any number text of a field read as text.
bool ParseDecimal(const std::string& text, double& value) {
  // Trimming lets padded text such as " 3.0000 " parse. The whole rest must be consumed: "3.0000"
  // gives 3.0, while "3x" gives false.
  const std::string t = Trim(text);
  if (t.empty()) return false;
  char* end = nullptr;
  value = std::strtod(t.c_str(), &end);
  return end != nullptr && *end == '\0';
}

TDateTime TmToDateTime(const std::tm& tm) {
  // tm_year counts from 1900 and tm_mon from 0, so tm_year 123 with tm_mon 11 becomes year 2023,
  // month 12.
  return EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

TDbDataSet::TDbDataSet() : impl(std::make_unique<Impl>()) {}

// Closing removes the data set from the connection's openDataSets, so no dangling pointer stays
// registered.
TDbDataSet::~TDbDataSet() { Close(); }

// Resets to the closed state and may be called repeatedly. OpenQuery calls it first, so reusing a
// data set drops its previous result.
void TDbDataSet::Close() noexcept {
  Db().openDataSets.erase(this);
  DisposeStatement(impl->statement);
  impl->row.reset();
  impl->columns.clear();
  impl->active = false;
  impl->empty = true;
  impl->eof = true;
}

bool TDbDataSet::Active() const { return impl->active; }
bool TDbDataSet::IsEmpty() const { return impl->empty; }
bool TDbDataSet::Eof() const { return impl->eof; }

void TDbDataSet::Next() {
  if (!impl->active || impl->eof) return;
  // A false fetch means there are no more rows. After that, field reads raise, and further Next
  // calls return early.
  if (!impl->statement->fetch()) impl->eof = true;
}

namespace {

// Checks run in order: closed, then unknown field, then no current row. An unknown name is
// therefore reported even at the end. The column's position comes back through `position`.
const soci::row& CurrentRow(const TDbDataSet::Impl& impl, const std::string& name, std::size_t& position) {
  if (!impl.active) throw Exception("O conjunto de dados esta fechado: campo " + name + ".");
  auto it = impl.columns.find(UpperCase(name));
  if (it == impl.columns.end()) throw Exception("Campo '" + name + "' nao encontrado.");
  position = it->second;
  if (impl.eof) throw Exception("O conjunto de dados nao tem registro corrente: campo " + name + ".");
  return *impl.row;
}

}  // namespace

std::string TDbDataSet::FieldAsString(const std::string& name) const {
  std::size_t i = 0;
  const soci::row& row = CurrentRow(*impl, name, i);
  if (row.get_indicator(i) == soci::i_null) return {};
  // CHAR values come as the column holds them, padding included.
  switch (row.get_properties(i).get_data_type()) {
    case soci::dt_string:
      return row.get<std::string>(i);
    case soci::dt_integer:
      return std::to_string(row.get<int>(i));
    case soci::dt_long_long:
      return std::to_string(row.get<long long>(i));
    case soci::dt_unsigned_long_long:
      return std::to_string(row.get<unsigned long long>(i));
    case soci::dt_double:
      return FloatToStr(row.get<double>(i));
    case soci::dt_date:
      return DateTimeToStr(TmToDateTime(row.get<std::tm>(i)));
    default:
      throw Exception("Campo '" + name + "' de tipo nao suportado.");
  }
}

int64_t TDbDataSet::FieldAsInteger(const std::string& name) const {
  std::size_t i = 0;
  const soci::row& row = CurrentRow(*impl, name, i);
  if (row.get_indicator(i) == soci::i_null) return 0;
  switch (row.get_properties(i).get_data_type()) {
    case soci::dt_integer:
      return row.get<int>(i);
    case soci::dt_long_long:
      return row.get<long long>(i);
    case soci::dt_unsigned_long_long:
      return static_cast<int64_t>(row.get<unsigned long long>(i));
    case soci::dt_double:
      // Rounds to the nearest whole number, halves away from zero: 2.5 gives 3 and -2.5 gives -3.
      return static_cast<int64_t>(std::llround(row.get<double>(i)));
    case soci::dt_string: {
      // Whole-number columns of NUMERIC type come as "3.0000".
      const std::string text = row.get<std::string>(i);
      double value = 0;
      // "3.0000" parses to 3.0 and passes the whole-number test, giving 3. "3.5" fails it and is
      // left to StrToInt.
      if (ParseDecimal(text, value) && std::floor(value) == value) return static_cast<int64_t>(value);
      return StrToInt(text);
    }
    default:
      throw EConvertError("Campo '" + name + "' nao e um numero inteiro.");
  }
}

double TDbDataSet::FieldAsFloat(const std::string& name) const {
  std::size_t i = 0;
  const soci::row& row = CurrentRow(*impl, name, i);
  if (row.get_indicator(i) == soci::i_null) return 0.0;
  switch (row.get_properties(i).get_data_type()) {
    case soci::dt_double:
      return row.get<double>(i);
    case soci::dt_integer:
      return row.get<int>(i);
    case soci::dt_long_long:
      return static_cast<double>(row.get<long long>(i));
    case soci::dt_unsigned_long_long:
      return static_cast<double>(row.get<unsigned long long>(i));
    case soci::dt_string: {
      // The exact decimal text of the column, converted once.
      const std::string text = row.get<std::string>(i);
      double value = 0;
      // Text that does not parse completely raises, with the text in the message.
      if (!ParseDecimal(text, value)) throw EConvertError("'" + text + "' is not a valid floating point value");
      return value;
    }
    default:
      throw EConvertError("Campo '" + name + "' nao e um numero.");
  }
}

TDateTime TDbDataSet::FieldAsDateTime(const std::string& name) const {
  std::size_t i = 0;
  const soci::row& row = CurrentRow(*impl, name, i);
  if (row.get_indicator(i) == soci::i_null) return 0.0;
  // Only date columns are accepted; a text column holding a date raises instead of being parsed.
  if (row.get_properties(i).get_data_type() != soci::dt_date)
    throw EConvertError("Campo '" + name + "' nao e uma data.");
  return TmToDateTime(row.get<std::tm>(i));
}

bool OpenQuery(TDbDataSet& dataSet, const std::string& statement) {
  dataSet.Close();
  TDbState& db = Db();
  // A refused query leaves the data set closed, and the run goes on in its
  // transaction.
  TStatementSavepoint savepoint;
  try {
    soci::session& session = DbSession();
    RefreshOutsideReads();
    savepoint.Set();
    TDbDataSet::Impl& impl = *dataSet.impl;
    impl.row = std::make_unique<soci::row>();
    // Binding into a dynamic row means the columns are described only once the statement executes,
    // so the name map is built after execute.
    impl.statement = std::make_unique<soci::statement>((session.prepare << statement, soci::into(*impl.row)));
    // Outside a transaction the run began, a Firebird query sets implicitOpen before executing, so
    // the flag stays set even if execution raises.
    if (!db.inTransaction && db.firebird) db.implicitOpen = true;
    // execute(true) also fetches the first row. Its result is whether one came, which fills empty,
    // eof and the return value.
    const bool gotRow = impl.statement->execute(true);
    savepoint.Release();
    for (std::size_t i = 0; i < impl.row->size(); ++i)
      impl.columns.emplace(UpperCase(impl.row->get_properties(i).get_name()), i);
    impl.active = true;
    impl.empty = !gotRow;
    impl.eof = !gotRow;
    db.openDataSets.insert(&dataSet);
    return gotRow;
  } catch (const std::exception& e) {
    // Returning to the savepoint keeps the run's transaction usable after a refused query. The
    // data set is then closed again to drop the partly built row and statement. A false return
    // with Active() false marks a failure, not just an empty result.
    savepoint.Undo();
    WriteLog("Erro no processameto de descarga automatica: " + DbErrorMessage(e) + ", Segue query com erro: " +
             statement);
    dataSet.Close();
    return false;
  }
}
