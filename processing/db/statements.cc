// Statements on the run's connection: plain texts, commands with bound values
// prepared once per text, stored procedures, generators and the server clock.
#include <cctype>
#include <functional>
#include <soci/soci.h>

#include "processing/db/dialect.h"
#include "processing/db/internal.h"
#include "processing/retorno.h"
#include "processing/runparams.h"
#include "processing/db/sqlliteral.h"
#include "qsmlib/cp1252.h"
#include "qsmlib/except.h"
#include "qsmlib/helpers.h"

namespace {

constexpr const char* kGeneratorProcedure = "TRV_GEN_INCREMENTA";

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Walks the statement and hands every ":name" outside quoted text to onPlaceholder,
// which appends what replaces it; everything else is copied.
std::string MapPlaceholders(const std::string& sql,
                            const std::function<void(const std::string&, std::string&)>& onPlaceholder) {
  std::string out;
  out.reserve(sql.size() + 16);
  bool quoted = false;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (c == '\'') quoted = !quoted;
    if (!quoted && c == ':' && i + 1 < sql.size() && IsNameChar(sql[i + 1])) {
      std::size_t end = i + 1;
      while (end < sql.size() && IsNameChar(sql[end])) ++end;
      onPlaceholder(sql.substr(i + 1, end - i - 1), out);
      i = end - 1;
      continue;
    }
    out += c;
  }
  return out;
}

// ":p3" names the third value; -1 for any other name.
int ValueIndex(const std::string& name, std::size_t count) {
  if (name.size() < 2 || (name[0] != 'p' && name[0] != 'P')) return -1;
  int n = 0;
  for (std::size_t i = 1; i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i])) || n > 100000) return -1;
    n = n * 10 + (name[i] - '0');
  }
  return n >= 1 && static_cast<std::size_t>(n) <= count ? n - 1 : -1;
}

std::string Literal(const TSqlValue& v) {
  switch (v.kind) {
    case TSqlValue::Kind::Null:
      return "NULL";
    case TSqlValue::Kind::Text:
      return SqlQuoted(v.text);
    case TSqlValue::Kind::Number:
      return SqlNumberLiteral(ReplaceChar(v.text, '.', ','), DbKind);
    case TSqlValue::Kind::Integer:
      return v.text;
    case TSqlValue::Kind::DateTime:
      return SqlDateLiteral(DateTimeToStr(v.dateTime), DbKind);
  }
  return {};
}

// "1.5E3" -> "1500", "1E-6" -> "0.000001": drivers that take decimal text do
// not all read the exponent form.
std::string PlainDecimal(const std::string& text) {
  const std::size_t e = text.find_first_of("eE");
  if (e == std::string::npos) return text;
  std::string mantissa = text.substr(0, e);
  int exponent = 0;
  try {
    exponent = std::stoi(text.substr(e + 1));
  } catch (const std::exception&) {
    return text;  // the database reports it
  }
  std::string sign;
  if (!mantissa.empty() && (mantissa[0] == '-' || mantissa[0] == '+')) {
    if (mantissa[0] == '-') sign = "-";
    mantissa.erase(0, 1);
  }
  std::size_t point = mantissa.find('.');
  std::string digits = mantissa;
  if (point == std::string::npos) {
    point = mantissa.size();
  } else {
    digits.erase(point, 1);
  }
  long pos = static_cast<long>(point) + exponent;
  if (pos <= 0) {
    digits = "0." + std::string(static_cast<std::size_t>(-pos), '0') + digits;
  } else if (static_cast<std::size_t>(pos) >= digits.size()) {
    digits += std::string(static_cast<std::size_t>(pos) - digits.size(), '0');
  } else {
    digits.insert(static_cast<std::size_t>(pos), ".");
  }
  return sign + digits;
}

std::tm ToTm(TDateTime value) {
  const DateTimeParts p = DecodeDateTime(value);
  std::tm tm{};
  tm.tm_year = p.year - 1900;
  tm.tm_mon = p.month - 1;
  tm.tm_mday = p.day;
  tm.tm_hour = p.hour;
  tm.tm_min = p.minute;
  tm.tm_sec = p.second;
  tm.tm_isdst = -1;
  return tm;
}

