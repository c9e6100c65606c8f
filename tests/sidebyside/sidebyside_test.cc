// Runs side by side: the built program started several times at once, each
// run on an embedded database of its own (its own INI through VERUVAV_CONFIG),
// so that what the runs share is their folders and their log. Each run must
// import exactly its own package, leave its own retorno, and the shared log
// must be rotated once. A run killed while it packs its retorno leaves
// nothing, or a whole retorno, at the -O path.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qsmlib/cp1252.h"
#include "qsmlib/helpers.h"
#include "qsmlib/md5.h"
#include "qsmlib/platform/datetime.h"
#include "support/descarga_fixture.h"
#include "support/staging_db.h"
#include "support/testutil.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 8;

using Env = std::vector<std::pair<std::string, std::string>>;

// Starts the program without waiting for it; output goes nowhere.
pid_t Start(const std::vector<std::string>& args, const Env& env) {
  return testutil::StartProgram(VERUVAV_BINARY, args, env, 120);
}

// Exit code, or 128 + signal; with untraced, -1 when the run stopped itself.
int Wait(pid_t pid, bool untraced = false) { return testutil::WaitProgram(pid, untraced); }

std::string DayKey(TDateTime day) { return RemoveDateSeparators(DmyToYmd(DateToStr(day))); }

// Every file and folder under root, relative to it.
std::set<std::string> Tree(const std::string& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out.insert(fs::relative(e.path(), root).string());
  return out;
}

int CountLines(const std::string& file, const std::string& text) {
  int n = 0;
  for (const std::string& line : testutil::ReadLines(file))
    n += line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0;
  return n;
}

// One back-office database with the sample data, made once and copied for
// every run: a copy of a closed embedded database is a database of its own.
class SideBySide : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    templateDir_ = new testutil::TempDir;
    const std::string create = "'" + std::string(VERUVAV_SOURCE_DIR) +
                               "/scripts/createdb.sh' --sample '" + Template() + "' >/dev/null";
    if (std::system(create.c_str()) != 0) throw std::runtime_error("cannot create database");
  }
  static void TearDownTestSuite() {
    delete templateDir_;
    templateDir_ = nullptr;
  }
  static std::string Template() { return *templateDir_ / "template.fdb"; }

  // A database and an INI of run i's own, under the test's folder.
  Env OwnDatabase(int i) {
    const std::string db = tmp / ("db" + std::to_string(i) + ".fdb");
    const std::string ini = tmp / ("db" + std::to_string(i) + ".ini");
    fs::copy_file(Template(), db, fs::copy_options::overwrite_existing);
    testutil::WriteFileBytes(ini, "[VerUvav]\nDatabase=" + db +
                                      "\nUsuario=SYSDBA\nSenha=masterkey\nServ=\nSGBD=InterBase\n");
    return {{"VERUVAV_CONFIG", ini}};
  }
  std::string Database(int i) const { return tmp / ("db" + std::to_string(i) + ".fdb"); }

  testutil::TempDir tmp;

 private:
  static testutil::TempDir* templateDir_;
};
testutil::TempDir* SideBySide::templateDir_ = nullptr;

// Run i's package: the fixture tables, with i + 1 collections and i + 1
// customer movements, the collections numbered after the run, so that a
// table of another run's package shows in the counts and in the numbers.
std::vector<fixture::Table> TablesOfRun(int i) {
  std::vector<fixture::Table> tables = fixture::ReadFixtureTables();
  for (const char* name : {"TMVSCOBRANCAS", "TMVSMNVCL"}) {
    fixture::Table& t = fixture::Find(tables, name);
    while (t.rows.size() < size_t(i + 1)) t.CopyRow(0);
  }
  fixture::Table& collections = fixture::Find(tables, "TMVSCOBRANCAS");
  for (size_t k = 0; k < collections.rows.size(); ++k)
    collections.Cell(k, "NUTIT") = "T-" + std::to_string(i) + "-" + std::to_string(k);
  return tables;
}

