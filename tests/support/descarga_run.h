// One descarga or carga job for the integration tests: a fresh reference
// back office with the sample data of team 001 (an embedded Firebird
// database, or a database on the tests' PostgreSQL server), the fixture
// tables (changeable before the package is built), the built program run as
// a separate process, and what it left behind.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/descarga_fixture.h"
#include "support/staging_db.h"
#include "support/testutil.h"

enum class Engine { Firebird, PostgreSQL };
const char* EngineName(Engine engine);
inline void PrintTo(Engine engine, std::ostream* os) { *os << EngineName(engine); }

class DescargaJob {
 public:
  explicit DescargaJob(Engine engine = Engine::Firebird);

  // False when the engine cannot run on this machine (no PostgreSQL
  // server), with the reason; nothing else may be used then.
  bool ready() const { return ready_; }
  const std::string& whyNotReady() const { return whyNot_; }

  Engine engine;
  testutil::TempDir tmp;
  std::string database;  // the job's .fdb, or the database's name
  std::string config;    // INI naming it
  stagingdb::Target target;
  std::string package;   // tmp/in/descarga.zfx
  std::string output;    // tmp/out/retorno_job.zfx
  std::vector<fixture::Table> tables = fixture::ReadFixtureTables();

  fixture::Table& Table(const std::string& name) { return fixture::Find(tables, name); }
  void BuildPackage() { fixture::BuildDescargaPackage(tables, package); }
  // Replaces the export procedure by one that does nothing, so that the
  // staged rows stay as the import wrote them.
  void KeepStagedRows() const;
  // Replaces a procedure's body by a division by zero: it raises.
  void BreakProcedure(const std::string& name) const;
  // An expression that orders a table's rows as they were inserted (rows
  // that were never updated).
  const char* InsertionOrder() const;
  // An expression of a timestamp column: its seconds since 1970-01-01
  // 00:00:00 of the same clock.
  std::string EpochSeconds(const std::string& column) const;
  // Runs veruvav on the package with the given action.
  testutil::RunResult Run(const std::string& action = "DF", const std::string& ident = "JOB1",
                          const std::string& description = "QSMS Central");

  // Log lines of the run (CP1252), without the line prefix checks.
  std::vector<std::string> LogLines() const;
  bool LogHas(const std::string& text) const;  // some line contains text
  // The retorno's tables, read back with the project's package code.
  std::vector<fixture::FexContents> Retorno() const { return fixture::ReadPackage(output); }

  stagingdb::Rows Query(const std::string& select) const { return stagingdb::Query(target, select); }
  void Execute(const std::string& statement) const { stagingdb::Execute(target, statement); }
  long Count(const std::string& table) const { return stagingdb::Count(target, table); }

 private:
  bool ready_ = true;
  std::string whyNot_;
  std::vector<std::pair<std::string, std::string>> env_;  // for the program
};