// How each value is bound: 'D' a date-time, 'd' a date-time as the text of
// its literal (kinds whose engine converts that text itself), 'N' a number
// (Firebird, where the engine converts the text itself), 'T' text (and
// NULL). Appended to out.
void AppendBindingSignature(const TSqlCommand& command, bool firebird, std::string& out) {
  const bool datesAsText = Dialect(DbKind).BindsDatesAsText();
  for (const TSqlValue& v : command.values) {
    if (v.kind == TSqlValue::Kind::DateTime)
      out += datesAsText ? 'd' : 'D';
    else if ((v.kind == TSqlValue::Kind::Number || v.kind == TSqlValue::Kind::Integer) && firebird)
      out += 'N';
    else
      out += 'T';
  }
}

std::unique_ptr<TPreparedCommand> Prepare(soci::session& session, const TSqlCommand& command,
                                          const std::string& signature, bool query = false) {
  auto p = std::make_unique<TPreparedCommand>();
  const std::size_t n = command.values.size();
  p->texts.resize(n);
  p->times.resize(n);
  p->indicators.resize(n, soci::i_ok);
  std::vector<int> bound;
  // A number is handed to Firebird as text and converted by the engine, as a
  // literal would be: rounding to the column's scale and exponent forms
  // behave the same. So is a date-time, as the text inside its literal: a
  // date-time column reads it, a text column keeps it as it is.
  const std::string sql = MapPlaceholders(command.sql, [&](const std::string& name, std::string& out) {
    const int i = ValueIndex(name, n);
    if (i >= 0) bound.push_back(i);
    const char how = i >= 0 ? signature[static_cast<std::size_t>(i)] : 'T';
    if (how == 'N')
      out += "CAST(:" + name + " AS VARCHAR(64))";
    else if (how == 'd')
      out += "CAST(:" + name + " AS VARCHAR(32))";
    else
      out += ":" + name;
  });
  p->statement = std::make_unique<soci::statement>(session);
  if (query) p->statement->exchange(soci::into(p->result, p->resultIndicator));
  for (int i : bound) {
    const std::string name = "p" + std::to_string(i + 1);
    const std::size_t k = static_cast<std::size_t>(i);
    if (signature[k] == 'D')
      p->statement->exchange(soci::use(p->times[k], p->indicators[k], name));
    else
      p->statement->exchange(soci::use(p->texts[k], p->indicators[k], name));
  }
  p->statement->alloc();
  p->statement->prepare(sql);
  p->statement->define_and_bind();
  return p;
}

void Assign(TPreparedCommand& p, const TSqlCommand& command, bool firebird) {
  const TSqlDialect& dialect = Dialect(DbKind);
  const bool datesAsText = dialect.BindsDatesAsText();
  for (std::size_t i = 0; i < command.values.size(); ++i) {
    const TSqlValue& v = command.values[i];
    p.indicators[i] = v.kind == TSqlValue::Kind::Null ? soci::i_null : soci::i_ok;
    switch (v.kind) {
      case TSqlValue::Kind::Null:
        p.texts[i].clear();
        break;
      case TSqlValue::Kind::Text:
      case TSqlValue::Kind::Integer:
        p.texts[i] = v.text;
        break;
      case TSqlValue::Kind::Number:
        p.texts[i] = firebird ? v.text : PlainDecimal(v.text);
        break;
      case TSqlValue::Kind::DateTime:
        if (datesAsText)
          p.texts[i] = dialect.DateText(DateTimeToStr(v.dateTime));
        else
          p.times[i] = ToTm(v.dateTime);
        break;
    }
  }
}

void CheckIdentifier(const std::string& name) {
  if (name.empty()) throw Exception("Nome de procedure vazio.");
  for (char c : name)
    if (!IsNameChar(c) && c != '$') throw Exception("Nome de procedure invalido: " + name);
}

// The parameters a procedure declares, for kinds whose calls are built from
// them; none for a procedure the database does not know.
std::vector<TProcedureParameter> DeclaredParameters(soci::session& session, const TSqlDialect& dialect,
                                                    const std::string& procedure) {
  std::vector<TProcedureParameter> declared;
  std::string name, type;
  int direction = 0, text = 0;
  soci::indicator nameIndicator = soci::i_ok, typeIndicator = soci::i_ok;
  // Held so that its release never raises, also with the server gone.
  TStatementHolder holder;
  holder.statement = std::make_unique<soci::statement>(session);
  soci::statement& st = *holder.statement;
  st.exchange(soci::into(name, nameIndicator));
  st.exchange(soci::into(direction));
  st.exchange(soci::into(type, typeIndicator));
  st.exchange(soci::into(text));
  st.exchange(soci::use(procedure, "n"));
  st.alloc();
  st.prepare(dialect.DeclaredParametersQuery());
  st.define_and_bind();
  st.execute();
  while (st.fetch()) declared.push_back({name, direction == 1, type, text == 1});
  return declared;
}

