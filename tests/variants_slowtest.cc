// Back offices and devices that differ from the reference ones in ways the
// program must take: procedures with more parameters than it uses, columns
// of other types, values with control characters at their ends, padded or
// unusually written packages, team codes that are not numbers. Each case
// runs the built program against a fresh embedded database changed for it.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "qsmlib/compress.h"
#include "qsmlib/cp1252.h"
#include "support/descarga_run.h"

namespace {

// Throws instead of returning null, so a missing table fails the test with its name rather than
// dereferencing null.
const fixture::FexContents& Table(const std::vector<fixture::FexContents>& retorno, const std::string& name) {
  const fixture::FexContents* t = fixture::FindTable(retorno, name);
  if (t == nullptr) throw std::runtime_error("retorno without " + name);
  return *t;
}

// The status record's CDRET and DSMSG.
std::pair<int, std::string> Status(const DescargaJob& job) {
  // Reads the retorno afresh on each call, so after a second run it reflects that run.
  const auto retorno = job.Retorno();
  const fixture::FexContents& status = Table(retorno, "TMVSSTSRETORNO");
  // stoi throws on an empty or non-numeric CDRET, which fails the test.
  return {std::stoi(status.Get(0, "CDRET")), status.Get(0, "DSMSG")};
}

const std::string kSuccess = "Descarga processada com sucesso!";

// A procedure's body as the database keeps it (the text after AS).
std::string ProcedureBody(const DescargaJob& job, const std::string& name) {
  // The CAST brings the procedure source, a BLOB, back as text through Query; at(0) throws when no
  // procedure has this name.
  return job.Query("SELECT CAST(RDB$PROCEDURE_SOURCE AS VARCHAR(8000)) FROM RDB$PROCEDURES "
                   "WHERE RDB$PROCEDURE_NAME = '" + name + "'").at(0).at(0);
}

// Runs one statement through the engine's own script tool: procedure bodies
// hold colons that the test's client would take for parameters.
void ExecuteScript(const DescargaJob& job, const std::string& statement) {
  // SET TERM makes ^ the terminator so the semicolons inside a procedure body do not end the
  // statement early; SET TERM ; ^ restores it before COMMIT.
  const std::string script = job.tmp / "change.sql";
  testutil::WriteFileBytes(script, "CONNECT '" + job.database + "' USER 'SYSDBA';\nSET TERM ^ ;\n" + statement +
                                       "^\nSET TERM ; ^\nCOMMIT;\n");
  // -b makes isql stop with a nonzero exit at the first error, so a rejected change fails the test
  // here.
  const testutil::RunResult r = testutil::RunProgram("/usr/bin/isql-fb", {"-q", "-b", "-i", script});
  ASSERT_EQ(r.exitCode, 0) << r.output;
}

// The package text of a built package, changed line by line and packed again.
void RewritePackage(const DescargaJob& job, const std::function<void(std::vector<std::string>&)>& change) {
  const std::string text = job.tmp / "package.txt";
  ASSERT_TRUE(DecompressFile(job.package, text));
  const std::string bytes = testutil::ReadFileBytes(text);
  std::vector<std::string> lines;
  // Splits on CR LF and drops the ends; every line gets CR LF back when packing, so "A\r\nB\r\n"
  // becomes {"A", "B"} and is written back the same way.
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t end = bytes.find("\r\n", at);
    lines.push_back(bytes.substr(at, end - at));
    at = end + 2;
  }
  change(lines);
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  testutil::WriteFileBytes(text, out);
  ASSERT_TRUE(CompressFile(text, job.package, 6));
}

// ------------------------------------------------------------ configuration

