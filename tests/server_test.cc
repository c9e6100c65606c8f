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
  // Returns once the statements have run (isql has answered after them).
  Blocker(const std::string& remote, const std::vector<std::string>& statements) {
    const std::string output = dir_ / "isql.out";
    const std::string command =
        "ISC_USER=SYSDBA ISC_PASSWORD=masterkey isql-fb -q '" + remote + "' >'" + output + "' 2>&1";
    pipe_ = ::popen(command.c_str(), "w");
    if (pipe_ == nullptr) throw std::runtime_error("cannot start isql-fb");
    for (const std::string& s : statements) std::fputs((s + ";\n").c_str(), pipe_);
    std::fputs("SELECT 'BLOCKER' || '_READY' FROM RDB$DATABASE;\n", pipe_);
    std::fflush(pipe_);
    for (int i = 0; i < 1200; ++i) {
      if (testutil::ReadFileBytes(output).find("BLOCKER_READY") != std::string::npos) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("isql-fb did not run the blocking statements: " + testutil::ReadFileBytes(output));
  }
  ~Blocker() {
    if (pipe_ != nullptr) {
      std::fputs("ROLLBACK;\nQUIT;\n", pipe_);
      ::pclose(pipe_);
    }
  }

 private:
  testutil::TempDir dir_;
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

// A package of team 001 told apart from the others by the note of its first
// order; its changed customers are the fixture's (C001 and C005) unless
// renamed.
std::vector<fixture::Table> Package(const std::string& tag, const std::string& changedCustomer = "C001") {
  std::vector<fixture::Table> tables = fixture::ReadFixtureTables();
  fixture::Find(tables, "TMVSCAB").Cell(0, "DSOBS") = "pacote " + tag;
  fixture::Table& customers = fixture::Find(tables, "TMVOCLI");
  for (std::size_t r = 0; r < customers.rows.size(); ++r)
    if (customers.Cell(r, "CDCL") == "C001") customers.Cell(r, "CDCL") = changedCustomer;
  fixture::Table& orders = fixture::Find(tables, "TMVSCAB");
  for (std::size_t r = 0; r < orders.rows.size(); ++r)
    if (orders.Cell(r, "CDCL") == "C001") orders.Cell(r, "CDCL") = changedCustomer;
  return tables;
}

int Retries(const ServerJob& job) {
  int n = 0;
  for (const std::string& line : job.Log())
    if (line.find(Utf8ToCp1252("Conflito com outra transação")) != std::string::npos) {
      ++n;
      if (std::getenv("SHOW_RETRIES") != nullptr) std::printf("%s\n", line.c_str());
    }
  return n;
}

// Eight different packages of one team at once, whose changed customers are
// the same, over several rounds: every descarga imported once, each customer
// staged once, every generator code drawn once.
TEST(ServerConcurrency, DifferentPackagesOfOneTeamAtOnce) {
  auto server = StartServer();
  SKIP_WITHOUT_SERVER(server);
  const std::string db = server->CreateDatabase("team.fdb");
  const std::string remote = server->Remote(db);
  constexpr int kRounds = 3, kRuns = 8;
  int retries = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::unique_ptr<ServerJob>> jobs;
    std::vector<fbserver::Child> runs;
    for (int i = 0; i < kRuns; ++i)
      jobs.push_back(std::make_unique<ServerJob>(*server, db, Package(std::to_string(round) + "-" + std::to_string(i))));
    for (int i = 0; i < kRuns; ++i) runs.push_back(jobs[i]->Start("R" + std::to_string(round) + "J" + std::to_string(i)));
    for (int i = 0; i < kRuns; ++i) {
      EXPECT_EQ(fbserver::Wait(runs[i]), 0) << testutil::ReadFileBytes(jobs[i]->tmp / "debug_veruvav.txt");
      retries += Retries(*jobs[i]);
      const std::vector<std::string> status = jobs[i]->Status();
      ASSERT_EQ(status.size(), 3u);
      EXPECT_EQ(status[2], "Descarga processada com sucesso!");
    }
  }
  const long descargas = kRounds * kRuns;
  EXPECT_EQ(stagingdb::Count(remote, "TMVSHASH"), descargas);
  EXPECT_EQ(stagingdb::Count(remote, "TMVSDESCARGA"), descargas);
  // Two orders per package, each under a code of its own, each exported once.
  EXPECT_EQ(stagingdb::Count(remote, "TMVSCAB"), 2 * descargas);
  EXPECT_EQ(stagingdb::Query(remote, "SELECT COUNT(DISTINCT CDPED) FROM TMVSCAB"),
            (stagingdb::Rows{{std::to_string(2 * descargas)}}));
  EXPECT_EQ(stagingdb::Count(remote, "TAFCAB WHERE NUPROC STARTING WITH 'R'"), 2 * descargas);
  EXPECT_EQ(stagingdb::Query(remote, "SELECT COUNT(DISTINCT CDINC) FROM TMVSMNVCL"),
            (stagingdb::Rows{{std::to_string(stagingdb::Count(remote, "TMVSMNVCL"))}}));
  // The changed customers staged once; each package's new customer under a
  // code of its own.
  EXPECT_EQ(stagingdb::Query(remote, "SELECT CDCL, COUNT(*) FROM TMVSCLIALT WHERE CDCL IN ('C001', 'C005') "
                                     "GROUP BY CDCL ORDER BY CDCL"),
            (stagingdb::Rows{{"C001", "1"}, {"C005", "1"}}));
  EXPECT_EQ(stagingdb::Count(remote, "TMVSCLIALT"), 2 + descargas);
  EXPECT_EQ(stagingdb::Count(remote, "CLIENTE WHERE CODCLIENTE = 'C001'"), 1);
  std::printf("retries over %ld descargas: %d\n", descargas, retries);
}

