// The Oracle road through SOCI's oracle backend, where the machine has it
// (Debian does not package it; without it Oracle takes the ODBC road).
#include <soci/backend-loader.h>

#include "processing/db/internal.h"

TDbTarget OracleTarget(const TParameterMap& p) {
  auto value = [&](const char* key) {
    auto it = p.find(key);
    return SociValue(it == p.end() ? std::string() : it->second,
                     std::string(key) == "Password");
  };
  TDbTarget target;
  target.backend = "oracle";
  target.connectString =
      "service=" + value("DataBase") + " user=" + value("User_Name") + " password=" + value("Password");
  return target;
}

bool SociOracleBackendInstalled() {
  static const bool installed = [] {
    try {
      soci::dynamic_backends::register_backend("oracle", std::string());  // loads it, or raises
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }();
  return installed;
}
