// Where the connection comes from: the configuration file, the database kind,
// the parameter lines and their client settings, and every way opening fails.
#include <gtest/gtest.h>

#include <functional>

#include "processing/db/database.h"
#include "processing/db/internal.h"
#include "processing/runparams.h"
#include "qsmlib/cp1252.h"
#include "qsmlib/except.h"
#include "support/testdb.h"

namespace {

// The database path contains a blank and the password contains a semicolon and a closing brace,
// characters that the connect strings below must quote or escape.
DatabaseConfig Sample() {
  DatabaseConfig c;
  c.Database = "/srv/db/back office.fdb";
  c.Usuario = "SYSDBA";
  c.Senha = "s3cr;et}";
  c.Serv = "dbhost";
  c.SGBD = "InterBase";
  return c;
}

TEST(ConnectionParameterLines, EachKindInItsOrderWithValuesAsGiven) {
  const DatabaseConfig c = Sample();
  // Each kind has its own set and order of lines, with values copied verbatim. InterBase alone
  // joins server and path with a colon in its Database line.
  EXPECT_EQ(ConnectionParameterLines(TDbKind::InterBase, c),
            (std::vector<std::string>{"DriverName=Interbase", "BlobSize=-1", "CommitRetain=False",
                                      "Database=dbhost:/srv/db/back office.fdb", "ErrorResourceFile=",
                                      "LocaleCode=0000", "Password=s3cr;et}", "RoleName=RoleName", "ServerCharSet=",
                                      "SQLDialect=1", "Interbase TransIsolation=ReadCommited", "User_Name=SYSDBA",
                                      "WaitOnLocks=True", "Trim Char=False"}));
  EXPECT_EQ(ConnectionParameterLines(TDbKind::MsSql, c),
            (std::vector<std::string>{"BlobSize=-1", "HostName=dbhost", "DataBase=/srv/db/back office.fdb",
                                      "DriverName=SQLServer", "User_Name=SYSDBA", "Password=s3cr;et}",
                                      "LongStrings=True", "EnableBCD=False", "FetchAll=False",
                                      "Connection Timeout=200"}));
  EXPECT_EQ(ConnectionParameterLines(TDbKind::Oracle, c),
            (std::vector<std::string>{"BlobSize=-1", "DataBase=/srv/db/back office.fdb",
                                      "DriverName=Oracle (Core Lab)", "ErrorResourceFile=", "LocaleCode=0000",
                                      "Password=s3cr;et}", "Oracle TransIsolation=ReadCommited", "RoleName=Normal",
                                      "User_Name=SYSDBA", "LongStrings=True", "EnableBCD=False", "InternalName=",
                                      "UseQuoteChar=False", "FetchAll=False", "CharLength=0", "Charset="}));
  EXPECT_EQ(ConnectionParameterLines(TDbKind::DB2, c),
            (std::vector<std::string>{"DataBase=/srv/db/back office.fdb", "Password=s3cr;et}", "User_Name=SYSDBA",
                                      "BlobSize=-1", "DriverName=DB2", "ErrorResourceFile=", "LocaleCode=0000",
                                      "DbxDB2 TransIsolation=ReadCommited", "RowsetSize=20"}));
  EXPECT_EQ(ConnectionParameterLines(TDbKind::PostgreSQL, c),
            (std::vector<std::string>{"HostName=dbhost", "DataBase=/srv/db/back office.fdb", "DriverName=PostgreSQL",
                                      "User_Name=SYSDBA", "Password=s3cr;et}", "ClientCharset=WIN1252",
                                      "TransIsolation=ReadCommited"}));
}

TEST(ConnectionParameterLines, InterBaseWithoutServerJoinsAnEmptyHost) {
  DatabaseConfig c = Sample();
  c.Serv = "";
  // Index 3 is the Database line, and it keeps the leading colon even when the server is empty.
  EXPECT_EQ(ConnectionParameterLines(TDbKind::InterBase, c)[3], "Database=:/srv/db/back office.fdb");
}

TEST(ConnectionTarget, MapsTheLinesToTheClientSettings) {
  DatabaseConfig c = Sample();
  // The firebird service is quoted because the path contains a blank. The password goes in
  // unquoted, and the client character set is fixed at WIN1252.
  TDbTarget t = ConnectionTarget(TDbKind::InterBase, ConnectionParameterLines(TDbKind::InterBase, c));
  EXPECT_EQ(t.backend, "firebird");
  EXPECT_EQ(t.connectString,
            "service=\"dbhost:/srv/db/back office.fdb\" user=SYSDBA password=s3cr;et} charset=WIN1252 "
            "decimals_as_strings=1");

  c.Serv = "";  // no server: the file itself, opened in-process
  c.Senha = "";
  t = ConnectionTarget(TDbKind::InterBase, ConnectionParameterLines(TDbKind::InterBase, c));
  // An empty password is written as a pair of double quotes, so the setting still has a value.
  EXPECT_EQ(t.connectString,
            "service=\"/srv/db/back office.fdb\" user=SYSDBA password=\"\" charset=WIN1252 decimals_as_strings=1");

  // The other kinds take the ODBC road (their strings: dialect_golden_test);
  // Oracle only without SOCI's own Oracle backend.
  c = Sample();
  // ODBC kinds put the password in braces and double the brace inside it, so the semicolon cannot
  // end the value early.
  for (TDbKind kind : {TDbKind::MsSql, TDbKind::DB2, TDbKind::PostgreSQL}) {
    t = ConnectionTarget(kind, ConnectionParameterLines(kind, c));
    EXPECT_EQ(t.backend, "odbc");
    EXPECT_NE(t.connectString.find(";PWD={s3cr;et}}}"), std::string::npos) << t.connectString;
  }
  t = ConnectionTarget(TDbKind::Oracle, ConnectionParameterLines(TDbKind::Oracle, c));
  // Oracle's backend depends on what is installed on the machine that runs the test.
  EXPECT_EQ(t.backend, SociOracleBackendInstalled() ? "oracle" : "odbc");

  c.Senha = "a \"b";  // a blank and a double quote: the client string cannot carry it
  // Rather than build a string that cannot carry such a password, ConnectionTarget throws.
  EXPECT_THROW(ConnectionTarget(TDbKind::InterBase, ConnectionParameterLines(TDbKind::InterBase, c)), Exception);
}

TEST(ParseDbKind, ExactAndCaseSensitive) {
  // Each expected number is the integer value of the parsed TDbKind, and -1 marks a refusal. Lower
  // case, upper case, a trailing blank, another spelling and an empty text are all refused.
  const std::vector<std::pair<std::string, int>> cases = {
      {"Oracle", 0},     {"MsSql", 1},  {"InterBase", 2}, {"DB2", 3},           {"PostgreSQL", 4},
      {"interbase", -1}, {"INTERBASE", -1}, {"mssql", -1}, {"db2", -1}, {"InterBase ", -1},
      {"postgresql", -1}, {"Postgres", -1}, {"", -1}};
  for (const auto& [text, expected] : cases) {
    // Because kind starts at Oracle, whose value is 0, only ok tells a refusal apart from a parsed
    // Oracle.
    TDbKind kind = TDbKind::Oracle;
    const bool ok = ParseDbKind(text, kind);
    EXPECT_EQ(ok ? static_cast<int>(kind) : -1, expected) << "[" << text << "]";
  }
}

// OpenDatabase in this process, against a database created for the test.
class OpenDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // UseInProcess points the run's configuration at this test database, and OutputFile gives the
    // run a retorno path inside the temporary directory.
    db.UseInProcess();
    OutputFile = out.path() + "/retorno.zfx";
  }
  void TearDown() override {
    // The run's globals are reset so that the next test starts with no connection, no output path
    // and the InterBase kind.
    AbandonDatabase();
    OutputFile.clear();
    DbKind = TDbKind::InterBase;
  }
  // The exit code OpenDatabase ended the process with; 0 when it returned.
  int Open() {
    // OpenDatabase ends the run by throwing TEndProcess, and catching it turns the exit code into
    // a return value without stopping the test process.
    try {
      OpenDatabase();
    } catch (const TEndProcess& end) {
      return end.ExitCode;
    }
    return 0;
  }

  testdb::TestDatabase db;
  testdb::TestLog log;
  testutil::TempDir out;
};

