// The exact SQL the kinds that cannot run here send (SQL Server, DB2,
// Oracle), and the ODBC connection string each builds from its parameter
// lines: a change to any of them shows here as a changed text.
#include <gtest/gtest.h>

#include <cstdlib>

#include "processing/db/dialect.h"
#include "processing/db/internal.h"
#include "processing/db/sqlliteral.h"
#include "processing/workflows.h"
#include "qsmlib/helpers.h"
#include "qsmlib/platform/datetime.h"
#include "support/testutil.h"

namespace {

// One expected text per row; `actual` is computed when the case list is built, and `kind` and
// `what` only name the row in a failure message.
struct Golden {
  TDbKind kind;
  const char* what;
  std::string actual;
  std::string expected;
};

// The logged text of a refused record: text, whole number, number with a
// fraction, date-time, NULL.
std::string RefusedText(TDbKind kind) {
  // `DbKind` is global and decides how `Text()` writes each value, so it is set only for this call
  // and put back, leaving later cases on the kind they expect.
  const TDbKind saved = DbKind;
  DbKind = kind;
  TSqlCommand c;
  c.sql = "INSERT INTO TMVSITE (NUPED,CDPRO,QTPRO,VLUNI,DTENT,OBS) VALUES (:p1,:p2,:p3,:p4,:p5,:p6)";
  // Each value is {kind, text, date-time}: the quote in "D'Ouro" must come out doubled, and the
  // DateTime value carries its moment in the third field with empty text.
  c.values = {{TSqlValue::Kind::Text, "D'Ouro", 0},
              {TSqlValue::Kind::Integer, "-17", 0},
              {TSqlValue::Kind::Integer, "42", 0},
              {TSqlValue::Kind::Number, "1234.5", 0},
              {TSqlValue::Kind::DateTime, "", EncodeDateTime(2024, 1, 15, 8, 5, 9)},
              {TSqlValue::Kind::Null, "", 0}};
  std::string text = c.Text();
  DbKind = saved;
  return text;
}

// Every case is built before any is checked, and each mismatch names its kind and label, so one
// bad dialect does not hide the others.
TEST(GoldenSql, EachStatementOfTheKindsNeverRunHere) {
  // The shared tail of every Oracle `to_number` literal: the format mask and the session setting
  // with ',' as the decimal mark. Each expected string supplies the opening "to_number('digits"
  // before it.
  const std::string oracleNumber =
      "','999999999999999999D9999999999999999999',' NLS_NUMERIC_CHARACTERS = '',.'' ')";
  const TSqlDialect& mssql = Dialect(TDbKind::MsSql);
  const TSqlDialect& db2 = Dialect(TDbKind::DB2);
  const TSqlDialect& oracle = Dialect(TDbKind::Oracle);
  // A 32-character hash that each insert must carry between quotes unchanged.
  const std::string hash = "0123456789ABCDEF0123456789ABCDEF";
  // Oracle's DATA is the server's clock read first, as a to_date literal.
  const std::string oracleNow = OracleToDate(DateTimeToStr(EncodeDateTime(2024, 1, 15, 8, 5, 9)));
  // In these cases `ProcedureCall(name, 1, -1)` gives one `:p1` argument and `(name, 0, -1)` none.
  // The Oracle generator text depends on whether the SOCI Oracle backend is installed.
  const std::vector<Golden> cases = {
      {TDbKind::MsSql, "date", mssql.DateLiteral("15/01/2024 08:05:09"), "'20240115 08:05:09'"},
      {TDbKind::MsSql, "number", mssql.NumberLiteral("-1234,5"), "-1234.5"},
      {TDbKind::MsSql, "server time", mssql.ServerDateTimeQuery(), "SELECT getdate() AS DATA_SERVER"},
      {TDbKind::MsSql, "generator", mssql.GeneratorCall("TRV_GEN_INCREMENTA"), "{CALL TRV_GEN_INCREMENTA(?, ?)}"},
      {TDbKind::MsSql, "hash insert", HashInsertStatement(hash, 1234, mssql.CurrentTimestamp()),
       "INSERT INTO TMVSHASH (HASH,TAM,DATA) VALUES ('" + hash + "','1234',GETDATE())"},
      {TDbKind::MsSql, "export", mssql.ProcedureCall("TRV_EXP_TMVS_TAF", 1, -1), "EXEC TRV_EXP_TMVS_TAF :p1"},
      {TDbKind::MsSql, "orders", mssql.ProcedureCall("VUDIDEVADUZAVERARED", 0, -1), "EXEC VUDIDEVADUZAVERARED"},
      {TDbKind::MsSql, "refused", RefusedText(TDbKind::MsSql),
       "INSERT INTO TMVSITE (NUPED,CDPRO,QTPRO,VLUNI,DTENT,OBS) VALUES "
       "('D''Ouro',-17,42,1234.5,'20240115 08:05:09',NULL)"},

      {TDbKind::DB2, "date", db2.DateLiteral("15/01/2024"), "'2024-01-15 '"},
      {TDbKind::DB2, "number", db2.NumberLiteral("1E-6"), "1E-6"},
      {TDbKind::DB2, "server time", db2.ServerDateTimeQuery(),
       "SELECT CURRENT TIMESTAMP AS DATA_SERVER FROM SYSIBM.SYSDUMMY1"},
      {TDbKind::DB2, "generator", db2.GeneratorCall("TRV_GEN_INCREMENTA"), "CALL TRV_GEN_INCREMENTA(?, ?)"},
      {TDbKind::DB2, "hash insert", HashInsertStatement(hash, 0, db2.CurrentTimestamp()),
       "INSERT INTO TMVSHASH (HASH,TAM,DATA) VALUES ('" + hash + "','0',CURRENT TIMESTAMP)"},
      {TDbKind::DB2, "export", db2.ProcedureCall("TRV_EXP_TMVS_TAF", 1, -1), "CALL TRV_EXP_TMVS_TAF(:p1)"},
      {TDbKind::DB2, "orders", db2.ProcedureCall("VUDIDEVADUZAVERARED", 0, -1), "CALL VUDIDEVADUZAVERARED()"},
      {TDbKind::DB2, "refused", RefusedText(TDbKind::DB2),
       "INSERT INTO TMVSITE (NUPED,CDPRO,QTPRO,VLUNI,DTENT,OBS) VALUES "
       "('D''Ouro',-17,42,1234.5,'2024-01-15 08:05:09',NULL)"},

      {TDbKind::Oracle, "date", oracle.DateLiteral("15/01/2024 08:05:09"),
       "to_date('15/01/2024 08:05:09','DD/MM/YYYY HH24:MI:SS')"},
      {TDbKind::Oracle, "number", oracle.NumberLiteral("17"), "to_number('17" + oracleNumber},
      {TDbKind::Oracle, "server time", oracle.ServerDateTimeQuery(), "select sysdate as DATA_SERVER from dual"},
      {TDbKind::Oracle, "generator", oracle.GeneratorCall("TRV_GEN_INCREMENTA"),
       SociOracleBackendInstalled() ? "begin TRV_GEN_INCREMENTA(:g, :r); end;" : "{CALL TRV_GEN_INCREMENTA(?, ?)}"},
      {TDbKind::Oracle, "hash insert", HashInsertStatement(hash, 77, oracleNow),
       "INSERT INTO TMVSHASH (HASH,TAM,DATA) VALUES ('" + hash +
           "','77',to_date('15/01/2024 08:05:09','DD/MM/YYYY HH24:MI:SS'))"},
      {TDbKind::Oracle, "export", oracle.ProcedureCall("TRV_EXP_TMVS_TAF", 1, -1),
       "begin TRV_EXP_TMVS_TAF(:p1); end;"},
      {TDbKind::Oracle, "orders", oracle.ProcedureCall("VUDIDEVADUZAVERARED", 0, -1),
       "begin VUDIDEVADUZAVERARED(); end;"},
      // Whole numbers stay bare digits; only the fraction goes through to_number.
      {TDbKind::Oracle, "refused", RefusedText(TDbKind::Oracle),
       "INSERT INTO TMVSITE (NUPED,CDPRO,QTPRO,VLUNI,DTENT,OBS) VALUES ('D''Ouro',-17,42,to_number('1234,5" +
           oracleNumber + ",to_date('15/01/2024 08:05:09','DD/MM/YYYY HH24:MI:SS'),NULL)"},
  };
  // Compares each row separately, so every differing text is reported, not just the first.
  for (const Golden& g : cases)
    EXPECT_EQ(g.actual, g.expected) << "kind " << static_cast<int>(g.kind) << ", " << g.what;
  // Only MsSql and DB2 are held to ODBC output here; Oracle's generator form varies with the
  // installed backend.
  EXPECT_EQ(Dialect(TDbKind::MsSql).GeneratorOutput(), TGeneratorOutput::OdbcOutput);
  EXPECT_EQ(Dialect(TDbKind::DB2).GeneratorOutput(), TGeneratorOutput::OdbcOutput);
}

// odbcinst.ini written for the test, found through ODBCSYSINI as the driver
// manager finds it.
class OdbcInstFile {
 public:
  // `dir_` is built before this body runs, so the file lands in a fresh temporary folder. The
  // previous ODBCSYSINI is saved before being overwritten.
  explicit OdbcInstFile(const std::string& text) {
    testutil::WriteFileBytes(dir_ / "odbcinst.ini", text);
    const char* old = std::getenv("ODBCSYSINI");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    ::setenv("ODBCSYSINI", dir_.path().c_str(), 1);
  }
  // Puts back the saved value, or removes the variable if there was none, so later lookups do not
  // read this file. This runs before `dir_` is destroyed.
  ~OdbcInstFile() {
    if (hadOld_)
      ::setenv("ODBCSYSINI", old_.c_str(), 1);
    else
      ::unsetenv("ODBCSYSINI");
  }