// The generator call of the kind, prepared once per connection: texts[0] is
// the name, texts[1] receives the value.
std::unique_ptr<TPreparedCommand> PrepareGenerator(soci::session& session, const TSqlDialect& dialect) {
  // Where the kind builds its calls from what the procedure declares, that
  // is read first: it raises when the call cannot be built.
  std::string call;
  if (dialect.DeclaredParametersQuery().empty())
    call = dialect.GeneratorCall(kGeneratorProcedure);
  else
    call = dialect.DeclaredGeneratorCall(kGeneratorProcedure,
                                         DeclaredParameters(session, dialect, kGeneratorProcedure));
  auto p = std::make_unique<TPreparedCommand>();
  p->texts.resize(2);
  p->indicators.resize(2, soci::i_ok);
  p->statement = std::make_unique<soci::statement>(session);
  p->statement->exchange(soci::use(p->texts[0], "g"));
  switch (dialect.GeneratorOutput()) {
    case TGeneratorOutput::Row:
      p->statement->exchange(soci::into(p->texts[1], p->indicators[1]));
      break;
    case TGeneratorOutput::BoundInOut:
      p->statement->exchange(soci::use(p->texts[1], p->indicators[1], "r"));
      break;
    case TGeneratorOutput::OdbcOutput:
      // Reached through OdbcCallWithOutput instead (RunGenerator).
      throw Exception(std::string("Chamada de ") + kGeneratorProcedure + " sem comando preparado.");
  }
  p->statement->alloc();
  p->statement->prepare(call);
  p->statement->define_and_bind();
  return p;
}

std::string RunGenerator(const std::string& name) {
  TDbState& db = Db();
  soci::session& session = DbSession();
  const TSqlDialect& dialect = Dialect(DbKind);
  const TGeneratorOutput output = dialect.GeneratorOutput();
  if (output == TGeneratorOutput::OdbcOutput)
    return OdbcCallWithOutput(dialect.GeneratorCall(kGeneratorProcedure), name);
  if (!db.generator) db.generator = PrepareGenerator(session, dialect);
  TPreparedCommand& g = *db.generator;
  g.texts[0] = name;
  g.texts[1].clear();
  g.indicators[1] = output == TGeneratorOutput::BoundInOut ? soci::i_null : soci::i_ok;
  const bool gotRow = g.statement->execute(true);
  if (!gotRow && output == TGeneratorOutput::Row)
    throw Exception(std::string(kGeneratorProcedure) + " nao devolveu valor para " + name + ".");
  return g.indicators[1] == soci::i_null ? std::string() : g.texts[1];
}

}  // namespace

std::string TSqlCommand::Text() const {
  return MapPlaceholders(sql, [&](const std::string& name, std::string& out) {
    const int i = ValueIndex(name, values.size());
    if (i < 0)
      out += ":" + name;
    else
      out += Literal(values[static_cast<std::size_t>(i)]);
  });
}

void DisposeStatement(std::unique_ptr<soci::statement>& statement) noexcept {
  if (!statement) return;
  try {
    statement->clean_up();
  } catch (...) {
    // The client could not free it on the server (the connection is gone):
    // without its server handle, freeing it again only releases memory.
    try {
      if (Db().firebird) ForgetFirebirdStatement(*statement);
      statement->clean_up();
    } catch (...) {
      (void)statement.release();  // left to the end of the process
      return;
    }
  }
  statement.reset();
}

void ReleaseStatements() noexcept {
  TDbState& db = Db();
  db.generatorSeries.reset();
  for (TDbDataSet* ds : std::set<TDbDataSet*>(db.openDataSets)) ds->Close();
  db.openDataSets.clear();
  db.prepared.clear();
  db.generator.reset();
  for (auto& statement : db.savepoint) statement.reset();
  ReleaseOdbcStatements();
}

void ArmConflictRetry(bool armed) { Db().conflictArmed = armed; }

namespace {

// The savepoint's statements are prepared once per session, while the
// transaction works: PostgreSQL's driver frees the server plan of a statement
// only in a transaction that works, and a statement made anew after a refusal
// could take the name of a plan not yet freed and be refused for it.
enum TSavepointStep { kSetSavepoint, kReleaseSavepoint, kRollbackToSavepoint };

void RunSavepointStep(TSavepointStep step) {
  Db().savepoint[step]->statement->execute(true);
}

}  // namespace