// Staging table of each device table whose records become one row each.
const std::pair<const char*, const char*> kStagedTables[] = {
    {"TMVSCAB", "TMVSCAB"},           {"TMVSITE", "TMVSITE"},
    {"TMVSMNVCL", "TMVSMNVCL"},       {"TMVSDESCARGA", "TMVSDESCARGA"},
    {"TMVOCTT", "TMVSCTT"},           {"TMVSFINANC", "TMVSFINANC"},
    {"TMVSCOBRANCAS", "TMVSCOBRANCAS"}, {"TMVSPGTOCOB", "TMVSPGTOCOB"},
    {"TMVSCBMANIFRET", "TMVSCBMANIFRET"}, {"TMVSITMANIFRET", "TMVSITMANIFRET"},
};

// Where the packages and the retornos of the eight runs lie, under the
// test's folder; "%" stands for the run's number.
struct Layout {
  const char* name;
  const char* package;
  const char* output;
};

void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

std::string Place(const std::string& root, const std::string& pattern, int i) {
  std::string s = pattern;
  const size_t at = s.find('%');
  if (at != std::string::npos) s.replace(at, 1, std::to_string(i));
  return root + "/" + s;
}

class DescargasAtOnce : public SideBySide, public ::testing::WithParamInterface<Layout> {};

