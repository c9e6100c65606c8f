// The ODBC kinds with nothing to reach: the built program ends with exit 2,
// the opening's log line naming what failed, a status-3 retorno, and the
// input left where it was. None of this needs a server.
#include <gtest/gtest.h>

#include "processing/db/database.h"
#include "processing/db/internal.h"
#include "qsmlib/cp1252.h"
#include "support/descarga_fixture.h"
#include "support/testutil.h"

namespace {

// The failed opening's log line and the retorno's DSMSG both start with this text; LogLineWith
// finds the log line by it.
constexpr const char* kOpenFailed = "Erro ao tentar abrir a conexao com o banco de dados : ";

// sgbd and serv go into veruvav.ini; odbcinst becomes odbcinst.ini in the directory ODBCSYSINI
// names, so an empty one registers no driver at all.
struct UnreachableCase {
  const char* name;
  std::string sgbd, serv;
  std::string odbcinst;  // the machine's registered drivers
  std::string mentions;  // a piece of the driver manager's or driver's message
};

// Returns the first line containing prefix, cut to begin there, or an empty string when no line
// has it, so an empty result means the text was never logged.
std::string LogLineWith(const std::string& logFile, const std::string& prefix) {
  for (const std::string& line : testutil::ReadLines(logFile)) {
    const std::size_t at = line.find(prefix);
    if (at != std::string::npos) return line.substr(at);
  }
  return {};
}

TEST(OdbcUnreachable, EachKindEndsWithCode2AndAStatus3Retorno) {
  const std::string tds = "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so";
  std::vector<UnreachableCase> cases = {
      {"SQL Server, no driver registered", "MsSql", "127.0.0.1", "", "ODBC Driver 18 for SQL Server"},
      {"DB2, no driver registered", "DB2", "", "", "IBM DB2 ODBC DRIVER"},
      {"PostgreSQL, driver library missing", "PostgreSQL", "127.0.0.1:1",
       "[PostgreSQL ANSI]\nDriver=/nonexistent/psqlodbca.so\n", "/nonexistent/psqlodbca.so"},
  };
  // The Oracle case over ODBC is added only when SociOracleBackendInstalled() is false.
  if (!SociOracleBackendInstalled())
    cases.push_back({"Oracle over ODBC, no driver registered", "Oracle", "", "", "Oracle 23 ODBC driver"});
  if (testutil::FileIsThere(tds))  // a real driver, and no server on the port
    cases.push_back({"SQL Server through FreeTDS, nothing listening", "MsSql", "127.0.0.1",
                     "[FreeTDS]\nDriver=" + tds + "\n", "FreeTDS"});
  for (const UnreachableCase& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir work;
    testutil::MakeDirs(work / "out");
    testutil::MakeDirs(work / "odbc");
    // Each case writes its own driver list and configuration, so nothing from the machine's ODBC
    // setup is read.
    testutil::WriteFileBytes(work / "odbc/odbcinst.ini", c.odbcinst);
    testutil::WriteFileBytes(work / "veruvav.ini", "[VerUvav]\nDatabase=BACKOFF\nUsuario=vendas\nSenha=Segredo#9\nServ=" +
                                                       c.serv + "\nSGBD=" + c.sgbd + "\n");
    testutil::WriteFileBytes(work / "descarga.zfx", "not a package");
    // The configuration path and the driver directory reach the program only through these
    // environment variables.
    const testutil::RunResult r = testutil::RunProgram(
        VERUVAV_BINARY,
        {"-I", work / "descarga.zfx", "-O", work / "out/retorno.zfx", "-S", "teste", "-A", "DP", "-U", "job"},
        work.path(), {{"VERUVAV_CONFIG", work / "veruvav.ini"}, {"ODBCSYSINI", work / "odbc"}}, 120);
    EXPECT_EQ(r.exitCode, 2) << r.output;
    const std::string line = LogLineWith(work / "debug_veruvav.txt", kOpenFailed);
    ASSERT_FALSE(line.empty());
    EXPECT_NE(line.find(c.mentions), std::string::npos) << line;
    // No "Conexão aberta" line may be logged, since no connection was opened.
    EXPECT_EQ(LogLineWith(work / "debug_veruvav.txt", "Conexão aberta"_cp), "");
    const auto tables = fixture::ReadPackage(work / "out/retorno.zfx");
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].name, "TMVSSTSRETORNO");
    EXPECT_EQ(std::stoi(tables[0].Get(0, "CDRET")), 2);  // status 3
    EXPECT_EQ(tables[0].Get(0, "DSMSG").rfind(kOpenFailed, 0), 0u) << tables[0].Get(0, "DSMSG");
    // The input must still be there after the failed run.
    EXPECT_TRUE(testutil::FileIsThere(work / "descarga.zfx"));
  }
}

}  // namespace
