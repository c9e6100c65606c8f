// A PostgreSQL server of the tests' own: a cluster made by initdb in a
// temporary directory, run by an unprivileged user (nobody when the tests
// run as root), listening on 127.0.0.1 and a free port only, with password
// authentication. One server per test process, started at first use and
// stopped by its process id when the process ends (also after failed
// tests); the server is told to stop if the test process dies. Each test
// takes a fresh database of its own from it.
//
// The ODBC driver is registered in an odbcinst.ini of the server's own
// directory (ODBCSYSINI, ODBCINI in Env()), so that nothing machine-wide is
// used or changed.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace pgtest {

class PgServer {
 public:
  // The process's server, started on first call; nullptr when this machine
  // cannot run one, with the reason in *whyNot.
  static PgServer* Shared(std::string* whyNot);

  ~PgServer();
  PgServer(const PgServer&) = delete;
  PgServer& operator=(const PgServer&) = delete;

  static constexpr const char* kHost = "127.0.0.1";
  static constexpr const char* kUser = "veruvav";
  static constexpr const char* kPassword = "senha-de-teste";
  int port() const { return port_; }
  int pid() const { return pid_; }

  // A fresh back-office database made by scripts/createdb-postgresql.sh
  // (with the sample data of team 001 when asked); returns its name.
  std::string CreateDatabase(bool sampleData);
  // A SOCI connection string (backend "postgresql") to a database.
  std::string SociConnect(const std::string& database) const;
  // PGHOST, PGPORT, PGUSER, PGPASSWORD for psql, and the ODBC files.
  std::vector<std::pair<std::string, std::string>> Env() const;
  // The directory holding odbcinst.ini and odbc.ini.
  const std::string& odbcDir() const { return odbcDir_; }
  // The ODBC driver name registered in odbcinst.ini for psqlODBC.
  static constexpr const char* kOdbcDriver = "PostgreSQL";

 private:
  PgServer() = default;
  bool Start(std::string* whyNot);
  void Stop();

  std::string dir_;      // everything of the server
  std::string dataDir_;  // the cluster
  std::string odbcDir_;
  std::string binDir_;
  int port_ = 0;
  int pid_ = -1;
  int databases_ = 0;
};

}  // namespace pgtest
