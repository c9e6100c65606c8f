// The ODBC road: SOCI's odbc backend, the connection string of each kind that
// takes it, and a procedure call whose output parameter must come back (the
// backend binds every parameter as input, so this one call goes straight to
// the driver manager on the session's own connection handle, and so inside
// its transaction).
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <fstream>
#include <soci/odbc/soci-odbc.h>

#include "processing/db/internal.h"
#include "qsmlib/except.h"

namespace {

// One ODBC attribute value: braced when it holds a character that the
// connection string would otherwise read as syntax (or blanks at its ends),
// with every '}' inside doubled.
std::string OdbcValue(const std::string& value) {
  bool brace = !value.empty() && (value.front() == ' ' || value.back() == ' ');
  for (char c : value)
    if (std::strchr("[]{}(),;?*=!@", c) != nullptr) brace = true;
  if (!brace) return value;
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

std::string OdbcInstFileName() {
  // The driver manager's own rule: $ODBCSYSINI (a directory, /etc by
  // default) holding $ODBCINSTINI (odbcinst.ini by default).
  const char* dir = std::getenv("ODBCSYSINI");
  const char* name = std::getenv("ODBCINSTINI");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/etc") + "/" +
         (name != nullptr && *name != '\0' ? name : "odbcinst.ini");
}

std::vector<std::string> OdbcDriverNames(TDbKind kind) {
  switch (kind) {
    case TDbKind::MsSql:
      return {"ODBC Driver 18 for SQL Server", "ODBC Driver 17 for SQL Server", "FreeTDS"};
    case TDbKind::DB2:
      return {"IBM DB2 ODBC DRIVER"};
    case TDbKind::Oracle:
      return {"Oracle 23 ODBC driver", "Oracle 21 ODBC driver", "Oracle 19 ODBC driver", "Oracle ODBC Driver"};
    case TDbKind::PostgreSQL:
      // The ANSI driver hands CP1252 text through unchanged; the server
      // converts it by the session's client encoding.
      return {"PostgreSQL ANSI"};
    case TDbKind::InterBase:
      break;
  }
  return {};
}

std::string OdbcDriverFor(TDbKind kind) {
  const std::vector<std::string> names = OdbcDriverNames(kind);
  if (names.empty()) return {};
  std::vector<std::string> registered;
  std::ifstream in(OdbcInstFileName());
  std::string line;
  while (std::getline(in, line)) {
    line = Trimmed(line);
    if (line.size() > 2 && line.front() == '[' && line.back() == ']')
      registered.push_back(line.substr(1, line.size() - 2));
  }
  for (const std::string& name : names)
    for (const std::string& r : registered)
      if (r == name) return name;
  // None registered: the preferred name, which the driver manager then
  // reports as missing when the connection opens.
  return names.front();
}

namespace {

struct OdbcApi {
  SQLRETURN (*allocHandle)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);
  SQLRETURN (*bindParameter)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT,
                             SQLPOINTER, SQLLEN, SQLLEN*);
  SQLRETURN (*prepare)(SQLHSTMT, SQLCHAR*, SQLINTEGER);
  SQLRETURN (*execute)(SQLHSTMT);
  SQLRETURN (*freeStmt)(SQLHSTMT, SQLUSMALLINT);
  SQLRETURN (*freeHandle)(SQLSMALLINT, SQLHANDLE);
  SQLRETURN (*getDiagRec)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*, SQLSMALLINT,
                          SQLSMALLINT*);
};

// The driver manager the backend has already loaded.
const OdbcApi& Api() {
  static OdbcApi api = [] {
    void* lib = ::dlopen("libodbc.so.2", RTLD_LAZY | RTLD_NOLOAD);
    if (lib == nullptr) lib = ::dlopen("libodbc.so.2", RTLD_LAZY);
    if (lib == nullptr) throw Exception("Gerenciador ODBC (libodbc.so.2) nao encontrado.");
    OdbcApi a{};
    a.allocHandle = reinterpret_cast<decltype(a.allocHandle)>(::dlsym(lib, "SQLAllocHandle"));
    a.bindParameter = reinterpret_cast<decltype(a.bindParameter)>(::dlsym(lib, "SQLBindParameter"));
    a.prepare = reinterpret_cast<decltype(a.prepare)>(::dlsym(lib, "SQLPrepare"));
    a.execute = reinterpret_cast<decltype(a.execute)>(::dlsym(lib, "SQLExecute"));
    a.freeStmt = reinterpret_cast<decltype(a.freeStmt)>(::dlsym(lib, "SQLFreeStmt"));
    a.freeHandle = reinterpret_cast<decltype(a.freeHandle)>(::dlsym(lib, "SQLFreeHandle"));
    a.getDiagRec = reinterpret_cast<decltype(a.getDiagRec)>(::dlsym(lib, "SQLGetDiagRec"));
    if (!a.allocHandle || !a.bindParameter || !a.prepare || !a.execute || !a.freeStmt || !a.freeHandle ||
        !a.getDiagRec)
      throw Exception("Gerenciador ODBC incompleto.");
    return a;
  }();
  return api;
}

std::string Diagnostics(SQLHSTMT statement) {
  SQLCHAR state[6] = {};
  SQLCHAR text[1024] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(Api().getDiagRec(SQL_HANDLE_STMT, statement, 1, state, &native, text, sizeof text, &length)))
    return "erro ODBC sem diagnostico";
  return std::string(reinterpret_cast<char*>(text)) + " (SQL state " + reinterpret_cast<char*>(state) + ")";
}

}  // namespace

