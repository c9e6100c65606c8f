/*
 * Runs one PostgreSQL cluster per test process. Shared makes it on the first call and keeps either
 * the server or the reason it failed. Start finds the programs and the psqlODBC driver, makes a
 * temporary directory named after the test process id with an ODBC configuration, and runs initdb
 * and then postgres as children (as nobody under root). It waits for postmaster.pid to report
 * ready. Env gives clients the variables to reach the server, CreateDatabase builds numbered back
 * offices through the project's script, and Stop ends the server and deletes the directory.
 */
#include "support/pgserver.h"

#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include "support/testutil.h"

namespace pgtest {

namespace {

namespace fs = std::filesystem;

constexpr const char* kCreateScript = VERUVAV_SOURCE_DIR "/scripts/createdb-postgresql.sh";
constexpr const char* kDirPrefix = "veruvav-pg.";

std::string FirstMatch(const std::string& pattern) {
  glob_t g{};
  std::string found;
  // glob sorts its results by default, so this takes the last path in that order.
  if (::glob(pattern.c_str(), 0, nullptr, &g) == 0 && g.gl_pathc > 0) found = g.gl_pathv[g.gl_pathc - 1];
  ::globfree(&g);
  return found;
}

// The server's programs: VERUVAV_PG_BINDIR, else Debian's version 15, else
// the newest version installed.
std::string FindBinDir() {
  if (const char* dir = std::getenv("VERUVAV_PG_BINDIR")) return dir;
  if (fs::exists("/usr/lib/postgresql/15/bin/initdb")) return "/usr/lib/postgresql/15/bin";
  const std::string initdb = FirstMatch("/usr/lib/postgresql/*/bin/initdb");
  return initdb.empty() ? std::string() : fs::path(initdb).parent_path().string();
}

std::string FindOdbcDriver(const char* library) {
  // Directories are tried in this order; the first hit wins.
  for (const char* dir : {"/usr/lib/*/odbc/", "/usr/lib/odbc/", "/usr/lib64/"}) {
    const std::string found = FirstMatch(std::string(dir) + library);
    if (!found.empty()) return found;
  }
  return {};
}

struct User {
  bool change = false;  // the tests run as root: drop to uid/gid
  uid_t uid = 0;
  gid_t gid = 0;
};

// Runs in a forked child before exec: the unprivileged user, output to a
// file. Returns false when the child must give up.
bool BecomeUser(const User& user, const std::string& outputFile) {
  // The output file is opened while still privileged, before the user changes.
  const int fd = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return false;
  ::dup2(fd, STDOUT_FILENO);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
  const int devnull = ::open("/dev/null", O_RDONLY);
  if (devnull >= 0) {
    ::dup2(devnull, STDIN_FILENO);
    ::close(devnull);
  }
  if (user.change) {
    // Groups and gid are dropped before the uid, because after setuid to nobody the process can no
    // longer change them.
    if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) return false;
  }
  return true;
}

int FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  // Returns 0 when no port could be obtained.
  if (s < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

// EPERM means the process exists but belongs to another user, such as a server running as nobody,
// so it counts as alive.
bool ProcessAlive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// Directories of servers whose test process died without stopping them
// (killed by a signal): the server was told to stop then; its files go now.
void RemoveLeftovers(const fs::path& tmp) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(tmp, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kDirPrefix, 0) != 0) continue;
    // atol reads the digits after the prefix and stops at the next dot, so
    // "veruvav-pg.4321.Ab12cd" gives owner 4321.
    const pid_t owner = static_cast<pid_t>(std::atol(name.c_str() + std::strlen(kDirPrefix)));
    if (owner <= 0 || ProcessAlive(owner)) continue;
    const std::string lines = testutil::ReadFileBytes((entry.path() / "data/postmaster.pid").string());
    // The first line of postmaster.pid is the server's pid. A value of 0 or less lets the
    // directory be removed.
    const pid_t server = static_cast<pid_t>(std::atol(lines.c_str()));
    if (server > 0 && ProcessAlive(server)) continue;  // still shutting down: next time
    fs::remove_all(entry.path(), ec);
  }
}