TEST_F(OpenDatabaseTest, OpensWithTheLogLinesAndAMaskedPassword) {
  ASSERT_EQ(Open(), 0);
  EXPECT_NE(DbDataSet, nullptr);
  EXPECT_EQ(DbKind, TDbKind::InterBase);
  const std::vector<std::string> expected = {
      "Inicia rotina para conectar ao banco de dados.",
      "Tenta recuperar os parâmetros para conexão com o banco de dados."_cp,
      "Conseguiu abrir a chave de registro.",
      "Parâmetros para conexão : Database - "_cp + db.path(),
      "Parâmetros para conexão : Usuario  - SYSDBA"_cp,
      "Parâmetros para conexão : Senha    - ********"_cp,
      "Parâmetros para conexão : Servidor - "_cp,
      "Parâmetros para conexão : SGBD     - InterBase"_cp,
      "Cria o componente para acesso ao banco de dados.",
      "Criou o componente para acesso ao banco de dados.",
      "Inicia a configuração do componente de acesso ao banco de dados."_cp,
      "Conexão aberta com o banco de dados."_cp,
      "Vai criar o componente de acesso ao banco de dados.",
      "Criou o componente de acesso ao banco de dados."};
  std::vector<std::string> texts = log.Texts();
  ASSERT_FALSE(texts.empty());
  texts.erase(texts.begin());  // the log's start marker
  EXPECT_EQ(texts, expected);
  // The password itself must appear nowhere in the log file, only its mask.
  EXPECT_EQ(testutil::ReadFileBytes(log.fileName()).find(db.Config().Senha), std::string::npos);
}

