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
#include "qsmlib/fex.h"
#include "qsmlib/package.h"
#include "qsmlib/platform/datetime.h"
#include "support/fbserver.h"
#include "support/pgserver.h"

namespace fs = std::filesystem;

namespace {

const std::string kSourceDir = VERUVAV_SOURCE_DIR;
const std::string kTeam = "101";
const std::string kIdent = "BENCH";

// ---------------------------------------------------------------- layouts

struct Field {
  std::string name;
  char type;
  int size, precision;
};
struct Layout {
  std::string fileId, table;
  std::vector<Field> fields;
  std::vector<std::string> sample;  // first fixture row: the values the generator varies
  int Index(const std::string& name) const {
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i].name == name) return static_cast<int>(i);
    throw std::runtime_error("no field " + name + " in " + table);
  }
};

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == sep) out.emplace_back();
    else if (c != '\r') out.back() += c;
  }
  return out;
}

std::map<std::string, Layout> ReadLayouts() {
  std::map<std::string, Layout> layouts;
  for (const auto& entry : fs::directory_iterator(kSourceDir + "/tests/fixtures/descarga")) {
    if (entry.path().extension() != ".csv") continue;
    Layout l;
    std::string stem = entry.path().stem().string();
    l.fileId = stem.substr(0, stem.find('-'));
    l.table = stem.substr(stem.find('-') + 1);
    std::ifstream in(entry.path());
    std::string header, row;
    std::getline(in, header);
    std::getline(in, row);
    for (const std::string& field : Split(header, ',')) {
      std::vector<std::string> p = Split(field, ':');
      l.fields.push_back({p[0], p[1][0], std::stoi(p[2]), p.size() > 3 ? std::stoi(p[3]) : 0});
    }
    for (std::string& cell : Split(row, ',')) l.sample.push_back(Utf8ToCp1252(cell));
    layouts[l.table] = l;
  }
  return layouts;
}

// ------------------------------------------------------------ generation

// One unit of the descarga: an order with four items and one payment, one
// customer (new or changed, alternately) and one collection: 8 records.
constexpr int kRecordsPerUnit = 8;

struct Generated {
  std::string table;
  int count;
};

// The cells of record i of a table: the fixture's sample with its keys varied.
// Set per package: the prefix of its order keys (which tells its content, so
// its hash, from the others') and of its customers' codes (the same for every
// package when customers overlap, as on a shared route).
std::string orderPrefix = "P";
std::string customerPrefix = "B";
// Orders go to the even customers among the first 2 * span, all of them staged
// by the same package.
int customerSpan = 500;

std::vector<std::string> RecordCells(const Layout& l, int i) {
  std::vector<std::string> c = l.sample;
  auto set = [&](const char* f, const std::string& v) { c[l.Index(f)] = v; };
  if (l.table == "TMVSCAB") {
    // Customers changed on the device keep their codes (even records of
    // TMVOCLI), so every order's customer is staged by the same descarga.
    set("CDPED", orderPrefix + std::to_string(i));
    set("CDCL", customerPrefix + std::to_string(2 * (i % customerSpan)));
  } else if (l.table == "TMVSITE") {
    set("CDPED", orderPrefix + std::to_string(i / 4));
    set("CDPROD", i % 2 ? "PR01" : "PR02");
  } else if (l.table == "TMVSFINANC") {
    set("CDPED", orderPrefix + std::to_string(i));
  } else if (l.table == "TMVOCLI") {
    set("CDCL", customerPrefix + std::to_string(i));
    set("IDIAE", i % 2 ? "I" : "A");
  } else if (l.table == "TMVSDESCARGA") {
    set("DTULRT", "2000-01-01 00:00:00");  // every exported order is listed
  } else if (l.table == "TMVSCOBRANCAS") {
    set("NUTIT", orderPrefix + "T" + std::to_string(i));
  }
  return c;
}

TDateTime ParseDate(const std::string& s) {
  int y, mo, d, h = 0, mi = 0, se = 0;
  std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &se);
  return EncodeDateTime(y, mo, d, h, mi, se);
}

int FexTypeOf(char letter) {
  return letter == 'I' ? fxInteger : letter == 'F' ? fxFloat : letter == 'T' ? fxTime : fxChar;
}