void TStatementSavepoint::Set() {
  TDbState& db = Db();
  if (!db.inTransaction || db.firebird) return;
  if (!db.savepoint[kSetSavepoint]) {
    const TSqlDialect::TSavepoint texts = Dialect(DbKind).StatementSavepoint();
    if (texts.set.empty()) return;
    const std::string* text[] = {&texts.set, &texts.release, &texts.rollback};
    std::unique_ptr<TPreparedCommand> made[3];
    for (int step = 0; step < 3; ++step) {
      made[step] = std::make_unique<TPreparedCommand>();
      made[step]->statement = std::make_unique<soci::statement>(DbSession());
      made[step]->statement->alloc();
      made[step]->statement->prepare(*text[step]);
      made[step]->statement->define_and_bind();
    }
    for (int step = 0; step < 3; ++step) db.savepoint[step] = std::move(made[step]);
  }
  RunSavepointStep(kSetSavepoint);
  set_ = true;
}

void TStatementSavepoint::Release() {
  if (!set_) return;
  set_ = false;
  RunSavepointStep(kReleaseSavepoint);
}

void TStatementSavepoint::Undo() noexcept {
  if (!set_) return;
  set_ = false;
  try {
    RunSavepointStep(kRollbackToSavepoint);
    RunSavepointStep(kReleaseSavepoint);
  } catch (const std::exception& e) {
    WriteLog("Erro ao desfazer o comando com erro: " + DbErrorMessage(e));
  }
}

namespace {

// A statement refused because a concurrent transaction changed one of its
// rows and committed while the statement waited for it has had no effect
// (each statement is undone on its own) and leaves the transaction as it was;
// run again, it works on what that transaction committed. While conflict
// retry is armed it is run again a few times before the refusal counts; the
// same holds outside the run's transaction, where a statement that failed
// left nothing behind.
constexpr int kStatementAttempts = 5;

void ExecuteRepeatingConflicts(soci::statement& statement) {
  for (int attempt = 1;; ++attempt) {
    try {
      statement.execute(true);
      return;
    } catch (const std::exception& e) {
      TDbState& db = Db();
      const std::string message = DbErrorMessage(e);
      if (attempt >= kStatementAttempts || !db.conflictArmed ||
          message.find("update conflicts with concurrent update") == std::string::npos)
        throw;
      WriteLog("Conflito com outra transação, o comando será repetido (tentativa "_cp + std::to_string(attempt + 1) +
               " de " + std::to_string(kStatementAttempts) + "): " + message);
      if (!db.inTransaction && db.firebird && db.session) {
        // Outside the run's transaction the statement ran in one that the
        // client opened on its own, with a snapshot of its start: a new one
        // sees what the other transaction committed.
        for (TDbDataSet* ds : std::set<TDbDataSet*>(db.openDataSets)) ds->Close();
        db.session->rollback();
      }
    }
  }
}

}  // namespace

void SetConflictPlace(const std::string& file, int line) {
  TDbState& db = Db();
  if (db.conflictFile != file) db.conflictFile = file;
  db.conflictLine = line;
}

void RaiseIfConflict(const std::string& message) {
  TDbState& db = Db();
  if (!db.conflictArmed || !db.inTransaction || !IsConflictError(message)) return;
  const bool duplicate = message.find("violation of PRIMARY or UNIQUE KEY constraint") != std::string::npos ||
                         message.find("attempt to store duplicate value") != std::string::npos ||
                         message.find("SQL state 23505") != std::string::npos;
  if (duplicate) {
    // Met at the same record on the attempt before: the key was there before
    // this run began, which no redo changes.
    if (db.duplicateLine == db.conflictLine && db.duplicateFile == db.conflictFile) return;
    db.duplicateFile = db.conflictFile;
    db.duplicateLine = db.conflictLine;
  }
  throw TDbConflict{message};
}

bool IsConflictError(const std::string& message) {
  // The Firebird client's own texts, as it reports them in English, and the
  // SQL states that PostgreSQL's driver reports through ODBC: unique
  // violation, serialization failure, deadlock, lock not available.
  static const char* const kConflicts[] = {
      "update conflicts with concurrent update",
      "deadlock",
      "lock conflict on no wait transaction",
      "lock time-out on wait transaction",
      "violation of PRIMARY or UNIQUE KEY constraint",
      "attempt to store duplicate value",
      "SQL state 23505",
      "SQL state 40001",
      "SQL state 40P01",
      "SQL state 55P03",
  };
  for (const char* text : kConflicts)
    if (message.find(text) != std::string::npos) return true;
  return false;
}