// arrange alters the environment or the written configuration before one Open. A case passes when
// Open returns exitCode and one of the log lines added after that starts with lastLinePrefix.
struct FailureCase {
  const char* name;
  std::function<void(testdb::TestDatabase&)> arrange;
  int exitCode;
  std::string lastLinePrefix;
};

TEST_F(OpenDatabaseTest, EveryFailureEndsWithItsCodeAndLine) {
  const std::string unsupported = " não é suportado! O sistema será finalizado!"_cp;
  // A missing INI file is reported like an unknown kind, with code 1 and an empty kind name.
  // Databases that cannot be reached end with code 2 and the connection message, and a password
  // the client cannot carry ends with 2 and a plain error line.
  const std::vector<FailureCase> cases = {
      {"missing INI file", [](testdb::TestDatabase& d) { ::setenv("VERUVAV_CONFIG", (d.dir() + "/nada.ini").c_str(), 1); },
       1, "O banco de dados " + unsupported},
      {"wrong-case SGBD",
       [](testdb::TestDatabase& d) {
         DatabaseConfig c = d.Config();
         c.SGBD = "interbase";
         d.WriteConfig(c);
       },
       1, "O banco de dados interbase" + unsupported},
      {"missing database file",
       [](testdb::TestDatabase& d) {
         DatabaseConfig c = d.Config();
         c.Database = d.dir() + "/nao-existe.fdb";
         d.WriteConfig(c);
       },
       2, "Erro ao tentar abrir a conexao com o banco de dados : "},
      {"server that does not answer",
       [](testdb::TestDatabase& d) {
         DatabaseConfig c = d.Config();
         // Firebird's host/port form names port 1 on the loopback address, which the test expects
         // to give no answer.
         c.Serv = "127.0.0.1/1";
         d.WriteConfig(c);
       },
       2, "Erro ao tentar abrir a conexao com o banco de dados : "},
      {"ODBC driver not registered (Oracle without its SOCI backend)",
       [](testdb::TestDatabase& d) {
         DatabaseConfig c = d.Config();
         c.SGBD = "Oracle";
         d.WriteConfig(c);
       },
       2, "Erro ao tentar abrir a conexao com o banco de dados : "},
      {"password the client cannot carry",
       [](testdb::TestDatabase& d) {
         DatabaseConfig c = d.Config();
         c.Senha = "a \"b";
         d.WriteConfig(c);
       },
       2, "Erro : "},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts again from the unaltered configuration, so one case's changes never reach
    // the next.
    db.UseInProcess();
    db.WriteConfig(db.Config());
    c.arrange(db);
    // Only the lines added by this Open are searched, so lines from earlier cases cannot satisfy
    // the check.
    const std::size_t before = log.Texts().size();
    EXPECT_EQ(Open(), c.exitCode);
    EXPECT_EQ(DbDataSet, nullptr);
    const std::vector<std::string> texts = log.Texts();
    // The failure's line comes before whatever the retorno writes.
    bool found = false;
    for (std::size_t i = before; i < texts.size(); ++i)
      if (texts[i].rfind(c.lastLinePrefix, 0) == 0) found = true;
    EXPECT_TRUE(found) << c.lastLinePrefix;
    EXPECT_FALSE(log.Has("Conexão aberta com o banco de dados."_cp));
    // Whatever Open left half-made is dropped before the next case.
    AbandonDatabase();
  }
  // Across all the cases, both the parameter-reading failure and the configure-and-open failure
  // must have been logged.
  EXPECT_TRUE(log.Has("Não conseguiu obter os parâmetros para conexão com o banco de dados."_cp));
  EXPECT_TRUE(log.Has("Erro ao tentar configurar e abrir a conexão com o banco de dados."_cp));
}