void WriteTable(const Layout& l, int count, const std::string& file) {
  TFEX t;
  if (!FexCreate(t, file, l.table, l.fileId)) throw std::runtime_error("cannot create " + file);
  for (const Field& f : l.fields) FexAddField(t, f.name, FexTypeOf(f.type), f.size, f.precision, 0);
  for (int i = 0; i < count; ++i) {
    std::vector<std::string> cells = RecordCells(l, i);
    int32_t n = FexAppend(t);
    for (size_t k = 0; k < l.fields.size(); ++k) {
      const Field& f = l.fields[k];
      if (f.type == 'I') FexSetInteger(t, f.name, std::stoi(cells[k]));
      else if (f.type == 'F') FexSetFloat(t, f.name, std::stold(cells[k]));
      else if (f.type == 'T') FexSetDate(t, f.name, ParseDate(cells[k]));
      else FexSetString(t, f.name, cells[k]);
    }
    FexPost(t, n);
  }
  FexClose(t);
}

std::vector<Generated> Mix(int records) {
  int units = records / kRecordsPerUnit;
  return {{"TMVSEQP", 1},      {"TMVSDESCARGA", 1},    {"TMVSCAB", units},
          {"TMVSITE", 4 * units}, {"TMVSFINANC", units}, {"TMVOCLI", units},
          {"TMVSCOBRANCAS", units}};
}

void BuildDescarga(const std::map<std::string, Layout>& layouts, int records,
                   const std::string& package) {
  fs::path scratch = fs::path(package).parent_path() / "pack";
  fs::create_directories(scratch);
  for (const Generated& g : Mix(records))
    WriteTable(layouts.at(g.table), g.count, (scratch / (g.table + ".FEX")).string());
  BuildPackage(scratch.string() + "/*.FEX", "descarga", true, false);
  fs::rename(scratch / "descarga.zfx", package);
  fs::remove_all(scratch);
}

// -------------------------------------------------------------- databases

// One engine: its server, fresh reference databases on it, the program's
// configuration for them, and the native client's session for the floor.
class Engine {
 public:
  virtual ~Engine() = default;
  virtual const char* Name() const = 0;
  virtual std::string Where() const = 0;
  // A fresh reference database without sample data; the orders procedure is
  // switched off, as in the import benchmark. Returns the name the program's
  // configuration gives it.
  virtual std::string CreateDatabase() = 0;
  virtual void Drop(const std::string& database) = 0;
  virtual std::string IniBody(const std::string& database) const = 0;
  virtual std::vector<std::pair<std::string, std::string>> ChildEnv() const { return {}; }
  virtual std::unique_ptr<soci::session> Session(const std::string& database) const = 0;

