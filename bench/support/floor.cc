/*
 * Generates benchmark input and the raw-insert floor from fixture layouts. ReadLayouts turns each
 * fixture CSV into a Layout: a header of name:type:size[:precision] fields plus one sample row.
 * RecordCells copies that sample row and overwrites the key fields from the record index and a
 * Keys prefix set. BuildDescarga writes those records as FEX tables in the counts Mix gives and
 * packs them into one descarga file. RunFloor takes the same RecordCells output and inserts it
 * through one prepared INSERT per table in a single transaction, returning the elapsed seconds.
 * ReadLayouts must run before either of them.
 */
#include "floor.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "qsmlib/cp1252.h"
#include "qsmlib/fex.h"
#include "qsmlib/package.h"
#include "qsmlib/platform/datetime.h"

namespace fs = std::filesystem;

namespace bench {

const std::string kSourceDir = VERUVAV_SOURCE_DIR;
const std::string kTeam = "101";
const std::string kIdent = "BENCH";

// ---------------------------------------------------------------- layouts

int Layout::Index(const std::string& name) const {
  // Linear search; a missing field throws, so any field RecordCells or FloorTables names must
  // exist in the fixture header.
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].name == name) return static_cast<int>(i);
  throw std::runtime_error("no field " + name + " in " + table);
}

// Starts with one empty element, so "" yields {""} and "a,,b" yields three elements; carriage
// returns are dropped so CRLF fixtures split cleanly.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == sep) out.emplace_back();
    else if (c != '\r') out.back() += c;
  }
  return out;
}

std::map<std::string, Layout> ReadLayouts() {
  std::map<std::string, Layout> layouts;
  for (const auto& entry : fs::directory_iterator(kSourceDir + "/tests/fixtures/descarga")) {
    if (entry.path().extension() != ".csv") continue;
    Layout l;
    std::string stem = entry.path().stem().string();
    // A stem like "A-TMVSCAB" gives fileId "A" and table "TMVSCAB"; only the header and the first
    // data row are read.
    l.fileId = stem.substr(0, stem.find('-'));
    l.table = stem.substr(stem.find('-') + 1);
    std::ifstream in(entry.path());
    std::string header, row;
    std::getline(in, header);
    std::getline(in, row);
    for (const std::string& field : Split(header, ',')) {
      std::vector<std::string> p = Split(field, ':');
      // "VLPED:F:12:2" becomes name VLPED, type 'F', size 12, precision 2; with only three parts
      // the precision is 0.
      l.fields.push_back({p[0], p[1][0], std::stoi(p[2]), p.size() > 3 ? std::stoi(p[3]) : 0});
    }
    // Sample cells are stored in cp1252, the encoding the FEX files and the floor both use.
    for (std::string& cell : Split(row, ',')) l.sample.push_back(Utf8ToCp1252(cell));
    layouts[l.table] = l;
  }
  return layouts;
}

// ------------------------------------------------------------ generation

std::vector<std::string> RecordCells(const Layout& l, int i, const Keys& keys) {
  // Starts from the sample row. For TMVSITE, records 0 to 3 all carry order 0 and alternate PR02
  // and PR01, matching the four items per order that Mix gives.
  std::vector<std::string> c = l.sample;
  auto set = [&](const char* f, const std::string& v) { c[l.Index(f)] = v; };
  if (l.table == "TMVSCAB") {
    // Customers changed on the device keep their codes (even records of
    // TMVOCLI), so every order's customer is staged by the same descarga.
    set("CDPED", keys.orderPrefix + std::to_string(i));
    set("CDCL", keys.customerPrefix + std::to_string(2 * (i % keys.customerSpan)));
  } else if (l.table == "TMVSITE") {
    set("CDPED", keys.orderPrefix + std::to_string(i / 4));
    set("CDPROD", i % 2 ? "PR01" : "PR02");
  } else if (l.table == "TMVSFINANC") {
    set("CDPED", keys.orderPrefix + std::to_string(i));
  } else if (l.table == "TMVOCLI") {
    set("CDCL", keys.customerPrefix + std::to_string(i));
    set("IDIAE", i % 2 ? "I" : "A");
  } else if (l.table == "TMVSDESCARGA") {
    set("DTULRT", "2000-01-01 00:00:00");  // every exported order is listed
  } else if (l.table == "TMVSCOBRANCAS") {
    set("NUTIT", keys.collectionPrefix + std::to_string(i));
  }
  return c;
}