 private:
  // The temporary folder holding odbcinst.ini; it lives exactly as long as the object.
  testutil::TempDir dir_;
  // Tells an empty saved value apart from a variable that was never set.
  bool hadOld_ = false;
  std::string old_;
};

// Rebuilds the name/value map from the parameter lines, splitting each at its first '='. A value
// that itself contains '=' therefore stays whole. The map is then passed to `OdbcTarget`.
std::string ConnectString(TDbKind kind, const DatabaseConfig& c) {
  return OdbcTarget(kind, [&] {
           TParameterMap p;
           for (const std::string& line : ConnectionParameterLines(kind, c)) {
             const std::size_t eq = line.find('=');
             p.emplace(line.substr(0, eq), line.substr(eq + 1));
           }
           return p;
         }())
      .connectString;
}

// Config fields in order are database, user, password and server, as the expected strings show.
TEST(GoldenOdbc, ConnectionStringsFromTheParameterLines) {
  // The plain case has no special characters, so no value is braced.
  DatabaseConfig plain{"BACKOFF", "vendas", "abc123", "dbhost", ""};
  // Values with the connection string's own syntax in them go between braces,
  // a '}' inside doubled; blanks at either end keep the value braced too.
  DatabaseConfig awkward{"back;office", "o'neil", "p}w=d;{x} ", "host,1433", ""};

  // Both FreeTDS and Driver 17 are registered and Driver 17 is expected, and likewise ANSI over
  // Unicode for PostgreSQL. The DB2 header, padded with blanks, must still be recognised as a
  // section.
  OdbcInstFile registered(
      "[FreeTDS]\nDriver=libtdsodbc.so\n\n[ODBC Driver 17 for SQL Server]\nDriver=x.so\n"
      "  [IBM DB2 ODBC DRIVER]  \nDriver=db2o.so\n[Oracle 21 ODBC driver]\nDriver=o.so\n"
      "[PostgreSQL Unicode]\nDriver=psqlodbcw.so\n[PostgreSQL ANSI]\nDriver=psqlodbca.so\n");
  const std::vector<Golden> cases = {
      {TDbKind::MsSql, "plain", ConnectString(TDbKind::MsSql, plain),
       "DRIVER=ODBC Driver 17 for SQL Server;SERVER=dbhost;DATABASE=BACKOFF;UID=vendas;PWD=abc123"},
      {TDbKind::MsSql, "awkward", ConnectString(TDbKind::MsSql, awkward),
       "DRIVER=ODBC Driver 17 for SQL Server;SERVER={host,1433};DATABASE={back;office};UID=o'neil;"
       "PWD={p}}w=d;{x}} }"},
      {TDbKind::DB2, "plain", ConnectString(TDbKind::DB2, plain),
       "DRIVER=IBM DB2 ODBC DRIVER;DATABASE=BACKOFF;UID=vendas;PWD=abc123;TXNISOLATION=2"},
      {TDbKind::DB2, "awkward", ConnectString(TDbKind::DB2, awkward),
       "DRIVER=IBM DB2 ODBC DRIVER;DATABASE={back;office};UID=o'neil;PWD={p}}w=d;{x}} };TXNISOLATION=2"},
      {TDbKind::Oracle, "plain", ConnectString(TDbKind::Oracle, plain),
       "DRIVER=Oracle 21 ODBC driver;DBQ=BACKOFF;UID=vendas;PWD=abc123"},
      {TDbKind::PostgreSQL, "plain", ConnectString(TDbKind::PostgreSQL, plain),
       "DRIVER=PostgreSQL ANSI;SERVER=dbhost;DATABASE=BACKOFF;UID=vendas;PWD=abc123;"
       "ConnSettings=SET client_encoding TO 'WIN1252';Protocol=7.4-0"},
      {TDbKind::PostgreSQL, "port", ConnectString(TDbKind::PostgreSQL, {"bo", "u", "", "127.0.0.1:5433", ""}),
       "DRIVER=PostgreSQL ANSI;SERVER=127.0.0.1;PORT=5433;DATABASE=bo;UID=u;PWD=;"
       "ConnSettings=SET client_encoding TO 'WIN1252';Protocol=7.4-0"},
  };
  for (const Golden& g : cases)
    EXPECT_EQ(g.actual, g.expected) << "kind " << static_cast<int>(g.kind) << ", " << g.what;
}

// When several drivers could serve a kind, one name is chosen; with none registered, a fixed
// preferred name is returned.
TEST(GoldenOdbc, DriverNamesFallBackInTheirOrder) {
  {
    // With only FreeTDS registered, MsSql falls back to it and gains the ClientCharset setting.
    OdbcInstFile onlyFreeTds("[FreeTDS]\nDriver=libtdsodbc.so\n");
    EXPECT_EQ(OdbcDriverFor(TDbKind::MsSql), "FreeTDS");
    // FreeTDS is told the client's code page.
    EXPECT_EQ(ConnectString(TDbKind::MsSql, {"B", "u", "p", "h", ""}),
              "DRIVER=FreeTDS;SERVER=h;DATABASE=B;UID=u;PWD=p;ClientCharset=CP1252");
    // Nothing registered: the preferred name, which the driver manager then
    // reports as missing when the connection opens.
    EXPECT_EQ(OdbcDriverFor(TDbKind::DB2), "IBM DB2 ODBC DRIVER");
    // Nothing for Oracle is registered, so the preferred version 23 name comes back. Compare the
    // case below, where a registered 19 wins.
    EXPECT_EQ(OdbcDriverFor(TDbKind::Oracle), "Oracle 23 ODBC driver");
    EXPECT_EQ(OdbcDriverFor(TDbKind::PostgreSQL), "PostgreSQL ANSI");
  }
  // Built after the inner block's object has restored ODBCSYSINI, so only this file is seen.
  // Sections without a Driver= line still count as registered.
  OdbcInstFile both("[ODBC Driver 17 for SQL Server]\n[ODBC Driver 18 for SQL Server]\n[Oracle 19 ODBC driver]\n");
  // With 17 and 18 both registered, 18 is chosen.
  EXPECT_EQ(OdbcDriverFor(TDbKind::MsSql), "ODBC Driver 18 for SQL Server");
  EXPECT_EQ(OdbcDriverFor(TDbKind::Oracle), "Oracle 19 ODBC driver");
  // InterBase has no ODBC driver names at all.
  EXPECT_TRUE(OdbcDriverNames(TDbKind::InterBase).empty());
}

}  // namespace
