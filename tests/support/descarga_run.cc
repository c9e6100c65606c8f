/*
 * Builds a one-job test setup: a temporary directory with in and out folders and an INI, plus a
 * sample back office. That database is either a Firebird file made by createdb.sh or a database on
 * the shared PostgreSQL test server. The INI path reaches the program through VERUVAV_CONFIG, and
 * for PostgreSQL the server's connection and ODBC variables are appended to the same environment.
 * The helpers run the program as a child process, read its log, and query or alter the database
 * through target with SQL chosen per engine.
 */
#include "support/descarga_run.h"

#include <cstdlib>
#include <stdexcept>

#include "support/pgserver.h"

const char* EngineName(Engine engine) { return engine == Engine::Firebird ? "Firebird" : "PostgreSQL"; }

DescargaJob::DescargaJob(Engine e) : engine(e) {
  testutil::MakeDirs(tmp / "in");
  testutil::MakeDirs(tmp / "out");
  package = tmp / "in/descarga.zfx";
  output = tmp / "out/retorno_job.zfx";
  config = tmp / "veruvav.ini";
  env_ = {{"VERUVAV_CONFIG", config}};
  // The reference database with the sample back office of team 001.
  if (engine == Engine::Firebird) {
    database = tmp / "backoffice.fdb";
    const std::string create = "'" + std::string(VERUVAV_SOURCE_DIR) +
                               "/scripts/createdb.sh' --sample '" + database + "' >/dev/null";
    // A failing script throws; Firebird has no not-ready state.
    if (std::system(create.c_str()) != 0) throw std::runtime_error("cannot create " + database);
    target = stagingdb::FirebirdFile(database);
    testutil::WriteFileBytes(config, "[VerUvav]\nDatabase=" + database +
                                         "\nUsuario=SYSDBA\nSenha=masterkey\nServ=\nSGBD=InterBase\n");
    return;
  }
  pgtest::PgServer* server = pgtest::PgServer::Shared(&whyNot_);
  // With no PostgreSQL server, whyNot_ holds the reason and no database or INI file is made.
  if (server == nullptr) {
    ready_ = false;
    return;
  }
  database = server->CreateDatabase(true);
  target = {"postgresql", server->SociConnect(database)};
  const std::vector<std::pair<std::string, std::string>> env = server->Env();
  env_.insert(env_.end(), env.begin(), env.end());
  testutil::WriteFileBytes(config, "[VerUvav]\nDatabase=" + database + "\nUsuario=" + pgtest::PgServer::kUser +
                                       "\nSenha=" + pgtest::PgServer::kPassword + "\nServ=" +
                                       pgtest::PgServer::kHost + ":" + std::to_string(server->port()) +
                                       "\nSGBD=PostgreSQL\n");
}

const char* DescargaJob::InsertionOrder() const {
  // Both name the physical row position, which follows insertion order only for rows never updated
  // or moved.
  return engine == Engine::Firebird ? "RDB$DB_KEY" : "ctid";
}

std::string DescargaJob::EpochSeconds(const std::string& column) const {
  if (engine == Engine::Firebird)
    return "DATEDIFF(SECOND FROM TIMESTAMP '1970-01-01 00:00:00' TO " + column + ")";
  return "CAST(EXTRACT(EPOCH FROM " + column + ") AS BIGINT)";
}

testutil::RunResult DescargaJob::Run(const std::string& action, const std::string& ident,
                                     const std::string& description) {
  return testutil::RunProgram(VERUVAV_BINARY,
                              {"-I", package, "-O", output, "-U", ident, "-S", description, "-A",
                               action},
                              {}, env_);
}

std::vector<std::string> DescargaJob::LogLines() const {
  return testutil::ReadLines(tmp / "debug_veruvav.txt");
}

bool DescargaJob::LogHas(const std::string& text) const {
  for (const std::string& line : LogLines())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

void DescargaJob::KeepStagedRows() const {
  // Firebird's ALTER PROCEDURE and PostgreSQL's CREATE OR REPLACE both need the same parameter
  // list, so the empty body still takes NUPROC_EXP.
  if (engine == Engine::Firebird)
    Execute("ALTER PROCEDURE TRV_EXP_TMVS_TAF (NUPROC_EXP VARCHAR(60)) AS BEGIN END");
  else
    Execute("CREATE OR REPLACE PROCEDURE TRV_EXP_TMVS_TAF(NUPROC_EXP VARCHAR) LANGUAGE plpgsql AS $$ BEGIN END $$");
}

void DescargaJob::BreakProcedure(const std::string& name) const {
  // Only the export procedure takes NUPROC_EXP; any other name is rewritten with no parameters.
  // PostgreSQL replaces a procedure only when the argument list matches.
  const bool export_ = name == "TRV_EXP_TMVS_TAF";
  if (engine == Engine::Firebird)
    Execute("ALTER PROCEDURE " + name + (export_ ? " (NUPROC_EXP VARCHAR(60))" : "") +
            " AS DECLARE VARIABLE I INTEGER; BEGIN I = 1 / 0; END");
  else
    Execute("CREATE OR REPLACE PROCEDURE " + name + (export_ ? "(NUPROC_EXP VARCHAR)" : "()") +
            " LANGUAGE plpgsql AS $$ DECLARE I INTEGER; BEGIN I := 1 / 0; END $$");
}
