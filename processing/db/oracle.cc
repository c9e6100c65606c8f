// The Oracle road through SOCI's oracle backend, where the machine has it.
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