TDbTarget OdbcTarget(TDbKind kind, const TParameterMap& p) {
  auto raw = [&](const char* key) {
    auto it = p.find(key);
    return it == p.end() ? std::string() : it->second;
  };
  const std::string driver = OdbcDriverFor(kind);
  std::string text = "DRIVER=" + OdbcValue(driver);
  auto add = [&](const char* key, const std::string& value) { text += std::string(";") + key + "=" + OdbcValue(value); };
  switch (kind) {
    case TDbKind::MsSql:
      add("SERVER", raw("HostName"));
      add("DATABASE", raw("DataBase"));
      add("UID", raw("User_Name"));
      add("PWD", raw("Password"));
      if (driver == "FreeTDS") add("ClientCharset", "CP1252");
      break;
    case TDbKind::DB2:
      add("DATABASE", raw("DataBase"));
      add("UID", raw("User_Name"));
      add("PWD", raw("Password"));
      add("TXNISOLATION", "2");  // cursor stability: read committed
      break;
    case TDbKind::Oracle:
      add("DBQ", raw("DataBase"));
      add("UID", raw("User_Name"));
      add("PWD", raw("Password"));
      break;
    case TDbKind::PostgreSQL: {
      // "host:port", or the host alone for the default port.
      std::string host = raw("HostName");
      std::string port;
      const std::size_t colon = host.rfind(':');
      if (colon != std::string::npos && colon + 1 < host.size() &&
          host.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
        port = host.substr(colon + 1);
        host.erase(colon);
      }
      add("SERVER", host.empty() ? "localhost" : host);
      if (!port.empty()) add("PORT", port);
      add("DATABASE", raw("DataBase"));
      add("UID", raw("User_Name"));
      add("PWD", raw("Password"));
      const std::string charset = raw("ClientCharset");
      if (!charset.empty()) add("ConnSettings", "SET client_encoding TO '" + charset + "'");
      // Rollback on error "0": the driver does nothing when a statement is
      // refused, instead of setting a savepoint before every statement (one
      // more round trip each). A refused statement ends the descarga with
      // its transaction, save for the few that set their own savepoint
      // (TSqlDialect::StatementSavepoint).
      add("Protocol", "7.4-0");
      break;
    }
    case TDbKind::InterBase:
      throw Exception("O banco de dados InterBase nao e acessado por ODBC.");
  }
  TDbTarget target;
  target.backend = "odbc";
  target.connectString = text;
  return target;
}

namespace {

// The call with an output parameter, prepared once per connection, with the
// buffers its two parameters stay bound to.
struct TOdbcCall {
  SQLHDBC connection = SQL_NULL_HDBC;
  SQLHSTMT statement = SQL_NULL_HSTMT;
  std::string sql;
  char in[256] = {};
  SQLLEN inLength = SQL_NTS;
  char out[256] = {};
  SQLLEN outLength = 0;
};
std::unique_ptr<TOdbcCall> preparedCall;

[[noreturn]] void FailCall(SQLHSTMT statement) {
  const std::string message = Diagnostics(statement);
  Api().freeStmt(statement, SQL_CLOSE);
  throw Exception(message);
}

TOdbcCall& PreparedCall(SQLHDBC connection, const std::string& sql) {
  if (preparedCall && preparedCall->connection == connection && preparedCall->sql == sql) return *preparedCall;
  ReleaseOdbcStatements();
  const OdbcApi& api = Api();
  auto call = std::make_unique<TOdbcCall>();
  if (!SQL_SUCCEEDED(api.allocHandle(SQL_HANDLE_STMT, connection, &call->statement)))
    throw Exception("Nao foi possivel criar o comando ODBC.");
  call->connection = connection;
  call->sql = sql;
  TOdbcCall& c = *call;
  preparedCall = std::move(call);  // released with the connection from here on
  if (!SQL_SUCCEEDED(api.prepare(c.statement, reinterpret_cast<SQLCHAR*>(c.sql.data()), SQL_NTS)) ||
      !SQL_SUCCEEDED(api.bindParameter(c.statement, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, sizeof c.in - 1, 0,
                                       c.in, sizeof c.in, &c.inLength)) ||
      !SQL_SUCCEEDED(api.bindParameter(c.statement, 2, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, sizeof c.out - 1,
                                       0, c.out, sizeof c.out, &c.outLength))) {
    const std::string message = Diagnostics(c.statement);
    ReleaseOdbcStatements();
    throw Exception(message);
  }
  return c;
}

}  // namespace

void ReleaseOdbcStatements() noexcept {
  if (!preparedCall) return;
  try {
    if (preparedCall->statement != SQL_NULL_HSTMT) Api().freeHandle(SQL_HANDLE_STMT, preparedCall->statement);
  } catch (const std::exception&) {
    // The driver manager is gone with the connection: nothing left to free.
  }
  preparedCall.reset();
}

std::string OdbcCallWithOutput(const std::string& call, const std::string& input) {
  soci::session& session = DbSession();
  if (session.get_backend_name() != "odbc") throw Exception("A conexao nao e ODBC.");
  auto* backend = static_cast<soci::odbc_session_backend*>(session.get_backend());
  TOdbcCall& c = PreparedCall(backend->hdbc_, call);
  const std::size_t n = std::min(input.size(), sizeof c.in - 1);
  std::memcpy(c.in, input.data(), n);
  c.in[n] = '\0';
  c.inLength = SQL_NTS;
  c.out[0] = '\0';
  c.outLength = 0;
  if (!SQL_SUCCEEDED(Api().execute(c.statement))) FailCall(c.statement);
  // Whatever the driver left open (a result holding the output) ends here.
  Api().freeStmt(c.statement, SQL_CLOSE);
  if (c.outLength == SQL_NULL_DATA) return {};
  const std::size_t length =
      c.outLength < 0 ? std::strlen(c.out) : std::min<std::size_t>(static_cast<std::size_t>(c.outLength), sizeof c.out - 1);
  return std::string(c.out, length);
}