TEST(Configuration, FileWithoutItsSectionIsAKeyThatDidNotOpen) {
  // Each case gives the program an INI file only; they differ in whether the [VerUvav] section is
  // there, and none holds values.
  struct Case {
    const char* what;
    std::string ini;
    bool opened;
  } cases[] = {
      {"empty file", "", false},
      {"another section only", "[Outra]\nDatabase=/x.fdb\nSGBD=InterBase\n", false},
      {"the section, without values", "[VerUvav]\n", true},
  };
  // Literals with accented letters go through _cp so they match the bytes the log holds.
  const std::string notOpened = "Não conseguiu obter os parâmetros para conexão com o banco de dados."_cp;
  for (const Case& c : cases) {
    testutil::TempDir tmp;
    testutil::MakeDirs(tmp / "out");
    testutil::WriteFileBytes(tmp / "veruvav.ini", c.ini);
    testutil::RunResult r = testutil::RunProgram(
        VERUVAV_BINARY, {"-I", tmp / "in.zfx", "-O", tmp / "out/ret.zfx", "-S", "x", "-A", "DF"}, {},
        {{"VERUVAV_CONFIG", tmp / "veruvav.ini"}});
    // Exit 1 in every case: even an opened section leaves the database type empty, and an empty
    // type is refused.
    EXPECT_EQ(r.exitCode, 1) << c.what;
    const std::string log = testutil::ReadFileBytes(tmp / "debug_veruvav.txt");
    // Exactly one of the two messages appears: the not-opened one without the section, the opened
    // one and the parameter listing with it.
    EXPECT_EQ(log.find(notOpened) != std::string::npos, !c.opened) << c.what;
    EXPECT_EQ(log.find("Conseguiu abrir a chave de registro.") != std::string::npos, c.opened) << c.what;
    EXPECT_EQ(log.find("Parâmetros para conexão : SGBD     - "_cp) != std::string::npos, c.opened) << c.what;
    // Every value empty either way.
    EXPECT_NE(log.find("O banco de dados  não é suportado! O sistema será finalizado!"_cp), std::string::npos)
        << c.what;
  }
}

// ------------------------------------------------------ generator procedure

std::string GeneratorProcedure(const std::string& parameters, const std::string& manifestValue,
                               const std::string& more) {
  // Only the parameter list, the INC_TMVSCBMANIFRET branch and the trailing statements vary; the
  // other generator names keep their branches, and any name outside them raises E_TRV_GERADOR.
  return "ALTER PROCEDURE TRV_GEN_INCREMENTA " + parameters +
         " AS BEGIN "
         "IF (INC_GENERATOR = 'INC_TMVSCAB') THEN RETORNO = GEN_ID(INC_TMVSCAB, 1); "
         "ELSE IF (INC_GENERATOR = 'INC_TMVSCLIALT') THEN RETORNO = GEN_ID(INC_TMVSCLIALT, 1); "
         "ELSE IF (INC_GENERATOR = 'INC_TMVSMNVCL') THEN RETORNO = GEN_ID(INC_TMVSMNVCL, 1); "
         "ELSE IF (INC_GENERATOR = 'INC_TMVSFINANC') THEN RETORNO = GEN_ID(INC_TMVSFINANC, 1); "
         "ELSE IF (INC_GENERATOR = 'INC_TMVSDESCARGA') THEN RETORNO = GEN_ID(INC_TMVSDESCARGA, 1); "
         "ELSE IF (INC_GENERATOR = 'INC_TMVSCBMANIFRET') THEN RETORNO = " + manifestValue + "; "
         "ELSE EXCEPTION E_TRV_GERADOR; " + more + " END";
}

