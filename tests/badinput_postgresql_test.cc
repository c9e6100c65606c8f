// What bad input gets on the ODBC road, against a PostgreSQL server of the
// tests' own: a wrong password, a server that does not answer, and a back
// office without the generator procedure. Each run of the built program ends
// with its exit code and lines, a status-3 retorno, and the database as it was.
#include <gtest/gtest.h>

#include <soci/soci.h>

#include "processing/db/database.h"
#include "processing/runparams.h"
#include "qsmlib/cp1252.h"
#include "support/descarga_fixture.h"
#include "support/pgserver.h"
#include "support/testutil.h"

namespace {

using pgtest::PgServer;

struct BadInput {
  const char* name;
  std::string password, serv;  // empty serv: the test's server
  bool dropGenerator;
  int exitCode;
  std::string line;      // the log line that tells what failed
  std::string mentions;  // a piece of it from the driver or the database
};

long Count(soci::session& sql, const std::string& table) {
  long n = 0;
  sql << "SELECT COUNT(*) FROM " + table, soci::into(n);
  return n;
}

TEST(PostgreSqlBadInput, EndsWithItsCodeAStatus3RetornoAndNothingChanged) {
  std::string whyNot;
  PgServer* server = PgServer::Shared(&whyNot);
  if (server == nullptr) GTEST_SKIP() << "no PostgreSQL server here: " << whyNot;
  const std::string own = std::string(PgServer::kHost) + ":" + std::to_string(server->port());
  const std::string noGenerator = "Não foi possível obter o incremental : "_cp;
  const std::vector<BadInput> cases = {
      {"wrong password", "errada", own, false, 2, "Erro ao tentar abrir a conexao com o banco de dados : ",
       "password authentication failed"},
      {"server that does not answer", PgServer::kPassword, "127.0.0.1:1", false, 2,
       "Erro ao tentar abrir a conexao com o banco de dados : ", "127.0.0.1"},
      {"no generator procedure", PgServer::kPassword, own, true, 12, noGenerator + "INC_", "Erro : "},
  };
  const std::vector<fixture::Table> tables = fixture::ReadFixtureTables();
  for (const BadInput& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string database = server->CreateDatabase(false);
    soci::session sql("postgresql", server->SociConnect(database));
    if (c.dropGenerator) sql << "DROP PROCEDURE TRV_GEN_INCREMENTA";
    const std::vector<std::string> watched = {"TMVSHASH", "TMVSCAB", "TMVSITE", "TMVSCLIALT", "TMVSDESCARGA"};
    std::vector<long> before;
    for (const std::string& t : watched) before.push_back(Count(sql, t));

    testutil::TempDir work;
    testutil::MakeDirs(work / "in");
    testutil::MakeDirs(work / "out");
    fixture::BuildDescargaPackage(tables, work / "in/descarga.zfx");
    testutil::WriteFileBytes(work / "veruvav.ini", "[VerUvav]\nDatabase=" + database + "\nUsuario=" +
                                                       PgServer::kUser + "\nSenha=" + c.password +
                                                       "\nServ=" + c.serv + "\nSGBD=PostgreSQL\n");
    std::vector<std::pair<std::string, std::string>> env = server->Env();
    env.emplace_back("VERUVAV_CONFIG", work / "veruvav.ini");
    const testutil::RunResult r = testutil::RunProgram(
        VERUVAV_BINARY,
        {"-I", work / "in/descarga.zfx", "-O", work / "out/retorno.zfx", "-S", "teste", "-A", "DP", "-U", "job"},
        work.path(), env, 120);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;

    const std::vector<std::string> log = testutil::ReadLines(work / "debug_veruvav.txt");
    std::size_t at = log.size();
    for (std::size_t i = 0; i < log.size() && at == log.size(); ++i)
      if (log[i].find(c.line) != std::string::npos) at = i;
    ASSERT_LT(at, log.size()) << c.line;
    std::string told = log[at];
    if (c.dropGenerator && at + 1 < log.size()) told = log[at + 1];  // "Erro : " and the database's message
    EXPECT_NE(told.find(c.mentions), std::string::npos) << told;

    const auto retorno = fixture::ReadPackage(work / "out/retorno.zfx");
    ASSERT_EQ(retorno.size(), 1u);
    EXPECT_EQ(std::stoi(retorno[0].Get(0, "CDRET")), 2);  // status 3
    EXPECT_EQ(retorno[0].Get(0, "DSMSG").rfind(c.line, 0), 0u) << retorno[0].Get(0, "DSMSG");

    for (std::size_t i = 0; i < watched.size(); ++i) EXPECT_EQ(Count(sql, watched[i]), before[i]) << watched[i];
    EXPECT_TRUE(testutil::FileIsThere(work / "in/descarga.zfx"));  // DP deletes it only when done
  }
}

// The connection string's quoting, read by the real driver: a password with
// the string's own syntax in it opens, and the text goes both ways in CP1252.
TEST(PostgreSqlOdbc, AwkwardPasswordOpensAndTextTravelsAsCp1252) {
  std::string whyNot;
  PgServer* server = PgServer::Shared(&whyNot);
  if (server == nullptr) GTEST_SKIP() << "no PostgreSQL server here: " << whyNot;
  const std::string database = server->CreateDatabase(false);
  const std::string password = "p}w=d;{x}'";
  {
    soci::session sql("postgresql", server->SociConnect(database));
    sql << "DROP ROLE IF EXISTS estranho";
    sql << "CREATE ROLE estranho LOGIN SUPERUSER PASSWORD 'p}w=d;{x}'''";
  }
  testutil::TempDir work;
  testutil::WriteFileBytes(work / "veruvav.ini", "[VerUvav]\nDatabase=" + database + "\nUsuario=estranho\nSenha=" +
                                                     password + "\nServ=" + PgServer::kHost + ":" +
                                                     std::to_string(server->port()) + "\nSGBD=PostgreSQL\n");
  std::vector<std::pair<std::string, std::string>> env = server->Env();
  env.emplace_back("VERUVAV_CONFIG", work / "veruvav.ini");
  for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
  try {
    OpenDatabase();
  } catch (const TEndProcess& end) {
    FAIL() << "OpenDatabase ended with " << end.ExitCode;
  }
  const std::string accented = "A\xE7\xE3o \x80 D'\xC1gua";  // CP1252
  TSqlCommand insert;
  insert.sql = "INSERT INTO TMVSCARGA (CDEQP, DSQSMS, DTCRG) VALUES (:p1, :p2, LOCALTIMESTAMP)";
  insert.values = {{TSqlValue::Kind::Text, "001", 0}, {TSqlValue::Kind::Text, accented, 0}};
  EXPECT_TRUE(ExecuteSql(insert));
  ASSERT_TRUE(OpenQuery(*DbDataSet, "SELECT DSQSMS, LENGTH(DSQSMS) AS N FROM TMVSCARGA"));
  EXPECT_EQ(DbDataSet->FieldAsString("DSQSMS"), accented);
  EXPECT_EQ(DbDataSet->FieldAsInteger("N"), static_cast<int64_t>(accented.size()));  // one character per byte
  // The session speaks CP1252 whatever the database's own encoding.
  ASSERT_TRUE(OpenQuery(*DbDataSet, "SELECT current_setting('client_encoding') AS E"));
  EXPECT_EQ(DbDataSet->FieldAsString("E"), "WIN1252");
  AbandonDatabase();
}

}  // namespace