// The status line of postmaster.pid (its 8th) says "ready" once the server
// takes connections.
bool ServerReady(const std::string& dataDir) {
  const std::string text = testutil::ReadFileBytes(dataDir + "/postmaster.pid");
  std::size_t at = 0;
  for (int line = 1; line < 8; ++line) {
    at = text.find('\n', at);
    if (at == std::string::npos) return false;
    ++at;
  }
  return text.compare(at, 5, "ready") == 0;
}

}  // namespace

PgServer* PgServer::Shared(std::string* whyNot) {
  // Function statics mean the start is tried once per process. Later calls get the same server, or
  // null with the same reason, and the server is stopped when statics are destroyed at exit.
  static std::unique_ptr<PgServer> server;
  static std::string failure;
  static bool tried = false;
  if (!tried) {
    tried = true;
    std::unique_ptr<PgServer> s(new PgServer());
    // On failure s is dropped, and its destructor calls Stop, which removes whatever Start already
    // made.
    if (s->Start(&failure)) server = std::move(s);
  }
  if (whyNot != nullptr) *whyNot = failure;
  return server.get();
}

PgServer::~PgServer() { Stop(); }

bool PgServer::Start(std::string* whyNot) {
  binDir_ = FindBinDir();
  if (binDir_.empty() || !fs::exists(binDir_ + "/initdb") || !fs::exists(binDir_ + "/postgres") ||
      !fs::exists(binDir_ + "/psql")) {
    *whyNot = "PostgreSQL server programs (initdb, postgres, psql) not installed";
    return false;
  }
  const std::string ansiDriver = FindOdbcDriver("psqlodbca.so");
  if (ansiDriver.empty()) {
    *whyNot = "psqlODBC driver (psqlodbca.so) not installed";
    return false;
  }

  User user;
  // initdb and postgres refuse to run as root, so under root they run as nobody.
  if (::geteuid() == 0) {
    const passwd* pw = ::getpwnam("nobody");
    if (pw == nullptr) {
      *whyNot = "running as root and there is no user 'nobody' to run the server as";
      return false;
    }
    user = {true, pw->pw_uid, pw->pw_gid};
  }

  const fs::path tmp = fs::temp_directory_path();
  // Runs before this process makes its own directory, so leftovers from killed runs do not pile
  // up.
  RemoveLeftovers(tmp);
  // RemoveLeftovers reads the process id in this name to tell whether the owner still lives;
  // mkdtemp fills in the XXXXXX.
  std::string pattern = (tmp / (kDirPrefix + std::to_string(::getpid()) + ".XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    *whyNot = "cannot make a temporary directory";
    return false;
  }
  dir_ = pattern;
  dataDir_ = dir_ + "/data";
  odbcDir_ = dir_ + "/odbc";
  testutil::MakeDirs(odbcDir_);
  const std::string pwFile = dir_ + "/pwfile";
  testutil::WriteFileBytes(pwFile, kPassword);
  // The server user must be able to write into the directory and read the password file that
  // initdb takes.
  if (user.change && (::chown(dir_.c_str(), user.uid, user.gid) != 0 ||
                      ::chown(pwFile.c_str(), user.uid, user.gid) != 0)) {
    *whyNot = "cannot hand the server's directory to user nobody";
    return false;
  }

  std::string unicodeDriver = FindOdbcDriver("psqlodbcw.so");
  // The ANSI driver is registered under kOdbcDriver and under the usual ANSI name; the Unicode
  // name is added only when that library exists.
  std::string odbcinst = std::string("[") + kOdbcDriver + "]\nDescription=psqlODBC for the tests\nDriver=" +
                         ansiDriver + "\n\n[PostgreSQL ANSI]\nDriver=" + ansiDriver + "\n";
  if (!unicodeDriver.empty()) odbcinst += "\n[PostgreSQL Unicode]\nDriver=" + unicodeDriver + "\n";
  testutil::WriteFileBytes(odbcDir_ + "/odbcinst.ini", odbcinst);
  testutil::WriteFileBytes(odbcDir_ + "/odbc.ini", "");

  // The cluster: password authentication on every connection.
  const std::string initdbLog = dir_ + "/initdb.log";
  const pid_t initdb = ::fork();
  if (initdb == 0) {
    if (BecomeUser(user, initdbLog)) {
      const std::string bin = binDir_ + "/initdb";
      const std::string pw = "--pwfile=" + pwFile;
      ::execl(bin.c_str(), bin.c_str(), "-D", dataDir_.c_str(), "-U", kUser, pw.c_str(),
              "--auth=scram-sha-256", "-E", "UTF8", "--locale=C", "--no-sync", static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  int status = 0;
  // A failed fork, an abnormal end or a nonzero exit all count as failure, with the initdb log as
  // the reason.
  if (initdb < 0 || ::waitpid(initdb, &status, 0) != initdb || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *whyNot = "initdb failed: " + testutil::ReadFileBytes(initdbLog);
    return false;
  }

  // The server: a few tries, in case another process takes the free port
  // between the look and the server's bind.
  const std::string serverLog = dir_ + "/server.log";
  const pid_t parent = ::getpid();
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = FreePort();
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (BecomeUser(user, serverLog)) {
        // Told to stop (a fast shutdown) when the test process dies.
        ::prctl(PR_SET_PDEATHSIG, SIGINT);
        if (::getppid() != parent) ::_exit(1);
        const std::string bin = binDir_ + "/postgres";
        const std::string port = std::to_string(port_);
        ::execl(bin.c_str(), bin.c_str(), "-D", dataDir_.c_str(), "-p", port.c_str(), "-c",
                "listen_addresses=127.0.0.1", "-c", "unix_socket_directories=", "-c", "fsync=off", "-c",
                "full_page_writes=off", "-c", "max_connections=50", static_cast<char*>(nullptr));
      }
      ::_exit(127);
    }
    // A failed fork ends the attempts, with the log as the reason.
    if (pid < 0) break;
    pid_ = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      // A server that ends during the wait is reaped, so pid_ is cleared; this is the only way to
      // reach the bind check below.
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid_ = -1;
        break;
      }
      if (ServerReady(dataDir_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (pid_ > 0) {  // not ready in time
      Stop();
      *whyNot = "the server did not start in 60 s: " + testutil::ReadFileBytes(serverLog);
      return false;
    }
    // Tries again with a fresh port while the log mentions a bind failure, up to five attempts.
    if (testutil::ReadFileBytes(serverLog).find("could not bind") == std::string::npos) break;
  }
  *whyNot = "the server did not start: " + testutil::ReadFileBytes(serverLog);
  return false;
}

void PgServer::Stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGINT);  // fast shutdown: ends the sessions, writes nothing more
    int status = 0;
    // Waits up to 30 s, polling every 20 ms, then sends SIGKILL; in both cases the child is
    // reaped.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  // The whole directory, cluster included, is deleted. Clearing dir_ makes a second call do
  // nothing more.
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    dir_.clear();
  }
}