// Each case alters the generator procedure before the run and checks the export, the manifest code
// in header and items, and a success status.
TEST(GeneratorProcedure, OtherParametersAndALongerValueAreTaken) {
  struct Case {
    const char* what;
    std::vector<std::string> statements;
    std::string manifestCode;
  } cases[] = {
      {"an output before RETORNO",
       {GeneratorProcedure("(INC_GENERATOR VARCHAR(63)) RETURNS (OUTRO INTEGER, RETORNO VARCHAR(30))",
                           "GEN_ID(INC_TMVSCBMANIFRET, 1)", "OUTRO = -1;")},
       "1"},
      {"an input and an output after them",
       {GeneratorProcedure("(INC_GENERATOR VARCHAR(63), ORIGEM VARCHAR(10)) "
                           "RETURNS (RETORNO VARCHAR(30), QUANDO TIMESTAMP)",
                           "GEN_ID(INC_TMVSCBMANIFRET, 1)",
                           "IF (ORIGEM IS NOT NULL) THEN EXCEPTION E_TRV_GERADOR; QUANDO = CURRENT_TIMESTAMP;")},
       "1"},
      {"a RETORNO of 40 holding 35 characters",
       {"DROP TABLE TMVSCBMANIFRET",
        "CREATE TABLE TMVSCBMANIFRET (CDRET VARCHAR(40) NOT NULL PRIMARY KEY, CDEQP VARCHAR(10), "
        "DSPLAC VARCHAR(20), DTEMIS TIMESTAMP, DSMRMD VARCHAR(100), DTPROC TIMESTAMP, NUPROC VARCHAR(60), "
        "IDEXP VARCHAR(10), DSMSEX VARCHAR(300), IDSTS VARCHAR(10))",
        "ALTER TABLE TMVSITMANIFRET ALTER CDRET TYPE VARCHAR(40)",
        GeneratorProcedure("(INC_GENERATOR VARCHAR(63)) RETURNS (RETORNO VARCHAR(40))",
                           "'MANIFESTO-' || LPAD(GEN_ID(INC_TMVSCBMANIFRET, 1), 25, '0')", "")},
       "MANIFESTO-0000000000000000000000001"},
  };
  // In the third case LPAD pads the generator value to 25 digits behind the 10-character prefix,
  // 35 characters in all, more than the VARCHAR(30) RETORNO of the other cases, so both manifest
  // tables are widened to 40 first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DescargaJob job;
    job.BuildPackage();
    for (const std::string& s : c.statements) job.Execute(s);
    testutil::RunResult r = job.Run();
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Both orders of the package reach TAFCAB under NUPROC JOB1.
    EXPECT_EQ(job.Count("TAFCAB WHERE NUPROC = 'JOB1'"), 2);
    EXPECT_EQ(job.Query("SELECT CDRET FROM TMVSCBMANIFRET"), (stagingdb::Rows{{c.manifestCode}}));
    // In storage order the first item takes the generated code and the second keeps its own R9.
    EXPECT_EQ(job.Query("SELECT CDRET FROM TMVSITMANIFRET ORDER BY RDB$DB_KEY"),
              (stagingdb::Rows{{c.manifestCode}, {"R9"}}));
    EXPECT_EQ(Status(job), std::make_pair(1, kSuccess));
  }
}

// ------------------------------------------ procedures that return values