bool ExecuteSql(const std::string& statement) {
  // The hash of a descarga already imported is refused here, and the run
  // goes on in its transaction. A refused statement is freed only once its
  // savepoint is returned to, when the transaction works again.
  TStatementSavepoint savepoint;
  TStatementHolder st;
  try {
    TDbState& db = Db();
    soci::session& session = DbSession();
    if (!db.inTransaction && db.firebird) db.implicitOpen = true;
    savepoint.Set();
    st.statement = std::make_unique<soci::statement>(session);
    st.statement->alloc();
    st.statement->prepare(statement);
    st.statement->define_and_bind();
    st.statement->execute(true);
    DisposeStatement(st.statement);
    savepoint.Release();
    FinishOutsideWork();
    WriteLog("Comando realizado com sucesso.");
    return true;
  } catch (const std::exception& e) {
    savepoint.Undo();
    WriteLog("Erro na execucao da SQL. Erro:: " + DbErrorMessage(e) + ", Segue query com erro: " + statement);
    return false;
  }
}

bool ExecuteSql(const TSqlCommand& command) {
  static const std::string done = "Comando realizado com sucesso.";
  TDbState& db = Db();
  try {
    soci::session& session = DbSession();
    // The cache key: the binding signature, a line break, the text. Built in
    // storage kept from call to call, as every record of an import runs here.
    std::string& key = db.commandKey;
    key.clear();
    AppendBindingSignature(command, db.firebird, key);
    const std::size_t signatureLength = key.size();
    key += '\n';
    key += command.sql;
    auto it = db.prepared.find(key);
    if (it == db.prepared.end())
      it = db.prepared.emplace(key, Prepare(session, command, key.substr(0, signatureLength))).first;
    TPreparedCommand& p = *it->second;
    Assign(p, command, db.firebird);
    if (!db.inTransaction && db.firebird) db.implicitOpen = true;
    ExecuteRepeatingConflicts(*p.statement);
    FinishOutsideWork();
    WriteLog(done);
    return true;
  } catch (const std::exception& e) {
    const std::string message = DbErrorMessage(e);
    WriteLog("Erro na execucao da SQL. Erro:: " + message + ", Segue query com erro: " + command.Text());
    RaiseIfConflict(message);
    return false;
  }
}

bool QueryHasRow(const TSqlCommand& query) {
  TDbState& db = Db();
  // A refused query reads as no row, and the run goes on in its transaction.
  TStatementSavepoint savepoint;
  try {
    soci::session& session = DbSession();
    std::string& key = db.commandKey;
    key = "Q";  // queries and statements of the same text are prepared apart
    AppendBindingSignature(query, db.firebird, key);
    const std::string signature = key.substr(1);
    key += '\n';
    key += query.sql;
    auto it = db.prepared.find(key);
    if (it == db.prepared.end()) it = db.prepared.emplace(key, Prepare(session, query, signature, true)).first;
    TPreparedCommand& p = *it->second;
    Assign(p, query, db.firebird);
    if (!db.inTransaction && db.firebird) db.implicitOpen = true;
    savepoint.Set();
    const bool row = p.statement->execute(true);
    savepoint.Release();
    return row;
  } catch (const std::exception& e) {
    savepoint.Undo();
    const std::string message = DbErrorMessage(e);
    WriteLog("Erro no processameto de descarga automatica: " + message + ", Segue query com erro: " + query.Text());
    RaiseIfConflict(message);
    return false;
  }
}

TDateTime ReadServerDateTime() {
  try {
    if (DbDataSet == nullptr) throw Exception("A conexao com o banco de dados nao esta aberta.");
    OpenQuery(*DbDataSet, Dialect(DbKind).ServerDateTimeQuery());
    return DbDataSet->FieldAsDateTime("DATA_SERVER");
  } catch (const std::exception& e) {
    const std::string line = "Erro ao tentar obter a data e hora do banco de dados. Erro : " + DbErrorMessage(e);
    WriteLog(line);
    GenerateRetorno(3, line);
    EndProcess(11);
  }
}

std::string CurrentTimestampExpression() { return Dialect(DbKind).CurrentTimestamp(); }

void ReleaseGeneratorValues() {
  TDbState& db = Db();
  db.reservedGenerator.clear();
  db.reserved.clear();
  db.reservedNext = 0;
}

