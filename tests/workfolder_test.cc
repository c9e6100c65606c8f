// Where a run keeps its work: run folders of its own beside the package and
// beside -O (kept while their run lives, removed once it has ended), the
// retorno put in place in one step, the log lines that still name the
// directories as the caller gave them, and a rotation file that cannot be
// made, which ends the run before it does anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "qsmlib/cp1252.h"
#include "qsmlib/platform/fs.h"
#include "qsmlib/platform/runfolder.h"
#include "support/descarga_run.h"
#include "support/testutil.h"

namespace fs = std::filesystem;

namespace {

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST(RunFolder, KeepsLiveFoldersAndRemovesThoseOfEndedRuns) {
  testutil::TempDir t;
  // Left by a run that was killed: nothing holds its lock.
  testutil::MakeDirs(t / ".veruvav-run-ended/sub");
  testutil::WriteFileBytes(t / ".veruvav-run-ended/TMVSCAB.FEX", "table of a killed run");
  testutil::WriteFileBytes(t / "descarga.zfx", "not a run folder");

  fs_layer::TRunFolder first;
  ASSERT_TRUE(first.Make(t.path()));
  EXPECT_EQ(Names(t.path()).count(".veruvav-run-ended"), 0u);
  EXPECT_EQ(first.Path().rfind(t / ".veruvav-run-", 0), 0u);
  EXPECT_EQ(first.Path().back(), '/');
  testutil::WriteFileBytes(first.Path() + "TMVSCAB.FEX", "live");

  // Another run making its folder beside it leaves the live one alone.
  fs_layer::TRunFolder second;
  ASSERT_TRUE(second.Make(t.path() + "/"));
  EXPECT_NE(second.Path(), first.Path());
  fs_layer::RemoveEndedRunFolders(t.path());
  EXPECT_EQ(testutil::ReadFileBytes(first.Path() + "TMVSCAB.FEX"), "live");
  EXPECT_EQ(Names(t.path()).size(), 3u);

  const std::string firstPath = first.Path();
  first.Remove();
  EXPECT_FALSE(fs::exists(firstPath));
  EXPECT_TRUE(fs::exists(second.Path()));
  {
    fs_layer::TRunFolder third;
    ASSERT_TRUE(third.Make(t.path()));
  }
  second.Remove();
  EXPECT_EQ(Names(t.path()), std::set<std::string>{"descarga.zfx"});

  fs_layer::TRunFolder nowhere;
  EXPECT_FALSE(nowhere.Make(t / "missing"));
  EXPECT_FALSE(nowhere.Made());
}

TEST(RunFolder, ReplaceFilePutsTheNewFileInPlaceOfTheOldOne) {
  testutil::TempDir t;
  struct Case {
    const char* existing;  // "" for none
    const char* target;
  } cases[] = {{"", "ret.zfx"}, {"ret.zfx", "ret.zfx"}, {"RET.ZFX", "ret.zfx"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.existing) + " -> " + c.target);
    fs::remove_all(t / "out");
    testutil::MakeDirs(t / "out");
    if (*c.existing) testutil::WriteFileBytes(t / (std::string("out/") + c.existing), "old");
    testutil::WriteFileBytes(t / "new.zfx", "new");
    ASSERT_TRUE(fs_layer::ReplaceFile(t / "new.zfx", t / (std::string("out/") + c.target)));
    EXPECT_EQ(Names(t / "out"), std::set<std::string>{c.target});
    EXPECT_EQ(testutil::ReadFileBytes(t / (std::string("out/") + c.target)), "new");
    EXPECT_FALSE(testutil::FileIsThere(t / "new.zfx"));
  }
  EXPECT_FALSE(fs_layer::ReplaceFile(t / "none.zfx", t / "out/ret.zfx"));
}

// The empty configuration table's line names the table in the directory of
// -I as the caller gave it, not where the run split the package.
TEST(WorkFolderLog, EmptyConfigurationTableIsNamedInTheDirectoryOfTheInputAsGiven) {
  for (const bool bare : {true, false}) {
    SCOPED_TRACE(bare ? "bare -I" : "-I with a directory");
    DescargaJob job;
    job.Table("TMVSEQP").rows.clear();
    job.BuildPackage();
    const testutil::RunResult r = testutil::RunProgram(
        VERUVAV_BINARY,
        {"-I", bare ? "descarga.zfx" : job.package, "-O", job.output, "-S", "d", "-A", "DF"},
        job.tmp / "in", {{"VERUVAV_CONFIG", job.config}});
    EXPECT_EQ(r.exitCode, 5) << r.output;
    const std::string shown = bare ? "TMVSEQP.FEX" : job.tmp / "in/TMVSEQP.FEX";
    bool found = false;
    for (const std::string& line : job.LogLines())
      found |= line.size() > 34 && line.substr(34) == "O Arquivo " + shown + " esta vazio.";
    EXPECT_TRUE(found);
    EXPECT_EQ(Names(job.tmp / "in"), std::set<std::string>{"descarga.zfx"});
    EXPECT_EQ(Names(job.tmp / "out"), std::set<std::string>{"retorno_job.zfx"});
  }
}

// rotate.ini cannot be made (a directory holds its name): the run ends with
// exit code 8 before its banner, and nothing of its job reaches the database.
TEST(WorkFolderLog, RotationFileThatCannotBeMadeStopsEveryActionBeforeItsWork) {
  struct Case {
    const char* action;
    const char* table;  // what the action would have written
  } cases[] = {{"DF", "TMVSHASH"}, {"DF", "TMVSCAB"}, {"CR", "TMVSCARGA"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    DescargaJob job;
    job.BuildPackage();
    testutil::MakeDirs(job.tmp / "rotate.ini");
    const testutil::RunResult r = job.Run(c.action);
    EXPECT_EQ(r.exitCode, 8) << r.output;
    EXPECT_TRUE(job.LogHas("Erro durante a execução do programa, erro: '' is not a valid integer value"_cp));
    EXPECT_FALSE(job.LogHas("Inicia o processamento do arquivo."));
    EXPECT_EQ(job.Count(c.table), 0) << c.table;
    EXPECT_TRUE(testutil::FileIsThere(job.package));
  }
}

}  // namespace
