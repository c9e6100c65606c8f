// Import speed and memory: a generated descarga goes through the real program
// (split, import, export procedure, retorno) into a fresh embedded database,
// and the same staging rows go into a second fresh database through one
// prepared statement per table with bound values, the floor that the engine
// allows. Prints records per second for both, their ratio, and the program's
// peak memory for two package sizes. The same is measured on PostgreSQL (the
// program through its ODBC driver, the floor through the native client) on a
// server the benchmark starts on 127.0.0.1, each engine against its own floor.
//
//   import_bench [--keep] [--rounds N] [--engine firebird|postgresql] [records ...]
//   (default: 3 rounds, both engines, 50000 100000)
//   --keep leaves each size's directory (package, databases, log) in place.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <soci/soci.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/floor.h"
#include "support/pgserver.h"

namespace fs = std::filesystem;

namespace {

using namespace bench;

// -------------------------------------------------------------- databases

// One engine: a fresh reference database, the program's configuration for it,
// and the native client's session for the floor.
class Engine : public Database {
 public:
  // `hint` is a file name for file-based engines; returns the database's name.
  virtual std::string Create(const std::string& hint) = 0;
};


class FirebirdEngine final : public Engine {
 public:
  const char* Name() const override { return "Firebird"; }
  std::string Create(const std::string& file) override {
    fs::remove(file);
    std::string cmd = "'" + kSourceDir + "/scripts/createdb.sh' '" + file + "' >/dev/null";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot create " + file);
    SwitchOffOrders(file);
    return file;
  }
  void Drop(const std::string& file) override { fs::remove(file); }
  std::string IniBody(const std::string& database) const override {
    return "[VerUvav]\nDatabase=" + database + "\nUsuario=SYSDBA\nSenha=masterkey\nServ=\nSGBD=InterBase\n";
  }
  std::unique_ptr<soci::session> Session(const std::string& database) const override {
    return std::make_unique<soci::session>(
        "firebird", "service=" + database + " user=SYSDBA password=masterkey charset=WIN1252");
  }
};

class PostgreSqlEngine final : public Engine {
 public:
  explicit PostgreSqlEngine(pgtest::PgServer& server) : server_(server) {}
  const char* Name() const override { return "PostgreSQL"; }
  std::string Create(const std::string&) override {
    const std::string name = server_.CreateDatabase(false);
    SwitchOffOrders(name);
    return name;
  }
  void Drop(const std::string& database) override {
    auto sql = std::make_unique<soci::session>("postgresql", server_.SociConnect("postgres"));
    *sql << "DROP DATABASE IF EXISTS " + database;
  }
  std::string IniBody(const std::string& database) const override {
    return "[VerUvav]\nDatabase=" + database + "\nUsuario=" + pgtest::PgServer::kUser +
           "\nSenha=" + pgtest::PgServer::kPassword + "\nServ=" + pgtest::PgServer::kHost + ":" +
           std::to_string(server_.port()) + "\nSGBD=PostgreSQL\n";
  }
  std::vector<std::pair<std::string, std::string>> ChildEnv() const override { return server_.Env(); }
  std::unique_ptr<soci::session> Session(const std::string& database) const override {
    return std::make_unique<soci::session>("postgresql", server_.SociConnect(database));
  }

