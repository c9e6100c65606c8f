// Reading and preparing a test's embedded database between runs of the
// program. Each call opens and closes its own connection: the embedded
// engine lets one process at a time hold the file.
#pragma once

#include <string>
#include <vector>

namespace stagingdb {

using Rows = std::vector<std::vector<std::string>>;

// A database the tests read: a SOCI backend ("firebird", "postgresql") and
// its connection string.
struct Target {
  std::string backend;
  std::string connect;
};
// The embedded Firebird database in a file.
Target FirebirdFile(const std::string& database);

// Every value as text: NULL as "<null>", timestamps as
// "yyyy-mm-dd hh:mm:ss", numbers as the engine prints them.
Rows Query(const Target& target, const std::string& select);
// One statement, committed.
void Execute(const Target& target, const std::string& statement);
long Count(const Target& target, const std::string& table);

// The same on a Firebird file.
Rows Query(const std::string& database, const std::string& select);
void Execute(const std::string& database, const std::string& statement);
long Count(const std::string& database, const std::string& table);

}  // namespace stagingdb
