// The server road: the real program through a database server that the
// benchmark starts (127.0.0.1, a free port, a root of its own), over the same
// generated packages of one team, 1, 2, 4 and 8 runs at a time, with and
// without overlapping customers (the same changed customer codes in every
// package, as on a shared route). Prints descargas/s, records/s, failed
// descargas and conflict retries per setting, and for one run at a time the
// row-at-a-time floor: the same rows through the same server, one prepared
// INSERT per table executed once per row with bound values.
//
// Both engines are measured, each against its own floor: a Firebird server
// (the program's InterBase kind), and a PostgreSQL server (the program
// through its ODBC driver, the floor through the native client).
//
//   server_bench [--engine firebird|postgresql|both] [--packages N] [--records R] [--keep]
//   (default: both engines, 32 packages of 2000 records; --packages 8 runs in a few minutes)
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

#include "qsmlib/cp1252.h"
#include "support/fbserver.h"
#include "support/floor.h"
#include "support/pgserver.h"

namespace fs = std::filesystem;

namespace {

using namespace bench;

// The keys of package k: the prefix of its order keys (which tells its
// content, so its hash, from the others') and of its customers' codes (the
// same for every package when customers overlap, as on a shared route).
// Orders go to the even customers among the first 2 * span, all of them
// staged by the same package.
Keys PackageKeys(int k, bool overlap, int records) {
  Keys keys;
  keys.orderPrefix = "P" + std::to_string(k) + "_";
  keys.customerPrefix = overlap ? "B" : "B" + std::to_string(k) + "_";
  keys.customerSpan = std::max(1, records / kRecordsPerUnit / 2);
  keys.collectionPrefix = keys.orderPrefix + "T";
  return keys;
}

// -------------------------------------------------------------- databases

// One engine: its server, fresh reference databases on it, the program's
// configuration for them, and the native client's session for the floor.
class Engine : public Database {
 public:
  virtual std::string Where() const = 0;
  // A fresh reference database without sample data; the orders procedure is
  // switched off, as in the import benchmark. Returns the name the program's
  // configuration gives it.
  virtual std::string CreateDatabase() = 0;
};

class FirebirdEngine final : public Engine {
 public:
  const char* Name() const override { return "Firebird"; }
  std::string Where() const override { return server_.Serv(); }
  std::string CreateDatabase() override {
    const std::string path = server_.CreateDatabase("bench" + std::to_string(++count_) + ".fdb", false);
    SwitchOffOrders(path);
    return path;
  }
  void Drop(const std::string& path) override { fs::remove(path); }
  std::string IniBody(const std::string& path) const override {
    return "[VerUvav]\nDatabase=" + path + "\nUsuario=SYSDBA\nSenha=masterkey\nServ=" + server_.Serv() +
           "\nSGBD=InterBase\n";
  }
  std::unique_ptr<soci::session> Session(const std::string& path) const override {
    return std::make_unique<soci::session>(
        "firebird", "service=" + server_.Remote(path) + " user=SYSDBA password=masterkey charset=WIN1252");
  }

 private:
  fbserver::Server server_;
  int count_ = 0;
};

class PostgreSqlEngine final : public Engine {
 public:
  explicit PostgreSqlEngine(pgtest::PgServer& server) : server_(server) {}
  const char* Name() const override { return "PostgreSQL"; }
  std::string Where() const override {
    return std::string(pgtest::PgServer::kHost) + ":" + std::to_string(server_.port());
  }
  std::string CreateDatabase() override {
    const std::string name = server_.CreateDatabase(false);
    SwitchOffOrders(name);
    return name;
  }
  void Drop(const std::string& database) override {
    soci::session sql("postgresql", server_.SociConnect("postgres"));
    sql << "DROP DATABASE IF EXISTS " + database;
  }
  std::string IniBody(const std::string& database) const override {
    return "[VerUvav]\nDatabase=" + database + "\nUsuario=" + pgtest::PgServer::kUser +
           "\nSenha=" + pgtest::PgServer::kPassword + "\nServ=" + Where() + "\nSGBD=PostgreSQL\n";
  }
  std::vector<std::pair<std::string, std::string>> ChildEnv() const override { return server_.Env(); }
  std::unique_ptr<soci::session> Session(const std::string& database) const override {
    return std::make_unique<soci::session>("postgresql", server_.SociConnect(database));
  }