 private:
  pgtest::PgServer& server_;
};

std::string WriteIni(const std::string& dir, const Engine& engine, const std::string& database) {
  std::string ini = dir + "/veruvav.ini";
  std::ofstream out(ini);
  out << engine.IniBody(database);
  return ini;
}

struct ChildRun {
  int exitCode;
  double seconds;
  long maxRssKb;
};

ChildRun RunVeruvav(const std::string& dir, const std::string& package, const std::string& ini,
                    const std::vector<std::pair<std::string, std::string>>& env) {
  fs::create_directories(dir + "/out");
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    setenv("VERUVAV_CONFIG", ini.c_str(), 1);
    std::string out = dir + "/out/retorno_bench.zfx";
    execl(VERUVAV_BINARY, VERUVAV_BINARY, "-I", package.c_str(), "-O", out.c_str(), "-U",
          kIdent.c_str(), "-S", "bench", "-A", "DF", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, seconds, usage.ru_maxrss};
}

struct Figures {
  int records;
  double programSeconds, floorSeconds;
  long maxRssKb;
};

bool keepRuns = false;

// Each side runs `rounds` times on fresh databases; the fastest run of each
// counts (the machine's other work only ever adds time), and the peak memory
// is the largest seen.
int rounds = 3;

Figures Measure(Engine& engine, const std::map<std::string, Layout>& layouts, int records) {
  fs::path dir = fs::temp_directory_path() / ("veruvav-bench-" + std::to_string(getpid()) + "-" +
                                              engine.Name() + "-" + std::to_string(records));
  fs::remove_all(dir);
  fs::create_directories(dir / "in");
  std::string package = (dir / "in" / "descarga.zfx").string();
  BuildDescarga(layouts, records, package);

  Figures f{records, 1e30, 1e30, 0};
  for (int round = 0; round < rounds; ++round) {
    fs::remove_all(dir / "out");
    const std::string programDb = engine.Create((dir / "program.fdb").string());
    const std::string floorDb = engine.Create((dir / "floor.fdb").string());

    ChildRun run =
        RunVeruvav(dir.string(), package, WriteIni(dir.string(), engine, programDb), engine.ChildEnv());
    if (run.exitCode != 0) {
      std::fprintf(stderr, "veruvav ended with exit code %d on %s; log in %s\n", run.exitCode, engine.Name(),
                   (dir / "debug_veruvav.txt").c_str());
      std::exit(1);
    }
    f.programSeconds = std::min(f.programSeconds, run.seconds);
    f.maxRssKb = std::max(f.maxRssKb, run.maxRssKb);
    f.floorSeconds = std::min(f.floorSeconds, RunFloor(engine, floorDb, layouts, records));
    engine.Drop(programDb);
    engine.Drop(floorDb);
  }
  if (keepRuns) std::printf("run directory: %s\n", dir.c_str());
  else fs::remove_all(dir);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--keep") keepRuns = true;
    else if (arg == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--engine" && i + 1 < argc) only = argv[++i];
    else sizes.push_back(std::atoi(arg.c_str()));
  }
  if (sizes.empty()) sizes = {50000, 100000};
  std::map<std::string, Layout> layouts = ReadLayouts();

  std::vector<std::unique_ptr<Engine>> engines;
  if (only.empty() || only == "firebird") engines.push_back(std::make_unique<FirebirdEngine>());
  if (only.empty() || only == "postgresql") {
    std::string whyNot;
    if (pgtest::PgServer* server = pgtest::PgServer::Shared(&whyNot))
      engines.push_back(std::make_unique<PostgreSqlEngine>(*server));
    else
      std::printf("PostgreSQL: not measured (%s)\n", whyNot.c_str());
  }

  for (const auto& engine : engines) {
    std::vector<Figures> all;
    for (int records : sizes) {
      Figures f = Measure(*engine, layouts, records);
      all.push_back(f);
      std::printf(
          "%-10s records=%d  veruvav: %.2f s, %.0f records/s  floor: %.2f s, %.0f records/s  "
          "ratio=%.2fx (target <= 2.00x)  peak memory=%.1f MB (target < 64 MB)\n",
          engine->Name(), f.records, f.programSeconds, f.records / f.programSeconds, f.floorSeconds,
          f.records / f.floorSeconds, f.programSeconds / f.floorSeconds, f.maxRssKb / 1024.0);
      std::fflush(stdout);
    }
    if (all.size() >= 2) {
      const Figures& a = all.front();
      const Figures& b = all.back();
      std::printf("%-10s memory growth from %d to %d records: %.2fx (flat when near 1.00x)\n", engine->Name(),
                  a.records, b.records, static_cast<double>(b.maxRssKb) / a.maxRssKb);
    }
  }
  return 0;
}