// The same package eight times at once: kept once when the back office says
// so (IDQSHS "0"), imported eight times when it does not (IDQSHS "1").
TEST(ServerConcurrency, SamePackageEightTimesAtOnce) {
  auto server = StartServer();
  SKIP_WITHOUT_SERVER(server);
  for (const char* idqshs : {"0", "1"}) {
    SCOPED_TRACE(std::string("IDQSHS ") + idqshs);
    const std::string db = server->CreateDatabase(std::string("same") + idqshs + ".fdb");
    const std::string remote = server->Remote(db);
    stagingdb::Execute(remote, std::string("UPDATE TMVSPARAMGL SET IDQSHS = '") + idqshs + "'");
    const std::vector<fixture::Table> tables = Package("same");
    std::vector<std::unique_ptr<ServerJob>> jobs;
    std::vector<fbserver::Child> runs;
    for (int i = 0; i < 8; ++i) jobs.push_back(std::make_unique<ServerJob>(*server, db, tables));
    for (int i = 0; i < 8; ++i) runs.push_back(jobs[i]->Start("S" + std::to_string(i)));
    std::multiset<int> codes;
    for (int i = 0; i < 8; ++i) codes.insert(fbserver::Wait(runs[i]));
    EXPECT_EQ(stagingdb::Count(remote, "TMVSHASH"), 1);
    if (std::string(idqshs) == "0") {
      EXPECT_EQ(codes, (std::multiset<int>{0, 9, 9, 9, 9, 9, 9, 9}));
      EXPECT_EQ(stagingdb::Count(remote, "TMVSDESCARGA"), 1);
      EXPECT_EQ(stagingdb::Count(remote, "TAFCAB WHERE NUPROC STARTING WITH 'S'"), 2);
    } else {
      EXPECT_EQ(codes, (std::multiset<int>{0, 0, 0, 0, 0, 0, 0, 0}));
      EXPECT_EQ(stagingdb::Count(remote, "TMVSDESCARGA"), 8);
      EXPECT_EQ(stagingdb::Count(remote, "TAFCAB WHERE NUPROC STARTING WITH 'S'"), 16);
      EXPECT_EQ(stagingdb::Query(remote, "SELECT COUNT(*) FROM TMVSCLIALT WHERE CDCL = 'C001'"),
                (stagingdb::Rows{{"1"}}));
    }
  }
}

