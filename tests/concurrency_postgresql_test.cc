// Descargas side by side on a PostgreSQL back office: eight packages of one
// team at once whose changed customers are the same. The runs meet on those
// customers' rows; a run that loses the race is done again, so every
// descarga is imported and each customer staged once.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "qsmlib/cp1252.h"
#include "support/descarga_fixture.h"
#include "support/fbserver.h"
#include "support/pgserver.h"
#include "support/staging_db.h"
#include "support/testutil.h"

namespace {

using pgtest::PgServer;

struct Job {
  testutil::TempDir tmp;
  std::string package, output;
  fbserver::Child child;
};

TEST(PostgreSqlConcurrency, PackagesSharingCustomersAreAllImportedAndEachCustomerStagedOnce) {
  std::string whyNot;
  PgServer* server = PgServer::Shared(&whyNot);
  if (server == nullptr) GTEST_SKIP() << "no PostgreSQL server here: " << whyNot;
  const std::string database = server->CreateDatabase(true);
  const stagingdb::Target target{"postgresql", server->SociConnect(database)};
  testutil::TempDir shared;
  const std::string config = shared / "veruvav.ini";
  testutil::WriteFileBytes(config, "[VerUvav]\nDatabase=" + database + "\nUsuario=" + PgServer::kUser +
                                       "\nSenha=" + PgServer::kPassword + "\nServ=" + PgServer::kHost + ":" +
                                       std::to_string(server->port()) + "\nSGBD=PostgreSQL\n");
  std::vector<std::pair<std::string, std::string>> env = server->Env();
  env.emplace_back("VERUVAV_CONFIG", config);

  constexpr int kRounds = 5, kRuns = 8;
  int retried = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::unique_ptr<Job>> runs;
    for (int i = 0; i < kRuns; ++i) {
      auto run = std::make_unique<Job>();
      testutil::MakeDirs(run->tmp / "in");
      testutil::MakeDirs(run->tmp / "out");
      run->package = run->tmp / "in/descarga.zfx";
      run->output = run->tmp / "out/retorno.zfx";
      // The same changed customers (C001, C005) in every package; each
      // package a content, and so a hash, of its own.
      std::vector<fixture::Table> tables = fixture::ReadFixtureTables();
      fixture::Find(tables, "TMVSCAB").Cell(0, "DSOBS") =
          "pacote " + std::to_string(round) + "-" + std::to_string(i);
      fixture::BuildDescargaPackage(tables, run->package);
      runs.push_back(std::move(run));
    }
    for (int i = 0; i < kRuns; ++i)
      runs[i]->child = fbserver::StartProgram(
          VERUVAV_BINARY,
          {"-I", runs[i]->package, "-O", runs[i]->output, "-U", "R" + std::to_string(round) + "J" + std::to_string(i),
           "-S", "QSMS Central", "-A", "DF"},
          env, 240);
    for (int i = 0; i < kRuns; ++i) {
      const std::string log = runs[i]->tmp / "debug_veruvav.txt";
      EXPECT_EQ(fbserver::Wait(runs[i]->child), 0) << testutil::ReadFileBytes(log);
      const auto retorno = fixture::ReadPackage(runs[i]->output);
      const fixture::FexContents* status = fixture::FindTable(retorno, "TMVSSTSRETORNO");
      ASSERT_NE(status, nullptr);
      EXPECT_EQ(status->Get(0, "DSMSG"), "Descarga processada com sucesso!");
      for (const std::string& line : testutil::ReadLines(log))
        if (line.find(Utf8ToCp1252("Conflito com outra transação")) != std::string::npos) ++retried;
    }
  }
  const long descargas = kRounds * kRuns;
  EXPECT_EQ(stagingdb::Count(target, "TMVSHASH"), descargas);
  EXPECT_EQ(stagingdb::Count(target, "TMVSDESCARGA"), descargas);
  EXPECT_EQ(stagingdb::Query(target, "SELECT CDCL, COUNT(*) FROM TMVSCLIALT WHERE CDCL IN ('C001', 'C005') "
                                     "GROUP BY CDCL ORDER BY CDCL"),
            (stagingdb::Rows{{"C001", "1"}, {"C005", "1"}}));
  std::printf("redone descargas over %ld: %d\n", descargas, retried);
}

}  // namespace
