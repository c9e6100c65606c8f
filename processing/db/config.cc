// Where the connection comes from: the configuration file, the database kind,
// the kind's parameter lines, and the client settings they map to.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include "processing/db/internal.h"
#include "qsmlib/except.h"
#include "qsmlib/platform/inifile.h"

namespace {

constexpr const char* kDefaultConfigFile = "/etc/veruvav/veruvav.ini";
constexpr const char* kConfigSection = "VerUvav";

std::map<std::string, std::string> LinesToMap(const std::vector<std::string>& lines) {
  std::map<std::string, std::string> values;
  for (const std::string& line : lines) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    values.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return values;
}

}  // namespace

std::string ConfigFileName() {
  const char* env = std::getenv("VERUVAV_CONFIG");
  if (env != nullptr && *env != '\0') return env;
  return kDefaultConfigFile;
}

bool ReadDatabaseConfig(DatabaseConfig& config) {
  // The section stands for the registry key: a file without it (an empty
  // one included) is a key that did not open.
  const TIniFile ini(ConfigFileName());
  if (!ini.SectionExists(kConfigSection)) return false;
  config.Database = ini.ReadString(kConfigSection, "Database", "");
  config.Usuario = ini.ReadString(kConfigSection, "Usuario", "");
  config.Senha = ini.ReadString(kConfigSection, "Senha", "");
  config.Serv = ini.ReadString(kConfigSection, "Serv", "");
  config.SGBD = ini.ReadString(kConfigSection, "SGBD", "");
  return true;
}

bool ParseDbKind(const std::string& sgbd, TDbKind& kind) {
  static const std::pair<const char*, TDbKind> kKinds[] = {
      {"Oracle", TDbKind::Oracle},
      {"MsSql", TDbKind::MsSql},
      {"InterBase", TDbKind::InterBase},
      {"DB2", TDbKind::DB2},
      {"PostgreSQL", TDbKind::PostgreSQL},
  };
  for (const auto& [text, value] : kKinds) {
    if (sgbd == text) {
      kind = value;
      return true;
    }
  }
  return false;
}

std::vector<std::string> ConnectionParameterLines(TDbKind kind, const DatabaseConfig& c) {
  switch (kind) {
    case TDbKind::Oracle:
      return {"BlobSize=-1",
              "DataBase=" + c.Database,
              "DriverName=Oracle (Core Lab)",
              "ErrorResourceFile=",
              "LocaleCode=0000",
              "Password=" + c.Senha,
              "Oracle TransIsolation=ReadCommited",
              "RoleName=Normal",
              "User_Name=" + c.Usuario,
              "LongStrings=True",
              "EnableBCD=False",
              "InternalName=",
              "UseQuoteChar=False",
              "FetchAll=False",
              "CharLength=0",
              "Charset="};
    case TDbKind::MsSql:
      return {"BlobSize=-1",
              "HostName=" + c.Serv,
              "DataBase=" + c.Database,
              "DriverName=SQLServer",
              "User_Name=" + c.Usuario,
              "Password=" + c.Senha,
              "LongStrings=True",
              "EnableBCD=False",
              "FetchAll=False",
              "Connection Timeout=200"};
    case TDbKind::InterBase:
      return {"DriverName=Interbase",
              "BlobSize=-1",
              "CommitRetain=False",
              "Database=" + c.Serv + ":" + c.Database,
              "ErrorResourceFile=",
              "LocaleCode=0000",
              "Password=" + c.Senha,
              "RoleName=RoleName",
              "ServerCharSet=",
              "SQLDialect=1",
              "Interbase TransIsolation=ReadCommited",
              "User_Name=" + c.Usuario,
              "WaitOnLocks=True",
              "Trim Char=False"};
    case TDbKind::DB2:
      return {"DataBase=" + c.Database,
              "Password=" + c.Senha,
              "User_Name=" + c.Usuario,
              "BlobSize=-1",
              "DriverName=DB2",
              "ErrorResourceFile=",
              "LocaleCode=0000",
              "DbxDB2 TransIsolation=ReadCommited",
              "RowsetSize=20"};
    case TDbKind::PostgreSQL:
      // Serv is the host, with ":port" when the server listens elsewhere
      // than on the default port.
      return {"HostName=" + c.Serv,
              "DataBase=" + c.Database,
              "DriverName=PostgreSQL",
              "User_Name=" + c.Usuario,
              "Password=" + c.Senha,
              "ClientCharset=WIN1252",
              "TransIsolation=ReadCommited"};
  }
  return {};
}

std::string WithoutPassword(std::string text, const std::string& password) {
  if (password.empty()) return text;
  // A setting quoted by the client ("password=...", "PWD=..."): its value
  // goes, up to the blank, semicolon or quote that ends it.
  std::string lower = text;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const char* key : {"password=", "pwd="}) {
    for (size_t at = lower.find(key); at != std::string::npos; at = lower.find(key, at + 1)) {
      const size_t from = at + std::strlen(key);
      size_t to = from;
      if (to < text.size() && text[to] == '"') {
        to = text.find('"', to + 1);
        to = to == std::string::npos ? text.size() : to + 1;
      } else {
        while (to < text.size() && text[to] != ' ' && text[to] != ';' && text[to] != '\'') ++to;
      }
      text.replace(from, to - from, kMaskedPassword);
      lower.replace(from, to - from, kMaskedPassword);
    }
  }
  // The password anywhere else, when it is long enough to be told from the
  // words of a message: masking every "x" of a message would ruin it and
  // show a one-letter password all the same.
  if (password.size() < kShortestMaskedPassword) return text;
  for (size_t at = text.find(password); at != std::string::npos;
       at = text.find(password, at + std::strlen(kMaskedPassword)))
    text.replace(at, password.size(), kMaskedPassword);
  return text;
}

std::string SociValue(const std::string& value, bool secret) {
  bool blank = false;
  for (unsigned char c : value)
    if (std::isspace(c)) blank = true;
  if (!value.empty() && !blank && value[0] != '"') return value;
  if (value.find('"') != std::string::npos)
    throw Exception("O valor \"" + (secret ? std::string(kMaskedPassword) : value) +
                    "\" nao pode ser passado ao cliente do banco de dados.");
  return "\"" + value + "\"";
}

TDbTarget ConnectionTarget(TDbKind kind, const std::vector<std::string>& lines) {
  const TParameterMap p = LinesToMap(lines);
  switch (kind) {
    case TDbKind::InterBase:
      return FirebirdTarget(p);
    case TDbKind::MsSql:
    case TDbKind::DB2:
    case TDbKind::PostgreSQL:
      return OdbcTarget(kind, p);
    case TDbKind::Oracle:
      // SOCI's own Oracle backend where the machine has it, ODBC otherwise.
      return SociOracleBackendInstalled() ? OracleTarget(p) : OdbcTarget(kind, p);
  }
  return {};
}