// One run killed (SIGKILL) in the middle of its import while others run: the
// others import, the killed one leaves nothing, and its package then imports
// once.
TEST(ServerConcurrency, OneRunKilledMidImportWhileOthersRun) {
  auto server = StartServer();
  SKIP_WITHOUT_SERVER(server);
  const std::string db = server->CreateDatabase("killed.fdb");
  const std::string remote = server->Remote(db);
  // The victim's changed customer is its own; a connection of the test holds
  // that key, so the victim waits inside its import until it is killed.
  ServerJob victim(*server, db, Package("victim", "V001"));
  std::vector<std::unique_ptr<ServerJob>> others;
  for (int i = 0; i < 4; ++i) others.push_back(std::make_unique<ServerJob>(*server, db, Package("o" + std::to_string(i))));
  {
    Blocker blocker(remote, {"INSERT INTO TMVSCLIALT (CDCL, NUPROC) VALUES ('V001', 'BLOCK')"});
    fbserver::Child run = victim.Start("VICTIM");
    std::vector<fbserver::Child> runs;
    for (int i = 0; i < 4; ++i) runs.push_back(others[i]->Start("K" + std::to_string(i)));
    ASSERT_TRUE(WaitForLog(victim, Utf8ToCp1252("Iniciada a importação do arquivo : TMVOCLI.FEX"), 60));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::kill(run.pid, SIGKILL);
    EXPECT_EQ(fbserver::Wait(run), 128 + SIGKILL);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(fbserver::Wait(runs[i]), 0);
  }
  EXPECT_EQ(stagingdb::Count(remote, "TMVSHASH"), 4);
  EXPECT_EQ(stagingdb::Count(remote, "TAFCAB WHERE NUPROC = 'VICTIM'"), 0);
  EXPECT_EQ(stagingdb::Count(remote, "TMVSCLIALT WHERE CDCL = 'V001'"), 0);
  EXPECT_EQ(stagingdb::Count(remote, "TAFCAB WHERE NUPROC STARTING WITH 'K'"), 8);
  testutil::RunResult again = victim.Run("VICTIM");
  EXPECT_EQ(again.exitCode, 0) << again.output;
  EXPECT_EQ(stagingdb::Count(remote, "TMVSHASH"), 5);
  EXPECT_EQ(stagingdb::Count(remote, "TAFCAB WHERE NUPROC = 'VICTIM'"), 2);
}

// Refusals that are not conflicts are never retried: a trigger's exception
// and a duplicate key that was there before the run began end the run at the
// record, as a single run does.
TEST(ServerConcurrency, RefusalsThatAreNotConflictsAreNotRetried) {
  auto server = StartServer();
  SKIP_WITHOUT_SERVER(server);
  struct Case {
    const char* what;
    std::string setup;  // a "^"-terminated isql statement
    const char* line;
  };
  const Case cases[] = {
      {"trigger exception",
       "CREATE EXCEPTION E_TESTE 'recusado'^\n"
       "CREATE TRIGGER T_TESTE FOR TMVSITE BEFORE INSERT AS BEGIN EXCEPTION E_TESTE; END^\n",
       "Erro na linha (1) na importação do arquivo : TMVSITE.FEX"},
      // A back office that keeps one contact per customer, and has one for
      // the package's first contact already.
      {"duplicate key",
       "CREATE UNIQUE INDEX UX_TESTE ON TMVSCTT (CDCL)^\n"
       "INSERT INTO TMVSCTT (CDCL, NUPROC) VALUES ('C001', 'ANTES')^\n",
       "Erro na linha (1) na importação do arquivo : TMVOCTT.FEX"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string db = server->CreateDatabase("refused" + std::to_string(++n) + ".fdb");
    const std::string remote = server->Remote(db);
    Isql(remote, c.setup);
    ServerJob job(*server, db, Package("refused"));
    testutil::RunResult run = job.Run("JOB1");
    EXPECT_EQ(run.exitCode, 5) << run.output;
    EXPECT_TRUE(job.LogHas(Utf8ToCp1252(c.line))) << testutil::ReadFileBytes(job.tmp / "debug_veruvav.txt");
    // A duplicate key is taken for a concurrent run's once: met again at the
    // same record on the redo, it ends the run.
    EXPECT_EQ(Retries(job), std::string(c.what) == "duplicate key" ? 1 : 0);
    EXPECT_EQ(stagingdb::Count(remote, "TMVSHASH"), 0);
  }
}

}  // namespace