TEST_P(DescargasAtOnce, EachRunImportsItsOwnPackageAndLeavesItsOwnRetorno) {
  const Layout& layout = GetParam();
  const std::string root = tmp / "jobs";
  // The first runs of a new day: the log they share is rotated once.
  testutil::MakeDirs(root);
  testutil::WriteFileBytes(root + "/rotate.ini", "[Data]\r\nData=" + DayKey(Now() - 1) + "\r\n");
  testutil::WriteFileBytes(root + "/debug_veruvav.txt", "yesterday\r\n");

  std::vector<std::string> packages, outputs, hashes;
  std::vector<Env> envs;
  for (int i = 0; i < kRuns; ++i) {
    packages.push_back(Place(root, layout.package, i));
    outputs.push_back(Place(root, layout.output, i));
    testutil::MakeDirs(fs::path(packages[i]).parent_path().string());
    testutil::MakeDirs(fs::path(outputs[i]).parent_path().string());
    fixture::BuildDescargaPackage(TablesOfRun(i), packages[i]);
    hashes.push_back(MD5OfFile(packages[i]));
    envs.push_back(OwnDatabase(i));
  }
  std::vector<pid_t> pids;
  for (int i = 0; i < kRuns; ++i)
    pids.push_back(Start({"-I", packages[i], "-O", outputs[i], "-U", "JOB" + std::to_string(i),
                          "-S", "QSMS", "-A", "DF"},
                         envs[i]));
  for (int i = 0; i < kRuns; ++i) EXPECT_EQ(Wait(pids[i]), 0) << "run " << i;

  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    std::vector<fixture::Table> tables = TablesOfRun(i);
    for (const auto& [device, staging] : kStagedTables)
      EXPECT_EQ(stagingdb::Count(Database(i), staging), long(fixture::Find(tables, device).rows.size()))
          << staging;
    for (const auto& row : stagingdb::Query(Database(i), "SELECT NUTIT FROM TMVSCOBRANCAS"))
      EXPECT_EQ(row[0].rfind("T-" + std::to_string(i) + "-", 0), 0u) << row[0];
    EXPECT_EQ(stagingdb::Query(Database(i), "SELECT HASH FROM TMVSHASH"),
              stagingdb::Rows{{hashes[i]}});
    const auto retorno = fixture::ReadPackage(outputs[i]);
    const fixture::FexContents* status = fixture::FindTable(retorno, "TMVSSTSRETORNO");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->Get(0, "IDSTS"), "1");
    EXPECT_EQ(status->Get(0, "NUHASH"), hashes[i]);
    EXPECT_NE(fixture::FindTable(retorno, "TMVSCBPEDRETORNO"), nullptr);
    fs::remove_all(fs::path(outputs[i]).parent_path() / ".unpack");
  }

  // Nothing of the runs' work is left: the packages (DF keeps them), the
  // retornos, the databases, the log and its rotation files.
  std::set<std::string> expected = {"debug_veruvav.txt", "debug_veruvav.001", "rotate.ini",
                                    "rotate.lock"};
  for (int i = 0; i < kRuns; ++i) {
    for (const std::string& file : {packages[i], outputs[i]}) {
      fs::path rel = fs::relative(file, root);
      for (fs::path p = rel; !p.empty(); p = p.parent_path()) expected.insert(p.string());
    }
  }
  EXPECT_EQ(Tree(root), expected);

  const std::string log = root + "/debug_veruvav.txt";
  EXPECT_EQ(CountLines(root + "/debug_veruvav.001", "< < < ROTACIONADO > > >"), 1);
  EXPECT_EQ(CountLines(log, "< < < ROTACIONADO > > >"), 0);
  EXPECT_EQ(testutil::ReadLines(root + "/debug_veruvav.001").at(0), "yesterday");
  EXPECT_EQ(CountLines(log, "Inicia o processamento do arquivo."), kRuns);
  EXPECT_EQ(CountLines(log, "Terminou a importação e geração dos arquivos com sucesso."_cp), kRuns);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, DescargasAtOnce,
    ::testing::Values(Layout{"PackagesInOneFolder", "inbox/pkg%.zfx", "out%/retorno.zfx"},
                      Layout{"RetornosInOneFolder", "in%/descarga.zfx", "outbox/ret%.zfx"},
                      Layout{"EverythingInOneFolder", "box/pkg%.zfx", "box/ret%.zfx"},
                      Layout{"RetornosAllCalledRetorno", "in%/descarga.zfx", "out%/retorno.zfx"}),
    [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

TEST_F(SideBySide, FirstRunsOfADayRotateTheSharedLogOnceAndKeepEveryGeneration) {
  const std::string root = tmp.path();
  const std::string base = root + "/debug_veruvav";
  for (int g = 1; g <= 5; ++g)
    testutil::WriteFileBytes(base + ".00" + std::to_string(g), "generation " + std::to_string(g) + "\r\n");
  testutil::WriteFileBytes(base + ".txt", "generation 0\r\n");
  const std::string today = DayKey(Now());
  // Each round is a new first day: the runs race for the one rotation.
  const int rounds = 4;
  for (int round = 1; round <= rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    testutil::WriteFileBytes(root + "/rotate.ini", "[Data]\r\nData=" + DayKey(Now() - 1) + "\r\n");
    std::vector<pid_t> pids;
    for (int i = 0; i < kRuns; ++i)
      pids.push_back(Start({"-I", "x", "-O", root + "/out/r.zfx", "-S", "d", "-A", "ZZ"}, {}));
    for (pid_t pid : pids) EXPECT_EQ(Wait(pid), 0);

    EXPECT_EQ(testutil::ReadFileBytes(root + "/rotate.ini"), "[Data]\r\nData=" + today + "\r\n");
    // Generation g of before the rounds is now g + round; none is lost and
    // none is made twice.
    for (int g = 0; g <= 5; ++g) {
      const std::string name = base + ".00" + std::to_string(g + round);
      ASSERT_TRUE(testutil::FileIsThere(name)) << name;
      EXPECT_EQ(testutil::ReadLines(name).at(0), "generation " + std::to_string(g)) << name;
    }
    EXPECT_FALSE(testutil::FileIsThere(base + ".00" + std::to_string(5 + round + 1)));
    EXPECT_EQ(CountLines(base + ".001", "< < < ROTACIONADO > > >"), 1);
    EXPECT_EQ(CountLines(base + ".txt", "< < < ROTACIONADO > > >"), 0);
    // Every run of the round wrote its banner and its line into today's log.
    EXPECT_EQ(CountLines(base + ".txt", "Inicia o processamento do arquivo."), kRuns);
    EXPECT_EQ(CountLines(base + ".txt", "Ação cadastrada no QSMS é inválida."_cp), kRuns);
  }
}

// A file called like the working package under dir, other than output. The
// run removes its folders while this looks: what vanishes is passed over.
bool WorkingPackageShows(const std::string& dir, const std::string& output) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() == "retorno.zfx" && it->path().string() != output) return true;
  return false;
}