 private:
  pgtest::PgServer& server_;
};

// ---------------------------------------------------------- server runs

bool keepRuns = false;

struct Job {
  std::string dir, package;
};

std::vector<Job> BuildPackages(const std::map<std::string, Layout>& layouts, const fs::path& base, int count,
                               int records, bool overlap) {
  std::vector<Job> jobs;
  for (int k = 0; k < count; ++k) {
    Job job;
    job.dir = (base / ((overlap ? "shared" : "own") + std::to_string(k))).string();
    fs::create_directories(job.dir + "/in");
    job.package = job.dir + "/in/descarga.zfx";
    BuildDescarga(layouts, records, job.package, PackageKeys(k, overlap, records));
    jobs.push_back(job);
  }
  return jobs;
}

pid_t Start(const Job& job, const std::string& ini, const std::vector<std::pair<std::string, std::string>>& env,
            int n) {
  fs::remove_all(job.dir + "/out");
  fs::remove(job.dir + "/debug_veruvav.txt");
  fs::create_directories(job.dir + "/out");
  const std::string out = job.dir + "/out/retorno_bench.zfx";
  const std::string ident = "BENCH" + std::to_string(n);
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    setenv("VERUVAV_CONFIG", ini.c_str(), 1);
    execl(VERUVAV_BINARY, VERUVAV_BINARY, "-I", job.package.c_str(), "-O", out.c_str(), "-U", ident.c_str(), "-S",
          "bench", "-A", "DF", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// The descarga redos that a run's log shows, the statements it ran again
// after an update conflict, and whether it exported.
int RetriesOf(const Job& job, bool& exported, int& repeated) {
  std::ifstream in(job.dir + "/debug_veruvav.txt", std::ios::binary);
  const std::string redo = Utf8ToCp1252("Conflito com outra transação, a descarga será refeita");
  const std::string again = Utf8ToCp1252("Conflito com outra transação, o comando será repetido");
  std::string line;
  int n = 0;
  exported = false;
  while (std::getline(in, line)) {
    if (line.find(redo) != std::string::npos) ++n;
    if (line.find(again) != std::string::npos) ++repeated;
    if (line.find("Gerando arquivo de retorno com status SUCESSO") != std::string::npos) exported = true;
  }
  return n;
}

struct Batch {
  double seconds = 0;
  int failures = 0, retries = 0, repeated = 0;
};

// Every package once into a fresh database, at most `atOnce` runs at a time.
Batch RunBatch(Engine& engine, const std::vector<Job>& jobs, int atOnce) {
  const std::string database = engine.CreateDatabase();
  const fs::path ini = fs::path(jobs.front().dir).parent_path() / "veruvav.ini";
  {
    std::ofstream out(ini);
    out << engine.IniBody(database);
  }
  const std::vector<std::pair<std::string, std::string>> env = engine.ChildEnv();
  Batch b;
  std::map<pid_t, std::size_t> running;
  std::size_t next = 0;
  const auto start = std::chrono::steady_clock::now();
  while (next < jobs.size() || !running.empty()) {
    while (next < jobs.size() && static_cast<int>(running.size()) < atOnce) {
      running[Start(jobs[next], ini.string(), env, static_cast<int>(next))] = next;
      ++next;
    }
    int status = 0;
    const pid_t pid = wait(&status);
    if (pid < 0) break;
    auto it = running.find(pid);
    if (it == running.end()) continue;
    bool exported = false;
    b.retries += RetriesOf(jobs[it->second], exported, b.repeated);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !exported) {
      ++b.failures;
      std::fprintf(stderr, "  %s: %s ended with %d%s\n", engine.Name(), jobs[it->second].dir.c_str(),
                   WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                   exported ? "" : ", not exported");
    }
    running.erase(it);
  }
  b.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!keepRuns) engine.Drop(database);
  return b;
}

// The floor, then every package at 1, 2, 4 and 8 at a time, without and with
// overlapping customers, on one engine.
void Measure(Engine& engine, const std::map<std::string, Layout>& layouts, const std::vector<Job>& own,
             const std::vector<Job>& shared, int packages, int records, int perPackage) {
  const char* name = engine.Name();
  std::printf("%-10s server %s, %d packages of %d records\n", name, engine.Where().c_str(), packages, perPackage);
  std::fflush(stdout);

  // The floor, with the first package's rows: the fastest of three.
  const Keys floorKeys = PackageKeys(0, true, records);
  double floorSeconds = 1e30;
  for (int round = 0; round < 3; ++round) {
    const std::string database = engine.CreateDatabase();
    floorSeconds = std::min(floorSeconds, RunFloor(engine, database, layouts, records, floorKeys));
    if (!keepRuns) engine.Drop(database);
  }
  const double floorRate = perPackage / floorSeconds;
  std::printf("%-10s floor (one prepared INSERT per table, once per row, bound values): %.2f s, %.0f records/s\n",
              name, floorSeconds, floorRate);
  std::fflush(stdout);

  for (bool overlap : {false, true}) {
    const std::vector<Job>& jobs = overlap ? shared : own;
    double oneRate = 0;
    for (int atOnce : {1, 2, 4, 8}) {
      const Batch b = RunBatch(engine, jobs, atOnce);
      const double rate = perPackage * (packages - b.failures) / b.seconds;
      if (atOnce == 1) oneRate = rate;
      std::printf("%-10s overlapping customers=%s  at once=%d: %.2f s  %.2f descargas/s  %.0f records/s  "
                  "failures=%d  retries=%d (%.2f per descarga)  statements repeated=%d",
                  name, overlap ? "yes" : "no ", atOnce, b.seconds, (packages - b.failures) / b.seconds, rate,
                  b.failures, b.retries, static_cast<double>(b.retries) / packages, b.repeated);
      if (atOnce == 1) std::printf("  vs floor=%.2fx (target >= 2.00x)", rate / floorRate);
      else std::printf("  vs one at a time=%.2fx", oneRate > 0 ? rate / oneRate : 0.0);
      std::printf("\n");
      std::fflush(stdout);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int packages = 32, records = 2000;
  std::string only = "both";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--packages" && i + 1 < argc) packages = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--records" && i + 1 < argc) records = std::max(kRecordsPerUnit, std::atoi(argv[++i]));
    else if (arg == "--engine" && i + 1 < argc) only = argv[++i];
    else if (arg == "--keep") keepRuns = true;
    else {
      std::fprintf(stderr,
                   "usage: server_bench [--engine firebird|postgresql|both] [--packages N] [--records R] [--keep]\n");
      return 2;
    }
  }
  if (only != "both" && only != "firebird" && only != "postgresql") {
    std::fprintf(stderr, "--engine takes firebird, postgresql or both\n");
    return 2;
  }
  // What a package holds: the generated tables' records.
  int perPackage = 0;
  for (const Generated& g : Mix(records)) perPackage += g.count;

  const std::map<std::string, Layout> layouts = ReadLayouts();
  const fs::path base = fs::temp_directory_path() / ("veruvav-server-bench-" + std::to_string(getpid()));
  fs::remove_all(base);
  // The same packages for every engine.
  const std::vector<Job> own = BuildPackages(layouts, base, packages, records, false);
  const std::vector<Job> shared = BuildPackages(layouts, base, packages, records, true);

  if (only != "postgresql") {
    FirebirdEngine firebird;
    Measure(firebird, layouts, own, shared, packages, records, perPackage);
  }
  if (only != "firebird") {
    std::string whyNot;
    if (pgtest::PgServer* server = pgtest::PgServer::Shared(&whyNot)) {
      PostgreSqlEngine postgresql(*server);
      Measure(postgresql, layouts, own, shared, packages, records, perPackage);
    } else {
      std::printf("PostgreSQL: not measured (%s)\n", whyNot.c_str());
    }
  }
  if (keepRuns) std::printf("run directory: %s\n", base.c_str());
  else fs::remove_all(base);
  return 0;
}