// The whole program: a descarga whose database cannot be opened ends with
// exit code 2 and changes nothing.
TEST(OpenDatabaseProgram, MissingDatabaseFileEndsTheRunWithCode2) {
  testdb::TestDatabase db;
  DatabaseConfig c = db.Config();
  c.Database = db.dir() + "/nao-existe.fdb";
  // The configuration names a database file that does not exist. The package is not a valid
  // container, yet the expected exit code is the connection failure's code 2.
  db.WriteConfig(c);
  testutil::TempDir work;
  testutil::MakeDirs(work / "out");
  testutil::WriteFileBytes(work / "descarga.zfx", "not a package");
  const testutil::RunResult r =
      testutil::RunProgram(VERUVAV_BINARY,
                           {"-I", work / "descarga.zfx", "-O", work / "out/retorno.zfx", "-S", "teste", "-A", "DF", "-U", "job"},
                           work.path(), db.Env());
  EXPECT_EQ(r.exitCode, 2) << r.output;
  const std::string logText = testutil::ReadFileBytes(work / "debug_veruvav.txt");
  EXPECT_NE(logText.find("Erro ao tentar abrir a conexao com o banco de dados : "), std::string::npos);
  // The separate program's log also shows the mask and never the password.
  EXPECT_NE(logText.find("Senha    - ********"), std::string::npos);
  EXPECT_EQ(logText.find(c.Senha), std::string::npos);
}

}  // namespace

namespace {

TEST(WithoutPassword, SettingsAndLongPasswordsAreMaskedShortOnesLeaveTheMessage) {
  struct Case {
    std::string text, password, expected;
  } cases[] = {
      {"bad service=db user=u password=\"a b\" charset=WIN1252", "a b",
       "bad service=db user=u password=******** charset=WIN1252"},
      {"DSN=x;UID=u;PWD=s3;Other", "s3", "DSN=x;UID=u;PWD=********;Other"},
      {"login failed: Segr3do!", "Segr3do!", "login failed: ********"},
      {"cannot load /nonexistent/x.so", "x", "cannot load /nonexistent/x.so"},
      {"nothing to hide", "", "nothing to hide"},
  };
  // The password=... and PWD=... settings are masked whatever the password's length. A password of
  // several characters is masked wherever it appears in the text. A one-character or empty
  // password leaves the text as it is.
  for (const Case& c : cases) EXPECT_EQ(WithoutPassword(c.text, c.password), c.expected) << c.text;
}

}  // namespace