namespace {

TDateTime ParseDate(const std::string& s) {
  int y, mo, d, h = 0, mi = 0, se = 0;
  std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &se);
  return EncodeDateTime(y, mo, d, h, mi, se);
}

// Any letter other than I, F or T is written as a character field.
int FexTypeOf(char letter) {
  return letter == 'I' ? fxInteger : letter == 'F' ? fxFloat : letter == 'T' ? fxTime : fxChar;
}

void WriteTable(const Layout& l, int count, const std::string& file, const Keys& keys) {
  TFEX t;
  if (!FexCreate(t, file, l.table, l.fileId)) throw std::runtime_error("cannot create " + file);
  for (const Field& f : l.fields) FexAddField(t, f.name, FexTypeOf(f.type), f.size, f.precision, 0);
  // Each record is appended, filled field by field according to its type, then posted under the
  // number FexAppend returned.
  for (int i = 0; i < count; ++i) {
    std::vector<std::string> cells = RecordCells(l, i, keys);
    int32_t n = FexAppend(t);
    for (size_t k = 0; k < l.fields.size(); ++k) {
      const Field& f = l.fields[k];
      // std::stoi and std::stold throw on sample cells that are not numeric.
      if (f.type == 'I') FexSetInteger(t, f.name, std::stoi(cells[k]));
      else if (f.type == 'F') FexSetFloat(t, f.name, std::stold(cells[k]));
      else if (f.type == 'T') FexSetDate(t, f.name, ParseDate(cells[k]));
      else FexSetString(t, f.name, cells[k]);
    }
    FexPost(t, n);
  }
  FexClose(t);
}

}  // namespace

std::vector<Generated> Mix(int records) {
  // Integer division: fewer records than kRecordsPerUnit give zero units, leaving only the single
  // TMVSEQP and TMVSDESCARGA rows.
  int units = records / kRecordsPerUnit;
  return {{"TMVSEQP", 1},      {"TMVSDESCARGA", 1},    {"TMVSCAB", units},
          {"TMVSITE", 4 * units}, {"TMVSFINANC", units}, {"TMVOCLI", units},
          {"TMVSCOBRANCAS", units}};
}

void BuildDescarga(const std::map<std::string, Layout>& layouts, int records, const std::string& package,
                   const Keys& keys) {
  // Tables go to a "pack" folder beside the package; BuildPackage writes descarga.zfx there, which
  // is then moved to the requested path before the folder is removed.
  fs::path scratch = fs::path(package).parent_path() / "pack";
  fs::create_directories(scratch);
  for (const Generated& g : Mix(records))
    WriteTable(layouts.at(g.table), g.count, (scratch / (g.table + ".FEX")).string(), keys);
  BuildPackage(scratch.string() + "/*.FEX", "descarga", true, false);
  fs::rename(scratch / "descarga.zfx", package);
  fs::remove_all(scratch);
}

// -------------------------------------------------------------- databases

void Database::SwitchOffOrders(const std::string& database) const {
  // Uses its own session and commits at once, so the change is visible to the run that follows; it
  // sets IDPROC on every row of TMVSPARAMGL.
  auto sql = Session(database);
  soci::transaction tr(*sql);
  *sql << "UPDATE TMVSPARAMGL SET IDPROC = '0'";
  tr.commit();
}

// ------------------------------------------------------------------ floor