// A run stopped as it starts to pack its retorno, with -O named like the
// working package, then killed there or a moment later.
struct KillCase {
  const char* name;
  bool earlierRetorno;  // a whole retorno of an earlier run is already at -O
  bool letItGoOn;       // killed once its package appears, not at the stop
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class KilledWhilePacking : public SideBySide, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KilledWhilePacking, LeavesNothingOrAWholeRetornoAndItsFolderGoesWithTheNextRun) {
  const KillCase& c = GetParam();
  testutil::MakeDirs(tmp / "in");
  testutil::MakeDirs(tmp / "out");
  const std::string package = tmp / "in/descarga.zfx";
  const std::string output = tmp / "out/retorno.zfx";
  fixture::BuildDescargaPackage(fixture::ReadFixtureTables(), package);
  const Env env = OwnDatabase(0);
  std::string earlier;
  if (c.earlierRetorno) {
    ASSERT_EQ(testutil::RunProgram(VERUVAV_BINARY,
                                   {"-I", tmp / "in/none.zfx", "-O", output, "-S", "d", "-A", "DF"},
                                   {}, env)
                  .exitCode,
              10);
    earlier = testutil::ReadFileBytes(output);
    ASSERT_FALSE(earlier.empty());
  }
  const std::vector<std::string> args = {"-I", package, "-O", output, "-S", "d", "-A", "DF"};
  Env stopping = env;
  stopping.push_back({"VERUVAV_STOP_AT", "packing"});
  const pid_t pid = Start(args, stopping);
  ASSERT_EQ(Wait(pid, true), -1) << "the run did not reach the packing";

  // At the stop, the tables wait in the run's own folder beside -O.
  bool tablesInOwnFolder = false;
  for (const std::string& entry : Tree(tmp / "out"))
    tablesInOwnFolder |= entry.find(".veruvav-run-") == 0 && entry.find("TMVSSTSRETORNO.FEX") != std::string::npos;
  EXPECT_TRUE(tablesInOwnFolder);

  if (c.letItGoOn) {
    ::kill(pid, SIGCONT);
    // Killed as soon as a working package shows anywhere beside -O.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (bool seen = false; !seen && std::chrono::steady_clock::now() < until;) {
      seen = WorkingPackageShows(tmp / "out", output) || testutil::ReadFileBytes(output) != earlier;
    }
  }
  ::kill(pid, SIGKILL);
  const int ended = Wait(pid);
  // Let go on, the run may have ended by itself before the kill reached it.
  EXPECT_TRUE(ended == 128 + SIGKILL || (c.letItGoOn && ended == 0)) << ended;

  const std::string left = testutil::ReadFileBytes(output);
  if (left != earlier) {
    // Only a whole retorno may have taken the name.
    const auto tables = fixture::ReadPackage(output);
    EXPECT_NE(fixture::FindTable(tables, "TMVSSTSRETORNO"), nullptr);
    fs::remove_all(tmp / "out/.unpack");
  }

  // The next run into the same folder removes what the killed one left and
  // leaves its own retorno (the package is known by now: exit 9).
  const testutil::RunResult again = testutil::RunProgram(VERUVAV_BINARY, args, {}, env);
  EXPECT_EQ(again.exitCode, 9) << again.output;
  EXPECT_EQ(Tree(tmp / "out"), std::set<std::string>{"retorno.zfx"});
  EXPECT_EQ(Tree(tmp / "in"), std::set<std::string>{"descarga.zfx"});
  const auto tables = fixture::ReadPackage(output);
  const fixture::FexContents* status = fixture::FindTable(tables, "TMVSSTSRETORNO");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->Get(0, "NUHASH"), MD5OfFile(package));
}

INSTANTIATE_TEST_SUITE_P(
    Kills, KilledWhilePacking,
    ::testing::Values(KillCase{"AtTheStop", false, false},
                      KillCase{"AtTheStopOverAnEarlierRetorno", true, false},
                      KillCase{"OnceItsPackageShows", false, true},
                      KillCase{"OnceItsPackageShowsOverAnEarlierRetorno", true, true}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

}  // namespace
