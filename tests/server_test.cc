// Descargas through a Firebird server that the tests start: the server lost
// in the middle of a run, and runs side by side on one back office.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qsmlib/cp1252.h"
#include "support/descarga_fixture.h"
#include "support/fbserver.h"
#include "support/staging_db.h"
#include "support/testutil.h"

namespace {

// One job of the program on the server's database: its own package, retorno
// and log.
struct ServerJob {
  ServerJob(const fbserver::Server& server, const std::string& database,
            const std::vector<fixture::Table>& tables) {
    testutil::MakeDirs(tmp / "in");
    testutil::MakeDirs(tmp / "out");
    package = tmp / "in/descarga.zfx";
    output = tmp / "out/retorno_job.zfx";
    config = tmp / "veruvav.ini";
    testutil::WriteFileBytes(config, "[VerUvav]\nDatabase=" + database + "\nUsuario=SYSDBA\nSenha=masterkey\nServ=" +
                                         server.Serv() + "\nSGBD=InterBase\n");
    fixture::BuildDescargaPackage(tables, package);
  }
  std::vector<std::string> Args(const std::string& ident) const {
    return {"-I", package, "-O", output, "-U", ident, "-S", "QSMS Central", "-A", "DF"};
  }
  testutil::RunResult Run(const std::string& ident) const {
    return testutil::RunProgram(VERUVAV_BINARY, Args(ident), {}, {{"VERUVAV_CONFIG", config}}, 240);
  }
  fbserver::Child Start(const std::string& ident) const {
    return fbserver::StartProgram(VERUVAV_BINARY, Args(ident), {{"VERUVAV_CONFIG", config}}, 240);
  }
  std::vector<std::string> Log() const { return testutil::ReadLines(tmp / "debug_veruvav.txt"); }
  bool LogHas(const std::string& text) const {
    for (const std::string& line : Log())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  int LogCount(const std::string& text) const {
    int n = 0;
    for (const std::string& line : Log())
      if (line.find(text) != std::string::npos) ++n;
    return n;
  }
  // The status record of the retorno: {CDRET, IDSTS, DSMSG}; empty when none.
  std::vector<std::string> Status() const {
    if (!testutil::FileIsThere(output)) return {};
    auto retorno = fixture::ReadPackage(output);
    const fixture::FexContents* status = fixture::FindTable(retorno, "TMVSSTSRETORNO");
    if (status == nullptr || status->rows.empty()) return {};
    return {status->Get(0, "CDRET"), status->Get(0, "IDSTS"), status->Get(0, "DSMSG")};
  }

  testutil::TempDir tmp;
  std::string package, output, config;
};

// A connection of the test's own, in a separate process (isql), that holds
// what it changed until it is closed: a run that needs the same rows waits.
class Blocker {
 public:
  Blocker(const std::string& remote, const std::vector<std::string>& statements) {
    const std::string command = "ISC_USER=SYSDBA ISC_PASSWORD=masterkey isql-fb -q '" + remote + "' >/dev/null 2>&1";
    pipe_ = ::popen(command.c_str(), "w");
    if (pipe_ == nullptr) throw std::runtime_error("cannot start isql-fb");
    for (const std::string& s : statements) std::fputs((s + ";\n").c_str(), pipe_);
    std::fflush(pipe_);
  }
  ~Blocker() {
    if (pipe_ != nullptr) {
      std::fputs("ROLLBACK;\nQUIT;\n", pipe_);
      ::pclose(pipe_);
    }
  }

