// Order headers, order items and order payments.
#include "processing/handlers/handlers.h"
#include "processing/handlers/common.h"
#include "processing/runparams.h"
#include "qsmlib/helpers.h"

// Each order header gets a fresh code from INC_TMVSCAB, and the pair of device code and new code
// is kept under kind 0. The items and payments files come later in the list and bind the new code
// through MapCode. Values are bound as :p1, :p2 and so on in append order, so each append must
// keep its column's place in the list above.
bool ImportTMVSCAB(TFEX& t) {
  static const std::string sql = InsertSql(
      "TMVSCAB", {"CDCL",   "CDCNPG", "CDEQP",  "CDMW",   "CDPED",  "CDTPVD", "DSOBS",  "DTCRIA",
                  "DTALT",  "DTFECH", "DTENT",  "IDSTS",  "NUPECL", "DTPROC", "NUPROC", "IDEXP",
                  "VLPED",  "IDMDNG", "IDTPPD", "IDCAN",  "NUNOTA", "NUSERI", "VLICMS", "VLST",
                  "VLPDIM", "DTFAT",  "IDEMI",  "QTREIM", "DTEMIS", "VLBSIC", "VLBSST"});
  std::string newCode = NextGeneratorValue("INC_TMVSCAB");
  // Recorded before the row is written: the items of the order follow it
  // even when this insert is refused and the run ends.
  CodeControlList.push_back({StripBlanks(FexGetString(t, "CDPED")), newCode, 0});

  TRowValues row(t, sql);
  row.Text("CDCL");
  row.Text("CDCNPG");
  row.Text("CDEQP");
  row.Text("CDMW");
  // CDPED takes the drawn code with blanks stripped, while CodeControlList keeps newCode as it was
  // drawn.
  row.Value(StripBlanks(newCode));
  row.Text("CDTPVD");
  // DSOBS goes through RemoveQuotes after trimming, unlike the other text columns read with
  // row.Text.
  row.Value(RemoveQuotes(StripBlanks(FexGetString(t, "DSOBS"))));
  row.Date("DTCRIA");
  row.Date("DTALT");
  row.Date("DTFECH");
  row.Date("DTENT");
  row.Text("IDSTS");
  row.Text("NUPECL");
  // DTPROC, NUPROC and IDEXP, the 14th to 16th columns of the list.
  row.Bookkeeping();
  row.Number("VLPED");
  row.Text("IDMDNG");
  row.Text("IDTPPD");
  row.Text("IDCAN");
  row.Text("NUNOTA");
  row.Text("NUSERI");
  row.Number("VLICMS");
  row.Number("VLST");
  row.Number("VLPDIM");
  row.Date("DTFAT");
  row.Text("IDEMI");
  row.Integer("QTREIM");
  row.Date("DTEMIS");
  row.Number("VLBSIC");
  row.Number("VLBSST");
  return row.Execute();
}

bool ImportTMVSITE(TFEX& t) {
  static const std::string sql = InsertSql(
      "TMVSITE", {"CDPED", "CDPROD", "CDGRAD", "QTDVND", "VLTAB",  "VLVEND", "PCDSAC",
                  "CDTRIB", "VLICMS", "PCBSIC", "PCALIC", "VLST",  "PCBSST", "PCALST",
                  "VLITIM", "DSCFOP", "VLPROD", "VLBSIC", "VLBSST"});
  TRowValues row(t, sql);
  // The device's order code becomes the code its header drew; a code with no header entry in this
  // run is bound unchanged.
  row.Value(MapCode(StripBlanks(FexGetString(t, "CDPED")), 0));
  row.Text("CDPROD");
  row.Text("CDGRAD");
  // Number takes the stored digits directly when PlainNumberText accepts them, and formats the
  // binary value otherwise. For example, "  12345" with precision 2 gives "123.45".
  row.Number("QTDVND");
  row.Number("VLTAB");
  row.Number("VLVEND");
  row.Number("PCDSAC");
  row.Text("CDTRIB");
  row.Number("VLICMS");
  row.Number("PCBSIC");
  row.Number("PCALIC");
  row.Number("VLST");
  row.Number("PCBSST");
  row.Number("PCALST");
  row.Number("VLITIM");
  row.Text("DSCFOP");
  row.Number("VLPROD");
  row.Number("VLBSIC");
  row.Number("VLBSST");
  return row.Execute();
}

bool ImportTMVSFINANC(TFEX& t) {
  static const std::string sql = InsertSql(
      "TMVSFINANC", {"NUPGTO", "CDPED",  "IDFORM", "NUPARC", "IDTPBO", "IDTPCH", "NUCART", "NUBCBL",
                     "NUNOSS", "NUCHEQ", "NUBCCH", "DSAGCH", "NUCTCH", "DTVENC", "VLPG",   "DTPROC",
                     "NUPROC", "IDEXP",  "DSMSEX", "IDSTS",  "DTPGTO", "DSNMTR", "DSCPF"});
  std::string payment = NextGeneratorValue("INC_TMVSFINANC");
  TRowValues row(t, sql);
  // The drawn payment number is bound as a number, trimmed of surrounding blanks.
  row.NumberText(payment);
  row.Value(MapCode(StripBlanks(FexGetString(t, "CDPED")), 0));
  row.Text("IDFORM");
  row.Text("NUPARC");
  row.Text("IDTPBO");
  row.Text("IDTPCH");
  // NUCART is read as an integer but bound as text; a stored 42 binds "42".
  row.QuotedInteger("NUCART");
  row.Text("NUBCBL");
  row.Text("NUNOSS");
  row.Text("NUCHEQ");
  row.Text("NUBCCH");
  row.Text("DSAGCH");
  row.Text("NUCTCH");
  row.Date("DTVENC");
  row.Number("VLPG");
  row.Bookkeeping();
  row.Value(" ");
  row.Value("1");
  row.Date("DTPGTO");
  row.Text("DSNMTR");
  row.Text("DSCPF");
  return row.Execute();
}
