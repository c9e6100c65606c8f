// A Firebird server of the test's own: Debian's server binary run as a child
// process on 127.0.0.1 and a free port, with a configuration root, security
// database (SYSDBA / masterkey) and lock directory of its own, so that nothing
// else on the machine is touched. Stopped by its process id when the object
// goes, also when the test fails; it also dies with the test process.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "support/testutil.h"

namespace fbserver {

// Where Debian's firebird3.0-server puts the server; empty when it is not
// installed (the tests that need it are skipped then).
std::string ServerBinary();

class Server {
 public:
  Server();  // starts it; throws std::runtime_error when it does not come up
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  // The value of Serv in the program's INI file: "127.0.0.1/<port>".
  std::string Serv() const;
  // "127.0.0.1/<port>:<path>", for the test's own connections.
  std::string Remote(const std::string& path) const { return Serv() + ":" + path; }
  // A directory for the server's database files.
  std::string DataDir() const { return dir_ / "data"; }

  // Creates a back-office database (with the sample data of team 001 unless
  // told otherwise) on the server and returns its path on the server.
  std::string CreateDatabase(const std::string& name, bool sample = true) const;

  // Sends a signal to the server by its id and waits for it to end.
  void Kill(int signal);
  // Starts it again on the same port and root.
  void Start();

 private:
  testutil::TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// The program run as a child without waiting: start many, wait for each.
struct Child {
  pid_t pid = -1;
};
Child StartProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& env,
                   int timeoutSeconds = 300);
// The exit code; 128 + signal when killed.
int Wait(Child& child);

}  // namespace fbserver
