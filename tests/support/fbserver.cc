/*
 * Runs a private Firebird server for the tests. The constructor builds a configuration root from
 * the installed Firebird 3.0 library directory, writes firebird.conf for a free loopback port,
 * creates the security database with the embedded isql-fb, then calls Start. Start forks and execs
 * the server with its root, lock and temporary directories inside the object's own directory, then
 * polls until the port accepts connections. Kill signals and reaps the child; pid_ above zero
 * marks a running child for Start, Kill and the destructor.
 */
#include "support/fbserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glob.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace fbserver {

namespace {

constexpr const char* kServer = "/usr/sbin/firebird";

// The server's library directory (plugins, messages, character sets).
std::string LibraryDir() {
  glob_t g{};
  std::string dir;
  // Only the first match in glob's order is used. Cutting "/plugins" turns
  // ".../firebird/3.0/plugins" into ".../firebird/3.0".
  if (::glob("/usr/lib/*/firebird/3.0/plugins", 0, nullptr, &g) == 0 && g.gl_pathc > 0) {
    dir = g.gl_pathv[0];
    dir.erase(dir.size() - std::string("/plugins").size());
  }
  ::globfree(&g);
  return dir;
}

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port. The socket closes at once, so another process could
  // take the port before the server binds it.
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  // A successful connect is the only readiness sign; the connection is dropped at once.
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// The environment of a child with the given entries added or replaced.
std::vector<std::string> Environment(const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& [k, v] : env)
      if (entry.compare(0, k.size() + 1, k + "=") == 0) replaced = true;
    if (!replaced) out.push_back(entry);
  }
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// The pointers point into store's strings, so store must outlive their use and stay unchanged; the
// trailing nullptr ends the array for execve.
std::vector<char*> Pointers(std::vector<std::string>& store) {
  std::vector<char*> p;
  for (std::string& s : store) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

int Run(const std::string& command) { return std::system(command.c_str()); }

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

}  // namespace

std::string ServerBinary() { return ::access(kServer, X_OK) == 0 ? kServer : ""; }

Server::Server() {
  const std::string lib = LibraryDir();
  if (ServerBinary().empty() || lib.empty()) throw std::runtime_error("firebird3.0-server is not installed");
  const std::string root = dir_ / "root";
  testutil::MakeDirs(root);
  testutil::MakeDirs(dir_ / "lock");
  testutil::MakeDirs(DataDir());
  for (const char* name : {"firebird.msg", "plugins", "plugins.conf", "UDF"})
    if (::symlink((lib + "/" + name).c_str(), (root + "/" + name).c_str()) != 0)
      throw std::runtime_error("cannot link " + lib + "/" + name);
  // The character sets' module is checked to lie inside the root: a copy.
  testutil::MakeDirs(root + "/intl");
  testutil::WriteFileBytes(root + "/intl/libfbintl.so", testutil::ReadFileBytes(lib + "/intl/libfbintl.so"));
  testutil::WriteFileBytes(root + "/databases.conf", "");
  port_ = FreePort();
  testutil::WriteFileBytes(root + "/firebird.conf",
                           "RemoteServicePort = " + std::to_string(port_) +
                               "\nRemoteBindAddress = 127.0.0.1\nServerMode = Super\n"
                               "SecurityDatabase = " + root + "/security3.fdb\n"
                               "AuthServer = Srp\nUserManager = Srp\nWireCrypt = Enabled\n"
                               "DefaultDbCachePages = 2048\n");
  // The security database, made with the embedded engine of the same root.
  const std::string env = "FIREBIRD=" + Quoted(root) + " FIREBIRD_LOCK=" + Quoted(dir_ / "lock") +
                          " FIREBIRD_TMP=" + Quoted(dir_ / "lock") + " ";
  testutil::WriteFileBytes(dir_ / "sec.sql", "CREATE DATABASE '" + root + "/security3.fdb';\n");
  testutil::WriteFileBytes(dir_ / "user.sql", "CREATE USER SYSDBA PASSWORD 'masterkey' USING PLUGIN Srp;\nCOMMIT;\n");
  // Both runs use the embedded engine under the new root. The first creates the security database;
  // the second adds SYSDBA to it with the Srp plugin that firebird.conf names.
  if (Run(env + "isql-fb -q -b -user SYSDBA -i " + Quoted(dir_ / "sec.sql") + " >/dev/null 2>&1") != 0 ||
      Run(env + "isql-fb -q -b -user SYSDBA -i " + Quoted(dir_ / "user.sql") + " " +
          Quoted(root + "/security3.fdb") + " >/dev/null 2>&1") != 0)
    throw std::runtime_error("cannot create the server's security database");
  Start();
}

Server::~Server() {
  if (pid_ > 0) {
    try {
      // A destructor must not throw, so any exception is swallowed.
      Kill(SIGKILL);
    } catch (...) {
    }
  }
}

std::string Server::Serv() const { return "127.0.0.1/" + std::to_string(port_); }

void Server::Start() {
  // A running server is left as it is, so Start after Kill restarts it on the same port and root.
  if (pid_ > 0) return;
  std::vector<std::string> envStore = Environment(
      {{"FIREBIRD", dir_ / "root"}, {"FIREBIRD_LOCK", dir_ / "lock"}, {"FIREBIRD_TMP", dir_ / "lock"}});
  // Built before fork, so the child does no allocation before execve.
  std::vector<char*> envp = Pointers(envStore);
  const std::string log = dir_ / "server.out";
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
#ifdef __linux__
    // Dies with the test process, however that ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the test process died before prctl took effect, the child is already orphaned and the
    // signal would never come, so it exits.
    if (::getppid() != parent) ::_exit(1);
#endif
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    const int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull >= 0) ::dup2(devNull, 0);
    char* argv[] = {const_cast<char*>(kServer), nullptr};
    ::execve(kServer, argv, envp.data());
    ::_exit(127);
  }
  pid_ = pid;
  // Polls up to 200 times at 50 ms, about 10 seconds. A child that has already ended is reaped,
  // and its log becomes the error text.
  for (int i = 0; i < 200; ++i) {
    if (Accepts(port_)) return;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("the server ended at start: " + testutil::ReadFileBytes(log));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A server that never listens is killed so no stray child remains.
  Kill(SIGKILL);
  throw std::runtime_error("the server does not listen on port " + std::to_string(port_));
}

void Server::Kill(int signal) {
  if (pid_ <= 0) return;
  ::kill(pid_, signal);
  int status = 0;
  // Retries only when a signal interrupts the wait; reaping leaves no zombie.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

std::string Server::CreateDatabase(const std::string& name, bool sample) const {
  const std::string path = DataDir() + "/" + name;
  // The database is created through the server under its remote name, with SYSDBA's credentials in
  // the script's environment. The returned path is the file's path on the server side.
  const std::string command = "ISC_USER=SYSDBA ISC_PASSWORD=masterkey '" + std::string(VERUVAV_SOURCE_DIR) +
                              "/scripts/createdb.sh' " + (sample ? "--sample " : "") + Quoted(Remote(path)) + " >/dev/null";
  if (Run(command) != 0) throw std::runtime_error("cannot create " + Remote(path));
  return path;
}

Child StartProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& env, int timeoutSeconds) {
  return Child{testutil::StartProgram(program, args, env, timeoutSeconds)};
}

int Wait(Child& child) {
  const int code = testutil::WaitProgram(child.pid);
  child.pid = -1;
  // Any negative code becomes -1, and pid is cleared so the child is not waited for twice.
  return code < 0 ? -1 : code;
}

}  // namespace fbserver