namespace {

struct FloorColumn {
  std::string column;
  std::string source;  // a field name, or @code @order @now @ident @team, or '=' text
};
struct FloorTable {
  std::string layout, table;
  std::vector<FloorColumn> columns;
};

// "CDPED=@code" gives column CDPED with source "@code", and "IDEXP==0" gives source "=0" because
// the split is at the first '='; empty items from repeated spaces are skipped.
std::vector<FloorColumn> Columns(const std::string& columnList) {
  std::vector<FloorColumn> out;
  for (const std::string& item : Split(columnList, ' ')) {
    if (item.empty()) continue;
    size_t eq = item.find('=');
    if (eq == std::string::npos) out.push_back({item, item});
    else out.push_back({item.substr(0, eq), item.substr(eq + 1)});
  }
  return out;
}

std::vector<FloorTable> FloorTables() {
  // Starts with a space so it joins whichever list it is appended to; TMVSEQP and TMVSDESCARGA
  // have no entry here, so the floor never inserts them.
  const std::string book = " DTPROC=@now NUPROC=@ident IDEXP==0";
  return {
      {"TMVSCAB", "TMVSCAB",
       Columns("CDCL CDCNPG CDEQP CDMW CDPED=@code CDTPVD DSOBS DTCRIA DTALT DTFECH DTENT IDSTS "
               "NUPECL" + book + " VLPED IDMDNG IDTPPD IDCAN NUNOTA NUSERI VLICMS VLST VLPDIM "
               "DTFAT IDEMI QTREIM DTEMIS VLBSIC VLBSST")},
      {"TMVSITE", "TMVSITE",
       Columns("CDPED=@order CDPROD CDGRAD QTDVND VLTAB VLVEND PCDSAC CDTRIB VLICMS PCBSIC PCALIC "
               "VLST PCBSST PCALST VLITIM DSCFOP VLPROD VLBSIC VLBSST")},
      {"TMVSFINANC", "TMVSFINANC",
       Columns("NUPGTO=@code CDPED=@order IDFORM NUPARC IDTPBO IDTPCH NUCART NUBCBL NUNOSS NUCHEQ "
               "NUBCCH DSAGCH NUCTCH DTVENC VLPG" + book + " DSMSEX== IDSTS==1 DTPGTO DSNMTR "
               "DSCPF")},
      {"TMVOCLI", "TMVSCLIALT",
       Columns("CDCL=@code CDCID CDATIV CDCNPG CDEQP=@team CDTPVD DSRAZ DSFAN DSCGCP DSIERG VLCRED "
               "IDPFPJ IDBLQ IDTITV NUDSIN DSOBS DSENDP DSBAIP DSCEPP DSTLPR DSFAXP DSENDC DSBAIC "
               "CDCIDC DSCEPC IDIAE DSEDEN CDCIDE DSBAEN NUCPEN" + book)},
      {"TMVSCOBRANCAS", "TMVSCOBRANCAS",
       Columns("NUTIT CDEQP CDCL DSTPTI DTBAIX QTDICR PCTXJR VLJR VLTPG" + book + " DSMSEX==")},
  };
}

// Trims spaces only; an all-space cell becomes "".
std::string Trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

}  // namespace

double RunFloor(const Database& engine, const std::string& database, const std::map<std::string, Layout>& layouts,
                int records, const Keys& keys) {
  auto start = std::chrono::steady_clock::now();
  // The clock starts before the session opens, so connecting counts toward the floor time.
  std::unique_ptr<soci::session> session = engine.Session(database);
  soci::session& sql = *session;
  soci::transaction tr(sql);
  std::map<std::string, int> counts;
  for (const Generated& g : Mix(records)) counts[g.table] = g.count;
  // One counter runs across all tables, so @code values 1000001, 1000002 and so on never repeat
  // within a run.
  int code = 1000000;
  const std::string now = "2026-12-11 12:00:00";
  for (const FloorTable& ft : FloorTables()) {
    const Layout& l = layouts.at(ft.layout);
    // values is sized once per table, because each element is bound by reference below.
    std::vector<std::string> values(ft.columns.size());
    std::vector<soci::indicator> nulls(ft.columns.size(), soci::i_ok);
    std::string names, params;
    for (size_t k = 0; k < ft.columns.size(); ++k) {
      // Three columns produce "A,B,C" and ":p1,:p2,:p3".
      names += (k ? "," : "") + ft.columns[k].column;
      params += (k ? ",:p" : ":p") + std::to_string(k + 1);
    }
    soci::statement st(sql);
    for (size_t k = 0; k < values.size(); ++k) st.exchange(soci::use(values[k]));
    st.alloc();
    st.prepare("INSERT INTO " + ft.table + " (" + names + ") VALUES (" + params + ")");
    st.define_and_bind();
    // Uses the layout's count, so TMVSCLIALT gets as many rows as TMVOCLI has records.
    for (int i = 0; i < counts[ft.layout]; ++i) {
      std::vector<std::string> cells = RecordCells(l, i, keys);
      for (size_t k = 0; k < ft.columns.size(); ++k) {
        const std::string& src = ft.columns[k].source;
        // An empty literal such as "DSMSEX==" is sent as a single space, and every field source is
        // trimmed of padding.
        if (src == "@code") values[k] = std::to_string(++code);
        else if (src == "@order") values[k] = Trimmed(cells[l.Index("CDPED")]);
        else if (src == "@now") values[k] = now;
        else if (src == "@ident") values[k] = kIdent;
        else if (src == "@team") values[k] = kTeam;
        else if (src[0] == '=') values[k] = src.substr(1).empty() ? " " : src.substr(1);
        else values[k] = Trimmed(cells[l.Index(src)]);
      }
      st.execute(true);
    }
  }
  // One commit covers every table, so the commit's cost is inside the returned time.
  tr.commit();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace bench
