// What the import and server benchmarks share: the descarga layouts read from
// the test fixtures, the generated descarga built from them, and the
// row-at-a-time floor that puts the same staging rows into a database through
// one prepared INSERT per table with bound values.
#pragma once

#include <map>
#include <memory>
#include <soci/soci.h>
#include <string>
#include <utility>
#include <vector>

namespace bench {

extern const std::string kSourceDir;
extern const std::string kTeam;
extern const std::string kIdent;

// ---------------------------------------------------------------- layouts

struct Field {
  std::string name;
  char type;
  int size, precision;
};
struct Layout {
  std::string fileId, table;
  std::vector<Field> fields;
  std::vector<std::string> sample;  // first fixture row: the values the generator varies
  int Index(const std::string& name) const;
};

std::vector<std::string> Split(const std::string& s, char sep);

std::map<std::string, Layout> ReadLayouts();

// ------------------------------------------------------------ generation

// One unit of the descarga: an order with four items and one payment, one
// customer (new or changed, alternately) and one collection: 8 records.
constexpr int kRecordsPerUnit = 8;

struct Generated {
  std::string table;
  int count;
};

// The keys a generated descarga varies: the prefix of its order keys, of its
// customers' codes and of its collections' titles. Orders go to the even
// customers among the first 2 * customerSpan, all of them staged by the same
// descarga.
struct Keys {
  std::string orderPrefix = "P";
  std::string customerPrefix = "B";
  int customerSpan = 500;
  std::string collectionPrefix = "T";
};

// The cells of record i of a table: the fixture's sample with its keys varied.
std::vector<std::string> RecordCells(const Layout& l, int i, const Keys& keys = Keys());

std::vector<Generated> Mix(int records);

void BuildDescarga(const std::map<std::string, Layout>& layouts, int records, const std::string& package,
                   const Keys& keys = Keys());

// -------------------------------------------------------------- databases

// A database engine as both benchmarks use it: the program's configuration
// for one of its databases, the native client's session for the floor.
class Database {
 public:
  virtual ~Database() = default;
  virtual const char* Name() const = 0;
  virtual void Drop(const std::string& database) = 0;
  virtual std::string IniBody(const std::string& database) const = 0;
  virtual std::vector<std::pair<std::string, std::string>> ChildEnv() const { return {}; }
  virtual std::unique_ptr<soci::session> Session(const std::string& database) const = 0;

 protected:
  // The orders procedure is switched off, as it is not part of what is
  // measured (split, import, export procedure, retorno).
  void SwitchOffOrders(const std::string& database) const;
};

// The floor: every staging row of the same descarga, one prepared INSERT per
// table, all values bound, one transaction. Returns its seconds.
double RunFloor(const Database& engine, const std::string& database, const std::map<std::string, Layout>& layouts,
                int records, const Keys& keys = Keys());

}  // namespace bench