 protected:
  void SwitchOffOrders(const std::string& database) const {
    auto sql = Session(database);
    soci::transaction tr(*sql);
    *sql << "UPDATE TMVSPARAMGL SET IDPROC = '0'";
    tr.commit();
  }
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

// The floor: every staging row of the same descarga, one prepared INSERT per
// table, all values bound, one transaction.
struct FloorColumn {
  std::string column;
  std::string source;  // a field name, or @code @order @now @ident @team, or '=' text
};
struct FloorTable {
  std::string layout, table;
  std::vector<FloorColumn> columns;
};

std::vector<FloorColumn> Columns(const std::string& columnList) {
  std::vector<FloorColumn> out;
  for (const std::string& item : Split(columnList, ' ')) {
    if (item.empty()) continue;
    size_t eq = item.find('=');
    if (eq == std::string::npos) out.push_back({item, item});
    else out.push_back({item.substr(0, eq), item.substr(eq + 1)});
  }
  return out;
}

std::vector<FloorTable> FloorTables() {
  const std::string book = " DTPROC=@now NUPROC=@ident IDEXP==0";
  return {
      {"TMVSCAB", "TMVSCAB",
       Columns("CDCL CDCNPG CDEQP CDMW CDPED=@code CDTPVD DSOBS DTCRIA DTALT DTFECH DTENT IDSTS "
               "NUPECL" + book + " VLPED IDMDNG IDTPPD IDCAN NUNOTA NUSERI VLICMS VLST VLPDIM "
               "DTFAT IDEMI QTREIM DTEMIS VLBSIC VLBSST")},
      {"TMVSITE", "TMVSITE",
       Columns("CDPED=@order CDPROD CDGRAD QTDVND VLTAB VLVEND PCDSAC CDTRIB VLICMS PCBSIC PCALIC "
               "VLST PCBSST PCALST VLITIM DSCFOP VLPROD VLBSIC VLBSST")},
      {"TMVSFINANC", "TMVSFINANC",
       Columns("NUPGTO=@code CDPED=@order IDFORM NUPARC IDTPBO IDTPCH NUCART NUBCBL NUNOSS NUCHEQ "
               "NUBCCH DSAGCH NUCTCH DTVENC VLPG" + book + " DSMSEX== IDSTS==1 DTPGTO DSNMTR "
               "DSCPF")},
      {"TMVOCLI", "TMVSCLIALT",
       Columns("CDCL=@code CDCID CDATIV CDCNPG CDEQP=@team CDTPVD DSRAZ DSFAN DSCGCP DSIERG VLCRED "
               "IDPFPJ IDBLQ IDTITV NUDSIN DSOBS DSENDP DSBAIP DSCEPP DSTLPR DSFAXP DSENDC DSBAIC "
               "CDCIDC DSCEPC IDIAE DSEDEN CDCIDE DSBAEN NUCPEN" + book)},
      {"TMVSCOBRANCAS", "TMVSCOBRANCAS",
       Columns("NUTIT CDEQP CDCL DSTPTI DTBAIX QTDICR PCTXJR VLJR VLTPG" + book + " DSMSEX==")},
  };
}

std::string Trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

double RunFloor(const Engine& engine, const std::string& database, const std::map<std::string, Layout>& layouts,
                int records) {
  auto start = std::chrono::steady_clock::now();
  std::unique_ptr<soci::session> session = engine.Session(database);
  soci::session& sql = *session;
  soci::transaction tr(sql);
  std::map<std::string, int> counts;
  for (const Generated& g : Mix(records)) counts[g.table] = g.count;
  int code = 1000000;
  const std::string now = "2026-12-11 12:00:00";
  for (const FloorTable& ft : FloorTables()) {
    const Layout& l = layouts.at(ft.layout);
    std::vector<std::string> values(ft.columns.size());
    std::vector<soci::indicator> nulls(ft.columns.size(), soci::i_ok);
    std::string names, params;
    for (size_t k = 0; k < ft.columns.size(); ++k) {
      names += (k ? "," : "") + ft.columns[k].column;
      params += (k ? ",:p" : ":p") + std::to_string(k + 1);
    }
    soci::statement st(sql);
    for (size_t k = 0; k < values.size(); ++k) st.exchange(soci::use(values[k]));
    st.alloc();
    st.prepare("INSERT INTO " + ft.table + " (" + names + ") VALUES (" + params + ")");
    st.define_and_bind();
    for (int i = 0; i < counts[ft.layout]; ++i) {
      std::vector<std::string> cells = RecordCells(l, i);
      for (size_t k = 0; k < ft.columns.size(); ++k) {
        const std::string& src = ft.columns[k].source;
        if (src == "@code") values[k] = std::to_string(++code);
        else if (src == "@order") values[k] = Trimmed(cells[l.Index("CDPED")]);
        else if (src == "@now") values[k] = now;
        else if (src == "@ident") values[k] = kIdent;
        else if (src == "@team") values[k] = kTeam;
        else if (src[0] == '=') values[k] = src.substr(1).empty() ? " " : src.substr(1);
        else values[k] = Trimmed(cells[l.Index(src)]);
      }
      st.execute(true);
    }
  }
  tr.commit();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ---------------------------------------------------------- server runs

bool keepRuns = false;

struct Job {
  std::string dir, package;
};

std::vector<Job> BuildPackages(const std::map<std::string, Layout>& layouts, const fs::path& base, int count,
                               int records, bool overlap) {
  std::vector<Job> jobs;
  customerSpan = std::max(1, records / kRecordsPerUnit / 2);
  for (int k = 0; k < count; ++k) {
    orderPrefix = "P" + std::to_string(k) + "_";
    customerPrefix = overlap ? "B" : "B" + std::to_string(k) + "_";
    Job job;
    job.dir = (base / ((overlap ? "shared" : "own") + std::to_string(k))).string();
    fs::create_directories(job.dir + "/in");
    job.package = job.dir + "/in/descarga.zfx";
    BuildDescarga(layouts, records, job.package);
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
  double floorSeconds = 1e30;
  for (int round = 0; round < 3; ++round) {
    orderPrefix = "P0_";
    customerPrefix = "B";
    const std::string database = engine.CreateDatabase();
    floorSeconds = std::min(floorSeconds, RunFloor(engine, database, layouts, records));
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