 private:
  FILE* pipe_ = nullptr;
};

// "ALTER PROCEDURE ..." with the body that db/firebird/procedures.sql gives.
std::string OriginalProcedure(const std::string& name) {
  const std::string text = testutil::ReadFileBytes(std::string(VERUVAV_SOURCE_DIR) + "/db/firebird/procedures.sql");
  const std::size_t start = text.find("CREATE PROCEDURE " + name + " ");
  const std::size_t end = text.find("END^", start);
  if (start == std::string::npos || end == std::string::npos) throw std::runtime_error("no procedure " + name);
  return "ALTER" + text.substr(start + 6, end + 4 - start - 6) + "\n";
}

// Runs a script of "^"-terminated statements on the server with isql (the
// procedures' bodies hold ":name" parameters that a client library would take
// for its own).
void Isql(const std::string& remote, const std::string& statements) {
  testutil::TempDir dir;
  testutil::WriteFileBytes(dir / "s.sql", "SET TERM ^ ;\n" + statements + "COMMIT^\n");
  const std::string command = "ISC_USER=SYSDBA ISC_PASSWORD=masterkey isql-fb -q -b -i '" + (dir / "s.sql") +
                              "' '" + remote + "' >/dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("isql failed on " + remote);
}

bool WaitForLog(const ServerJob& job, const std::string& text, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (job.LogHas(text)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::unique_ptr<fbserver::Server> StartServer() {
  if (fbserver::ServerBinary().empty()) return nullptr;
  return std::make_unique<fbserver::Server>();
}

#define SKIP_WITHOUT_SERVER(server) \
  if (!(server)) GTEST_SKIP() << "firebird3.0-server is not installed"

// The server killed while the run waits inside one step: the run ends with
// the step's exit code, its log line and a status-3 retorno, never a signal;
// nothing is committed; after a restart the same package imports once.
TEST(ServerLost, EndsTheRunWithTheStepsExitCodeAndARetorno) {
  auto server = StartServer();
  SKIP_WITHOUT_SERVER(server);
  struct Case {
    const char* step;
    // Makes the step wait on the blocker: statements run on the database
    // before the run, then the blocker's own.
    std::vector<std::string> setup, blocker;
    const char* waitLine;  // the run has reached the step
    int exitCode;
    const char* logLine;
  };
  const Case cases[] = {
      {"import",
       {},
       // The changed customer C001 is not staged: its INSERT waits on this key.
       {"INSERT INTO TMVSCLIALT (CDCL, NUPROC) VALUES ('C001', 'BLOCK')"},
       "Iniciada a importação do arquivo : TMVOCLI.FEX",
       5,
       "Erro na linha (2) na importação do arquivo : TMVOCLI.FEX"},
      {"generator draw",
       {"ALTER PROCEDURE TRV_GEN_INCREMENTA (INC_GENERATOR VARCHAR(63)) RETURNS (RETORNO VARCHAR(30)) AS "
        "BEGIN UPDATE TMVSPARAMGL SET IDPROC = IDPROC; RETORNO = GEN_ID(INC_TMVSCAB, 1); END"},
       {"UPDATE TMVSPARAMGL SET IDPROC = IDPROC"},
       "Iniciada a importação do arquivo : TMVSCAB.FEX",
       12,
       "Não foi possível obter o incremental : INC_TMVSCAB"},
      {"export procedure",
       {"ALTER PROCEDURE TRV_EXP_TMVS_TAF (NUPROC_EXP VARCHAR(60)) AS "
        "BEGIN UPDATE TMVSPARAMGL SET IDPROC = IDPROC; END"},
       {"UPDATE TMVSPARAMGL SET IDPROC = IDPROC"},
       "Inicia a execução da procedure para transferência",
       // The export step's own ending: its refusal road.
       0,
       "Erro na execução da procedure de exportação entre as tabelas TMVS's e TAF's da Tarvos."},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    const std::string db = server->CreateDatabase("lost" + std::to_string(++n) + ".fdb");
    const std::string remote = server->Remote(db);
    for (const std::string& s : c.setup) stagingdb::Execute(remote, s);
    ServerJob job(*server, db, fixture::ReadFixtureTables());
    fbserver::Child run;
    {
      Blocker blocker(remote, c.blocker);
      run = job.Start("JOB1");
      if (!WaitForLog(job, Utf8ToCp1252(c.waitLine), 60)) {
        ::kill(run.pid, SIGKILL);
        fbserver::Wait(run);
        FAIL() << testutil::ReadFileBytes(job.tmp / "debug_veruvav.txt");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(700));  // now waiting on the blocker
      server->Kill(SIGKILL);
      EXPECT_EQ(fbserver::Wait(run), c.exitCode);
    }
    EXPECT_TRUE(job.LogHas(Utf8ToCp1252(c.logLine))) << testutil::ReadFileBytes(job.tmp / "debug_veruvav.txt");
    const std::vector<std::string> status = job.Status();
    ASSERT_EQ(status.size(), 3u);
    EXPECT_EQ(std::stoi(status[0]), 2);
    EXPECT_EQ(status[1], "0");

    server->Start();
    EXPECT_EQ(stagingdb::Count(remote, "TMVSHASH"), 0);
    EXPECT_EQ(stagingdb::Count(remote, "TMVSCAB"), 0);
    EXPECT_EQ(stagingdb::Count(remote, "TMVSCLIALT"), 0);
    EXPECT_EQ(stagingdb::Count(remote, "TAFCAB WHERE NUPROC = 'JOB1'"), 0);
    // The procedures as the reference back office has them, then the same
    // package again.
    Isql(remote, OriginalProcedure("TRV_GEN_INCREMENTA") + OriginalProcedure("TRV_EXP_TMVS_TAF"));
    testutil::RunResult again = job.Run("JOB1");
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(stagingdb::Count(remote, "TMVSHASH"), 1);
    EXPECT_EQ(stagingdb::Count(remote, "TMVSDESCARGA"), 1);
    EXPECT_EQ(stagingdb::Count(remote, "TAFCAB WHERE NUPROC = 'JOB1'"), 2);
  }
}

}  // namespace