TEST(ExportAndOrdersProcedures, OutputsDoNotMakeThemFail) {
  struct Case {
    const char* what;
    // Built from the job, so a case can reuse the procedure's current body and change only its
    // header.
    std::function<std::string(const DescargaJob&)> statement;
    int cdret;
    std::string message;
    long exported;
  } cases[] = {
      {"export with outputs",
       [](const DescargaJob& j) {
         return "ALTER PROCEDURE TRV_EXP_TMVS_TAF (NUPROC_EXP VARCHAR(60)) "
                "RETURNS (QTDPED INTEGER, MENSAGEM VARCHAR(100)) AS " + ProcedureBody(j, "TRV_EXP_TMVS_TAF");
       },
       1, kSuccess, 2},
      {"orders procedure with an output",
       [](const DescargaJob& j) {
         return "ALTER PROCEDURE VUDIDEVADUZAVERARED RETURNS (ATENDIDOS INTEGER) AS " +
                ProcedureBody(j, "VUDIDEVADUZAVERARED");
       },
       1, kSuccess, 2},
      {"export with outputs that raises",
       [](const DescargaJob&) {
         return std::string("ALTER PROCEDURE TRV_EXP_TMVS_TAF (NUPROC_EXP VARCHAR(60)) RETURNS (QTDPED INTEGER) "
                            "AS DECLARE VARIABLE I INTEGER; BEGIN I = 1 / 0; END");
       },
       2, "Descarga não processada, houve erro na exportação entre as tabelas TMVSs e TAFs da Tarvos."_cp, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DescargaJob job;
    job.BuildPackage();
    ExecuteScript(job, c.statement(job));
    job.Execute("UPDATE TMVSPARAMGL SET IDPROC = '1'");
    testutil::RunResult r = job.Run();
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Exit 0 even when the export raises: the failure shows only as CDRET 2 and its message in the
    // status record.
    EXPECT_EQ(Status(job), std::make_pair(c.cdret, c.message));
    EXPECT_EQ(job.Count("TAFCAB WHERE NUPROC = 'JOB1'"), c.exported);
    // Holds for every case, including the one whose export raises.
    EXPECT_FALSE(job.LogHas("não foi executada corretamente"_cp));
    if (c.exported > 0) {
      EXPECT_TRUE(job.LogHas("Finaliza a execução da procedure para atualização das quantidades."_cp));
      // No exported item is left with QTDE_ATENDIDA NULL, which shows the orders procedure ran
      // despite its new output.
      EXPECT_EQ(job.Count("TAFITE I JOIN TAFCAB C ON C.COD_PEDIDO = I.COD_PEDIDO "
                          "WHERE C.NUPROC = 'JOB1' AND I.QTDE_ATENDIDA IS NULL"),
                0);
    }
  }
}

// -------------------------------------------------- blanks, not controls

TEST(TextValues, LoseTheirBlanksOnly) {
  DescargaJob job;
  job.Table("TMVSCAB").Cell(0, "DSOBS") = "\tEntregar dmanhã\r\n"_cp;
  job.Table("TMVOCTT").Cell(0, "DSCTT") = " Maria\x1F  ";
  fixture::Table& customers = job.Table("TMVOCLI");
  // Widened to 3 so the two characters of "I\t" fit the field the package declares.
  customers.fields[customers.FieldIndex("IDIAE")].size = 3;
  customers.Cell(0, "IDIAE") = "I\t";  // not "I": the device's own code is kept
  job.Table("TMVSCBMANIFRET").Cell(0, "CDRET") = "R1\r";
  job.BuildPackage();
  job.KeepStagedRows();
  // A generator value with a blank and a TAB around it.
  job.Execute(GeneratorProcedure("(INC_GENERATOR VARCHAR(63)) RETURNS (RETORNO VARCHAR(30))",
                                 "GEN_ID(INC_TMVSCBMANIFRET, 1)",
                                 "IF (INC_GENERATOR = 'INC_TMVSCAB') THEN RETORNO = ' ' || RETORNO || ASCII_CHAR(9);"));
  // The procedure returns a blank, the value and a TAB for INC_TMVSCAB, so the first order's code
  // comes back as " 1\t".
  testutil::RunResult r = job.Run();
  ASSERT_EQ(r.exitCode, 0) << r.output;
  struct Case {
    const char* what;
    std::string select;
    stagingdb::Rows expected;
  } cases[] = {
      {"text with a TAB, CR and LF at its ends", "SELECT DSOBS FROM TMVSCAB WHERE CDPED = '1' || ASCII_CHAR(9)",
       {{"\tEntregar dmanhã\r\n"_cp}}},
      {"text with a control character before its blanks", "SELECT DSCTT FROM TMVSCTT ORDER BY RDB$DB_KEY ROWS 1",
       {{"Maria\x1F"}}},
      {"IDIAE with a TAB", "SELECT CDCL, IDIAE FROM TMVSCLIALT WHERE CDCL = 'N0001'", {{"N0001", "I\t"}}},
      {"generator value trimmed of its blank only", "SELECT CDPED FROM TMVSCAB ORDER BY RDB$DB_KEY",
       {{"1\t"}, {"2\t"}}},
      {"items take the value as returned", "SELECT DISTINCT CDPED FROM TMVSITE WHERE CDPED LIKE ' %'",
       {{" 1\t"}, {" 2\t"}}},
      {"a code with a CR matches no item", "SELECT CDRET FROM TMVSITMANIFRET ORDER BY RDB$DB_KEY", {{"R1"}, {"R9"}}},
  };
  // Trace of the generator case: " 1\t" is stored in the header as "1\t", the leading blank
  // trimmed and the TAB kept, while the items keep " 1\t"; the contact value loses its leading and
  // trailing blanks but keeps the 0x1F before them; "R1\r" no longer matches item R1, so both
  // items keep R1 and R9.
  for (const Case& c : cases) EXPECT_EQ(job.Query(c.select), c.expected) << c.what;
}

// --------------------------------------------------- dates into text columns

TEST(DateTimes, IntoTextColumnsStoreTheLiteralsText) {
  DescargaJob job;
  job.BuildPackage();
  // Three date columns become VARCHAR(30), so the program's date literals land as text in
  // dd/mm/yyyy hh:mm:ss form.
  for (const char* s : {"ALTER TABLE TMVSCAB DROP DTFECH", "ALTER TABLE TMVSCAB ADD DTFECH VARCHAR(30)",
                        "ALTER TABLE TMVSCAB DROP DTFAT", "ALTER TABLE TMVSCAB ADD DTFAT VARCHAR(30)",
                        "ALTER TABLE TMVSCOBRANCAS DROP DTPROC", "ALTER TABLE TMVSCOBRANCAS ADD DTPROC VARCHAR(30)"})
    job.Execute(s);
  testutil::RunResult r = job.Run();
  ASSERT_EQ(r.exitCode, 0) << r.output;
  struct Case {
    const char* what;
    std::string select;
    stagingdb::Rows expected;
  } cases[] = {
      {"a date-time", "SELECT DTFECH FROM TMVSCAB ORDER BY DTFECH", {{"01/12/2024 09:30:00"}, {"01/12/2024 10:10:00"}}},
      {"a midnight: the date and a blank", "SELECT DISTINCT DTFAT FROM TMVSCAB", {{"01/01/1970 "}}},
      {"a date column beside them stays a date", "SELECT DISTINCT DTENT FROM TMVSCAB WHERE CDCL = 'C001'",
       {{"2024-01-15 00:00:00"}}},
  };
  // A midnight keeps only its date and a trailing blank, while DTENT, still a date column, comes
  // back through the staging reader as yyyy-mm-dd hh:mm:ss.
  for (const Case& c : cases) EXPECT_EQ(job.Query(c.select), c.expected) << c.what;
  // Only the form of DTPROC is checked, not its value.
  const stagingdb::Rows now = job.Query("SELECT DTPROC FROM TMVSCOBRANCAS");
  ASSERT_FALSE(now.empty());
  EXPECT_TRUE(std::regex_match(now[0][0], std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)"))) << now[0][0];

  // Too narrow for the text: refused as the statement would be.
  DescargaJob narrow;
  // "01/12/2024 09:30:00" has 19 characters, more than VARCHAR(10), so the first TMVSCAB line is
  // refused, the run exits 5 and no header stays.
  narrow.BuildPackage();
  narrow.Execute("ALTER TABLE TMVSCAB DROP DTFECH");
  narrow.Execute("ALTER TABLE TMVSCAB ADD DTFECH VARCHAR(10)");
  r = narrow.Run();
  EXPECT_EQ(r.exitCode, 5) << r.output;
  EXPECT_TRUE(narrow.LogHas("Erro na linha (1) na importação do arquivo : TMVSCAB.FEX"_cp));
  EXPECT_EQ(narrow.Count("TMVSCAB"), 0);
}

// ---------------------------------------------------------------- numbers

TEST(NumberText, PlainFromOneHundredThousandthToFifteenDigits) {
  DescargaJob job;
  fixture::Table& cab = job.Table("TMVSCAB");
  struct Case {
    const char* field;
    int size, precision;
    const char* sent;
    const char* literal;  // as the refused statement shows it
  } cases[] = {
      {"VLICMS", 15, 8, "0.00005", "0.00005"},
      {"VLST", 15, 8, "-0.00002", "-0.00002"},
      {"VLPDIM", 15, 8, "0.000001", "1E-6"},
      {"VLBSIC", 20, 0, "1000000000000000", "1E15"},
      {"VLBSST", 20, 0, "1234567890123456", "1.23456789012346E15"},
  };
  // Each field's declared size and precision are changed before its value is sent; by the test's
  // name, 0.00005 stays plain while 0.000001, below one hundred thousandth, is written 1E-6.
  for (const Case& c : cases) {
    fixture::FieldSpec& f = cab.fields[cab.FieldIndex(c.field)];
    f.size = c.size;
    f.precision = c.precision;
    cab.Cell(0, c.field) = c.sent;
  }
  job.BuildPackage();
  testutil::RunResult r = job.Run();
  EXPECT_EQ(r.exitCode, 5) << r.output;  // 1E15 does not fit NUMERIC(15,4)
  std::string statement;
  // The loop overwrites statement on each match, so the last failing SQL line in the log is kept.
  for (const std::string& line : job.LogLines())
    if (line.find("Erro na execucao da SQL. Erro:: ") != std::string::npos) statement = line;
  ASSERT_FALSE(statement.empty());
  // Only the text from "Segue query com erro: " on is searched, so the values are found in the
  // statement itself.
  statement = statement.substr(statement.find("Segue query com erro: "));
  // VLICMS, VLST and VLPDIM stand together, VLBSIC and VLBSST close the list.
  EXPECT_NE(statement.find(",0.00005,-0.00002,1E-6,"), std::string::npos) << statement;
  // 1234567890123456 has 16 digits, so it is rounded to 15 significant ones, 1.23456789012346E15,
  // while 1000000000000000 is written 1E15.
  EXPECT_NE(statement.find(",1E15,1.23456789012346E15)"), std::string::npos) << statement;
}

// ----------------------------------------------------------- team codes

TEST(TeamCode, NotANumberIsImportedWithEmptyOrderTables) {
  struct Case {
    const char* code;
  } cases[] = {{"EQ-01"}, {"1 OR 1=1"}};
  // One code has letters and a dash, the other holds SQL text; neither may be used to ask for the
  // team's orders.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    DescargaJob job;
    fixture::Table& eqp = job.Table("TMVSEQP");
    eqp.fields[0].size = 20;
    eqp.Cell(0, "CDEQP") = c.code;
    job.BuildPackage();
    const std::string why =
        "Código da equipe não é um número, os pedidos da equipe não foram consultados : ["_cp + c.code + "]";
    // Imported, committed and exported; the team's orders are not asked for
    // (team 001 has orders in the back office: none reaches this retorno).
    testutil::RunResult r = job.Run();
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(job.Count("TAFCAB WHERE NUPROC = 'JOB1'"), 2);
    // Contacts carry the code unchanged, so it was imported as text.
    EXPECT_EQ(job.Query("SELECT DISTINCT CDEQP FROM TMVSCTT"), (stagingdb::Rows{{c.code}}));
    EXPECT_TRUE(job.LogHas(why));
    auto retorno = job.Retorno();
    EXPECT_EQ(Status(job), std::make_pair(1, kSuccess));
    EXPECT_TRUE(Table(retorno, "TMVSCBPEDRETORNO").rows.empty());
    EXPECT_TRUE(Table(retorno, "TMVSITPEDRETORNO").rows.empty());

    // The same package again: known, its retorno rebuilt the same way.
    r = job.Run();
    // Exit 9 marks a package already processed; its retorno is still written with success and
    // empty order tables.
    EXPECT_EQ(r.exitCode, 9) << r.output;
    retorno = job.Retorno();
    EXPECT_EQ(Status(job), std::make_pair(1, kSuccess));
    EXPECT_TRUE(Table(retorno, "TMVSCBPEDRETORNO").rows.empty());
  }
}

// ------------------------------------------------------ container padding

TEST(Container, PaddingAfterTheTrailerIsNotRead) {
  // Padding appended after the package's end must be ignored, while a damaged trailer still stops
  // the run with exit 3 and nothing imported.
  struct Case {
    const char* what;
    bool damageTrailer;
    char pad;
    std::size_t block;
    int exitCode;
  } cases[] = {
      {"NULs up to 512", false, '\0', 512, 0},
      {"0x1A up to 128", false, '\x1A', 128, 0},
      {"padded, with a damaged CRC", true, '\0', 512, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DescargaJob job;
    job.BuildPackage();
    std::string bytes = testutil::ReadFileBytes(job.package);
    // Flips bits of the eleventh byte from the end, the byte this case treats as part of the
    // trailer's CRC.
    if (c.damageTrailer) bytes[bytes.size() - 11] ^= 0x55;
    // Pads to the next multiple of block: a 1000-byte package gets 512 - 488 = 24 bytes; one
    // already a multiple gets a whole block.
    bytes.append(c.block - bytes.size() % c.block, c.pad);
    testutil::WriteFileBytes(job.package, bytes);
    testutil::RunResult r = job.Run();
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_EQ(job.Count("TMVSCAB"), c.exitCode == 0 ? 2 : 0);
  }
}

// ------------------------------------------------ package text as written

TEST(PackageText, ExtraPartsUnnamedFieldsAndNamelessTablesAreTaken) {
  // Each case edits the decompressed package text and packs it again; the cases treat lines
  // starting 013 as TMVSCAB's field definitions and 014 as its row.
  struct Case {
    const char* what;
    std::function<void(std::vector<std::string>&)> change;
    int exitCode;
  } cases[] = {
      {"a sixth part in every field definition of TMVSCAB",
       [](std::vector<std::string>& lines) {
         // Each ';' becomes ':X:;', so "A:C:3:0:0;" turns into "A:C:3:0:0:X:;"; at moves 4 past
         // the replaced ';', to just after the new one.
         for (std::string& l : lines)
           if (l.rfind("013", 0) == 0)
             for (std::size_t at = 0; (at = l.find(';', at)) != std::string::npos; at += 4) l.replace(at, 1, ":X:;");
       },
       0},
      {"an unnamed and a blank-named field at the end of TMVSCAB",
       [](std::vector<std::string>& lines) {
         for (std::string& l : lines) {
           // Two definitions with an empty and a blank name, and the row gains "abcd" and
           // "00000000007", 4 and 11 characters as the definitions give.
           if (l.rfind("013", 0) == 0) l += ":C:4:0:0;   :I:11:0:0;";
           if (l.rfind("014", 0) == 0) l += "abcd00000000007";
         }
       },
       0},
      {"a nameless table",
       [](std::vector<std::string>& lines) {
         // Inserted after the first line: a small table whose name part is empty.
         lines.insert(lines.begin() + 1, {"XX1:XX:1:", "XX20:", "XX3A:C:3:0:0;", "XX4abc", "XX5"});
       },
       0},
      {"a table name leading out of the directory",
       [](std::vector<std::string>& lines) {
         // The same table named "../fora"; the run must stop with exit 8 and export nothing.
         lines.insert(lines.begin() + 1, {"XX1../fora:XX:1:", "XX20:", "XX3A:C:3:0:0;", "XX4abc", "XX5"});
       },
       8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DescargaJob job;
    job.BuildPackage();
    RewritePackage(job, c.change);
    testutil::RunResult r = job.Run();
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_EQ(job.Count("TAFCAB WHERE NUPROC = 'JOB1'"), c.exitCode == 0 ? 2 : 0);
    // In no case may a file named .FEX appear in in/, nor fora.FEX one level above it.
    EXPECT_FALSE(testutil::FileIsThere(job.tmp / "in/.FEX"));
    EXPECT_FALSE(testutil::FileIsThere(job.tmp / "fora.FEX"));
  }
}

}  // namespace