std::vector<std::pair<std::string, std::string>> PgServer::Env() const {
  const char* path = std::getenv("PATH");
  // PATH starts with binDir_ so the scripts find this version's psql first, and falls back to
  // /usr/bin:/bin when unset. ODBCSYSINI names the directory and ODBCINSTINI the file inside it.
  return {{"PGHOST", kHost},
          {"PGPORT", std::to_string(port_)},
          {"PGUSER", kUser},
          {"PGPASSWORD", kPassword},
          {"PATH", binDir_ + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
          {"ODBCSYSINI", odbcDir_},
          {"ODBCINSTINI", "odbcinst.ini"},
          {"ODBCINI", odbcDir_ + "/odbc.ini"}};
}

std::string PgServer::CreateDatabase(bool sampleData) {
  // Databases are numbered per server from 1, as backoffice_1, backoffice_2 and so on, so names
  // never repeat in a process.
  const std::string name = "backoffice_" + std::to_string(++databases_);
  std::vector<std::string> args{kCreateScript};
  if (sampleData) args.push_back("--sample");
  args.push_back(name);
  // Runs the script under bash with Env() so it reaches this server, within a 120 s limit; its
  // output becomes the error text.
  const testutil::RunResult r = testutil::RunProgram("/bin/bash", args, {}, Env(), 120);
  if (r.exitCode != 0) throw std::runtime_error("createdb-postgresql.sh failed: " + r.output);
  return name;
}

std::string PgServer::SociConnect(const std::string& database) const {
  // The SOCI connection string for the tests' own queries; client_encoding makes the session
  // exchange text as WIN1252.
  return std::string("host=") + kHost + " port=" + std::to_string(port_) + " dbname=" + database +
         " user=" + kUser + " password=" + kPassword + " client_encoding=WIN1252";
}

}  // namespace pgtest
