// The descarga's summary, collections and their payments, return manifests.
#include "processing/handlers/handlers.h"
#include "processing/handlers/common.h"
#include "processing/runparams.h"
#include "processing/db/sqlliteral.h"
#include "qsmlib/helpers.h"

namespace {
// DSQSMS keeps at most the first 16 characters of QsmsDescription; substr leaves a shorter
// description whole.
constexpr std::size_t kDescargaDescriptionLength = 16;  // DSQSMS of TMVSDESCARGA
}

bool ImportTMVSDESCARGA(TFEX& t) {
  static const std::string sql = InsertSql(
      "TMVSDESCARGA", {"CDINC", "CDEQP", "DSQSMS", "DTDSG", "QTPED", "DTULRT", "NUVERS", "NUHASH",
                       "QTCLNV", "QTCLAL", "QTCLEX", "QTPECN", "QTMNV"});
  // Set first: the retorno of a failed run still lists from this date.
  LastRetornoDate = SqlDateLiteral(DateTimeToStr(FexGetDate(t, "DTULRT")));
  std::string code = NextGeneratorValue("INC_TMVSDESCARGA");
  TRowValues row(t, sql);
  row.NumberText(code);
  row.Text("CDEQP");
  row.Value(QsmsDescription.substr(0, kDescargaDescriptionLength));
  row.Date("DTDSG");
  row.Number("QTPED");
  row.Date("DTULRT");
  row.Text("NUVERS");
  // NUHASH takes DescargaHash of the run, not a field of the record.
  row.Value(DescargaHash);
  row.Number("QTCLNV");
  row.Number("QTCLAL");
  row.Number("QTCLEX");
  row.Number("QTPECN");
  row.Number("QTMNV");
  return row.Execute();
}

// Collections, like their payments in file 10, keep the device's NUTIT and CDCL as read; no code
// is mapped.
bool ImportTMVSCOBRANCAS(TFEX& t) {
  static const std::string sql = InsertSql(
      "TMVSCOBRANCAS", {"NUTIT", "CDEQP", "CDCL", "DSTPTI", "DTBAIX", "QTDICR", "PCTXJR", "VLJR",
                        "VLTPG", "DTPROC", "NUPROC", "IDEXP", "DSMSEX"});
  TRowValues row(t, sql);
  row.Text("NUTIT");
  row.Text("CDEQP");
  row.Text("CDCL");
  row.Text("DSTPTI");
  row.Date("DTBAIX");
  row.Integer("QTDICR");
  row.Number("PCTXJR");
  row.Number("VLJR");
  row.Number("VLTPG");
  row.Bookkeeping();
  // DSMSEX is a single blank, after the bookkeeping columns.
  row.Value(" ");
  return row.Execute();
}

// Unlike most staging rows here, no bookkeeping columns are written for a collection payment.
bool ImportTMVSPGTOCOB(TFEX& t) {
  static const std::string sql = InsertSql(
      "TMVSPGTOCOB", {"NUPGTO", "NUTIT", "CDCL", "DSTPTI", "IDFORM", "IDTPCH", "NUCHEQ", "NUBCCH",
                      "DSAGCH", "NUCTCH", "VLPG", "DSNMTR", "DSCPF"});
  TRowValues row(t, sql);
  row.Text("NUPGTO");
  row.Text("NUTIT");
  row.Text("CDCL");
  row.Text("DSTPTI");
  row.Text("IDFORM");
  row.Text("IDTPCH");
  row.Text("NUCHEQ");
  row.Text("NUBCCH");
  row.Text("DSAGCH");
  row.Text("NUCTCH");
  row.Number("VLPG");
  row.Text("DSNMTR");
  row.Text("DSCPF");
  return row.Execute();
}

// Return manifests follow the order scheme under kind 3: a new code from INC_TMVSCBMANIFRET, with
// the pair recorded before the insert, so the items of file 12 map their CDRET to it.
bool ImportTMVSCBMANIFRET(TFEX& t) {
  static const std::string sql = InsertSql(
      "TMVSCBMANIFRET", {"CDRET", "CDEQP", "DSPLAC", "DTEMIS", "DSMRMD", "DTPROC", "NUPROC",
                         "IDEXP", "DSMSEX", "IDSTS"});
  std::string newCode = NextGeneratorValue("INC_TMVSCBMANIFRET");
  CodeControlList.push_back({StripBlanks(FexGetString(t, "CDRET")), newCode, 3});
  TRowValues row(t, sql);
  row.Value(StripBlanks(newCode));
  row.Text("CDEQP");
  row.Text("DSPLAC");
  row.Date("DTEMIS");
  row.Text("DSMRMD");
  row.Bookkeeping();
  row.Value(" ");
  // IDSTS is read from the record, after the blank DSMSEX.
  row.Text("IDSTS");
  return row.Execute();
}

bool ImportTMVSITMANIFRET(TFEX& t) {
  static const std::string sql = InsertSql("TMVSITMANIFRET", {"CDRET", "CDPROD", "QTPROD"});
  TRowValues row(t, sql);
  // The kind byte leads the index key, so a manifest code equal to an order code still maps to the
  // manifest's new code.
  row.Value(MapCode(StripBlanks(FexGetString(t, "CDRET")), 3));
  row.Text("CDPROD");
  // QTPROD is bound as a bare integer, read as the table layer reads it.
  row.Integer("QTPROD");
  return row.Execute();
}