void ReserveGeneratorValues(const std::string& generatorName, int count) {
  ReleaseGeneratorValues();
  TDbState& db = Db();
  if (count < 2 || !db.firebird || !db.inTransaction || DbKind != TDbKind::InterBase) return;
  const std::string name = UpperCase(generatorName);
  try {
    if (!db.generatorSeries) {
      auto p = std::make_unique<TPreparedCommand>();
      p->texts.resize(2);
      p->statement = std::make_unique<soci::statement>(DbSession());
      p->statement->exchange(soci::into(p->result, p->resultIndicator));
      p->statement->exchange(soci::use(p->texts[0], "g"));
      p->statement->exchange(soci::use(p->texts[1], "n"));
      p->statement->alloc();
      p->statement->prepare(FirebirdGeneratorSeries(kGeneratorProcedure));
      p->statement->define_and_bind();
      db.generatorSeries = std::move(p);
    }
    TPreparedCommand& g = *db.generatorSeries;
    g.texts[0] = name;
    g.texts[1] = std::to_string(count);
    db.reservedGenerator = name;
    db.reserved.reserve(static_cast<std::size_t>(count));
    for (bool row = g.statement->execute(true); row; row = g.statement->fetch())
      db.reserved.push_back(g.resultIndicator == soci::i_null ? std::string() : g.result);
  } catch (const std::exception&) {
    // The values drawn before the failure stay; the next draw is a record's
    // own and reports what failed.
  }
}

std::string NextGeneratorValue(const std::string& generatorName) {
  TDbState& db = Db();
  if (db.reservedNext < db.reserved.size() && UpperCase(generatorName) == db.reservedGenerator)
    return db.reserved[db.reservedNext++];
  try {
    const bool wasActive = InTransaction();
    if (!wasActive) BeginTransaction();
    std::string value = RunGenerator(UpperCase(generatorName));
    if (!wasActive) CommitTransaction();
    return value;
  } catch (const std::exception& e) {
    RaiseIfConflict(DbErrorMessage(e));
    const std::string line = "Não foi possível obter o incremental : "_cp + generatorName;
    WriteLog(line);
    WriteLog("Erro : " + DbErrorMessage(e));
    GenerateRetorno(3, line);
    EndProcess(12);
  }
}

void ExecuteStoredProcedure(const std::string& name, const std::vector<std::string>& textParams) {
  try {
    TDbState& db = Db();
    soci::session& session = DbSession();
    const std::string procedure = UpperCase(name);
    CheckIdentifier(procedure);
    std::vector<std::string> values = textParams;
    const TSqlDialect& dialect = Dialect(DbKind);
    if (!db.inTransaction && db.firebird) db.implicitOpen = true;
    std::string sql;
    if (!dialect.DeclaredParametersQuery().empty()) {
      // The call names every parameter the procedure declares: values for
      // its first inputs, NULL for the rest, its outputs received.
      const std::vector<TProcedureParameter> declared = DeclaredParameters(session, dialect, procedure);
      std::size_t inputs = 0;
      for (const TProcedureParameter& p : declared) inputs += p.output ? 0 : 1;
      if (values.size() > inputs) values.resize(inputs);
      sql = dialect.DeclaredProcedureCall(procedure, values.size(), declared);
    } else {
      int declared = -1;
      const std::string declaredQuery = dialect.DeclaredInputsQuery();
      if (!declaredQuery.empty()) {
        TStatementHolder q;
        q.statement = std::make_unique<soci::statement>(session);
        q.statement->exchange(soci::into(declared));
        q.statement->exchange(soci::use(procedure, "n"));
        q.statement->alloc();
        q.statement->prepare(declaredQuery);
        q.statement->define_and_bind();
        q.statement->execute(true);
        if (values.size() > static_cast<std::size_t>(declared)) values.resize(static_cast<std::size_t>(declared));
      }
      sql = dialect.ProcedureCall(procedure, values.size(), declared);
    }
    TStatementHolder holder;
    holder.statement = std::make_unique<soci::statement>(session);
    soci::statement& st = *holder.statement;
    for (std::size_t i = 0; i < values.size(); ++i) st.exchange(soci::use(values[i], "p" + std::to_string(i + 1)));
    st.alloc();
    st.prepare(sql);
    st.define_and_bind();
    ExecuteRepeatingConflicts(st);
    DisposeStatement(holder.statement);
    FinishOutsideWork();
  } catch (const Exception&) {
    throw;
  } catch (const std::exception& e) {
    const std::string message = DbErrorMessage(e);
    SetConflictPlace(name, 0);
    RaiseIfConflict(message);
    throw Exception(message);
  }
}
