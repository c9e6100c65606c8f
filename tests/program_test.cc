// The program body: switches, daily rotation and the exit codes of the built
// binary run as a separate process.
#include <gtest/gtest.h>

#include <filesystem>

#include "main/program.h"
#include "processing/runparams.h"
#include "qsmlib/cp1252.h"
#include "qsmlib/except.h"
#include "qsmlib/helpers.h"
#include "qsmlib/platform/datetime.h"
#include "support/testutil.h"

using testutil::FileIsThere;
using testutil::ReadFileBytes;
using testutil::RunProgram;
using testutil::TempDir;

namespace {

// The run parameters are globals that ReadCommandLine fills; they are reset between cases so
// nothing carries over, and LogLevel starts at -1 so the table sees whether 0 or 10 was set.
void ResetRunParameters() {
  InputFile = OutputFile = IdentName = QsmsDescription = Action = LogFileName = "";
  LogLevel = -1;
}

// The message texts of a log file, without checksum and prefix.
std::vector<std::string> LogTexts(const std::string& path) {
  std::vector<std::string> out;
  for (const std::string& l : testutil::ReadLines(path)) {
    const size_t p = l.find(" : ");
    out.push_back(p == std::string::npos ? "<" + l + ">" : l.substr(p + 3));
  }
  return out;
}

// The eight lines logged when a file's processing starts: a blank, two rows of 59 dashes, another
// blank, then the file, the action and the ident name; _cp gives the same single-byte text the log
// holds.
std::vector<std::string> Banner(const std::string& input, const std::string& action,
                                const std::string& ident) {
  const std::string dashes(59, '-');
  return {" ", dashes, dashes, " ", "Inicia o processamento do arquivo.", "Arquivo : " + input,
          "Ação Requisitada : ["_cp + action + "]",
          "Nome de identificação da copiado arquivo : ["_cp + ident + "]"};
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Every file and directory under root, relative to it.
std::vector<std::string> Tree(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    out.push_back(std::filesystem::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

// Gives the date as year, month and day digits without separators, the form rotate.ini stores, as
// in 20240115.
std::string DayKey(TDateTime day) { return RemoveDateSeparators(DmyToYmd(DateToStr(day))); }

const std::string kStart = "< < < INICIANDO > > >";
const std::string kInvalid = "Ação cadastrada no QSMS é inválida."_cp;

}  // namespace

// The table shows the rules: switch letters match in either case, a switch takes the next argument
// even when it starts with "-", a switch with nothing after it sets its value empty, values are
// trimmed of blanks, tabs and CR, and the log file is "../debug_veruvav.txt" under the output's
// directory. Only "-U u" alone of the recognized runs leaves the level at 0.
TEST(CommandLine, SwitchTable) {
  struct Case {
    std::vector<std::string> args;
    std::string input, output, ident, qsms, action;
    int32_t level;
    std::string logFile;
  } cases[] = {
      {{}, "", "", "", "", "", 0, ""},
      {{"-i", "in.dsg", "-o", "/j/out/r.zfx", "-s", "d", "-a", "dp"},
       "in.dsg", "/j/out/r.zfx", "", "d", "dp", 10, "/j/out/../debug_veruvav.txt"},
      {{"-U", "u", "-A", "ZZ"}, "", "", "u", "", "ZZ", 10, ""},
      {{"-U", "u"}, "", "", "u", "", "", 0, ""},
      {{"/X", "-I", "a", "-Z", "b", "-d"}, "a", "", "", "", "", 10, ""},
      {{"-D", "-I", "x"}, "x", "", "", "", "", 10, ""},
      {{"-I", "-O", "r.zfx"}, "-O", "", "", "", "", 10, ""},
      {{"-I", "a", "-O"}, "a", "", "", "", "", 10, "../debug_veruvav.txt"},
      {{"-I", "a", "-I", "b", "-U", "x", "-U"}, "b", "", "", "", "", 10, ""},
      {{"-S", "  d e \t", "-O", " /j/o/r.zfx\r"}, "", "/j/o/r.zfx", "", "d e", "", 10,
       "/j/o/../debug_veruvav.txt"},
      {{"-O", "r.zfx"}, "", "r.zfx", "", "", "", 10, "../debug_veruvav.txt"},
      {{"--I", "x", "-IO", "y", "I"}, "", "", "", "", "", 0, ""},
  };
  for (const Case& c : cases) {
    ResetRunParameters();
    ReadCommandLine(c.args);
    std::string where;
    for (const auto& a : c.args) where += "[" + a + "]";
    EXPECT_EQ(InputFile, c.input) << where;
    EXPECT_EQ(OutputFile, c.output) << where;
    EXPECT_EQ(IdentName, c.ident) << where;
    EXPECT_EQ(QsmsDescription, c.qsms) << where;
    EXPECT_EQ(Action, c.action) << where;
    EXPECT_EQ(LogLevel, c.level) << where;
    EXPECT_EQ(LogFileName, c.logFile) << where;
  }
  ResetRunParameters();
}

TEST(DailyRotation, OncePerNewDayAndNeverBackwards) {
  TempDir t;
  ResetRunParameters();
  // "out/.." resolves to t, so rotate.ini and the numbered generations are looked for in t.
  LogFileName = t / "out/../debug_veruvav.txt";
  TTrvLog log(LogFileName, 10, 15);
  Log = &log;
  log.Start();
  const std::string ini = t / "rotate.ini";
  const std::string firstGen = t / "debug_veruvav.001";

  // The first call only writes the date; a later date moves the log to generation 001 and stores
  // the new date, while the same day or an earlier date changes nothing.
  RotateLogDaily("20240115");  // first run: file made, no rotation
  EXPECT_EQ(ReadFileBytes(ini), "[Data]\r\nData=20240115\r\n");
  EXPECT_FALSE(FileIsThere(firstGen));

  RotateLogDaily("20240116");  // a new day
  EXPECT_TRUE(FileIsThere(firstGen));
  EXPECT_EQ(ReadFileBytes(ini), "[Data]\r\nData=20240116\r\n");

  RotateLogDaily("20240116");  // same day
  RotateLogDaily("20240110");  // clock set back
  EXPECT_FALSE(FileIsThere(t / "debug_veruvav.002"));
  EXPECT_EQ(ReadFileBytes(ini), "[Data]\r\nData=20240116\r\n");
  // After the rotation the log holds just the start line.
  EXPECT_EQ(LogTexts(t / "debug_veruvav.txt"), (std::vector<std::string>{kStart}));

  // A stored date that is no integer, absent or empty throws EConvertError quoting the value, and
  // no second generation is made.
  for (const char* stored : {"[Data]\r\nData=abc\r\n", "[Data]\r\n", "[Data]\r\nData=\r\n"}) {
    testutil::WriteFileBytes(ini, stored);
    const std::string value = stored == std::string("[Data]\r\nData=abc\r\n") ? "abc" : "";
    try {
      RotateLogDaily("20240117");
      ADD_FAILURE() << "no error for " << stored;
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + value + "' is not a valid integer value");
    }
  }
  EXPECT_FALSE(FileIsThere(t / "debug_veruvav.002"));
  Log = nullptr;
  log.Finish();

  // A rotate.ini that cannot be made reads back empty: the run cannot go on.
  LogFileName = t / "missing/out/../debug_veruvav.txt";
  EXPECT_EQ(testutil::MessageOf<EConvertError>([] { RotateLogDaily("20240118"); }),
            "'' is not a valid integer value");
  EXPECT_FALSE(FileIsThere(t / "missing"));
  ResetRunParameters();
}

TEST(Binary, NoArgumentsEndsWithFourAndWritesNothing) {
  TempDir t;
  testutil::MakeDirs(t / "a/b");
  // Without -I or -O the run ends with 4, prints nothing and leaves the directory tree as it was.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"-U", "u", "-A", "ZZ"}, {"-I", "x", "-S", "d", "-A", "ZZ"}}) {
    const testutil::RunResult r = RunProgram(VERUVAV_BINARY, args, t / "a/b");
    EXPECT_EQ(r.exitCode, 4) << r.output;
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(Tree(t.path()), (std::vector<std::string>{"a", "a/b"}));
  }
}

TEST(Binary, MissingInputWithLogWritesTheReasonAndEndsWithFour) {
  TempDir t;
  testutil::MakeDirs(t / "out");  // where the failure retorno goes
  // With -O but no -I the log is still written next to out, and rotate.ini is not made, so the
  // parameter check comes before rotation.
  const testutil::RunResult r =
      RunProgram(VERUVAV_BINARY, {"-O", t / "out/r.zfx", "-S", "d", "-A", "ZZ"});
  EXPECT_EQ(r.exitCode, 4) << r.output;
  const std::vector<std::string> texts = LogTexts(t / "debug_veruvav.txt");
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0], kStart);
  EXPECT_EQ(texts[1], "Faltando parâmetros para inicializar a aplicação."_cp);
  EXPECT_FALSE(FileIsThere(t / "rotate.ini"));
}

TEST(Binary, UnknownActionLogsBannerAndEndsWithZero) {
  TempDir t;
  const std::string today = DayKey(Now());
  // Switches in lower case are switches too; "dp" in lower case is no action.
  const std::vector<std::vector<std::string>> runs = {
      {"-I", "x", "-O", t / "out/r.zfx", "-S", "d", "-A", "ZZ"},
      {"-i", "x", "-o", t / "out/r.zfx", "-s", "d", "-a", "dp", "-u", "job 1"},
  };
  // Both runs end with 0 and append to one log, each logging the start line, the banner and the
  // invalid-action line; the out directory is never created.
  ASSERT_EQ(RunProgram(VERUVAV_BINARY, runs[0]).exitCode, 0);
  ASSERT_EQ(RunProgram(VERUVAV_BINARY, runs[1]).exitCode, 0);

  EXPECT_FALSE(FileIsThere(t / "out"));
  EXPECT_EQ(ReadFileBytes(t / "rotate.ini"), "[Data]\r\nData=" + today + "\r\n");
  const auto expected = Concat(Concat(Concat({kStart}, Banner("x", "ZZ", "")), {kInvalid, kStart}),
                               Concat(Banner("x", "dp", "job 1"), {kInvalid}));
  EXPECT_EQ(LogTexts(t / "debug_veruvav.txt"), expected);
  // The text reaches the file as single bytes: "ç" is 0xE7.
  EXPECT_NE(ReadFileBytes(t / "debug_veruvav.txt").find("A\xE7\xE3o Requisitada : [ZZ]"),
            std::string::npos);
}

TEST(Binary, ANewDayRotatesTheLogBeforeTheBanner) {
  TempDir t;
  const std::string today = DayKey(Now());
  // Yesterday's date makes the first run rotate: the old empty log becomes generation 001 holding
  // the start, rotation and finishing lines, and the second run on the same day does not rotate
  // again.
  testutil::WriteFileBytes(t / "rotate.ini", "[Data]\r\nData=" + DayKey(Now() - 1) + "\r\n");
  testutil::WriteFileBytes(t / "debug_veruvav.txt", "");
  const std::vector<std::string> args = {"-I", "x", "-O", t / "out/r.zfx", "-S", "d", "-A", ""};
  ASSERT_EQ(RunProgram(VERUVAV_BINARY, args).exitCode, 0);
  ASSERT_EQ(RunProgram(VERUVAV_BINARY, args).exitCode, 0);

  EXPECT_EQ(LogTexts(t / "debug_veruvav.001"),
            (std::vector<std::string>{kStart, "< < < ROTACIONADO > > >", "< < < FINALIZANDO > > >"}));
  EXPECT_FALSE(FileIsThere(t / "debug_veruvav.002"));
  EXPECT_EQ(LogTexts(t / "debug_veruvav.txt"),
            Concat(Concat(Concat({kStart}, Banner("x", "", "")), {kInvalid, kStart}),
                   Concat(Banner("x", "", ""), {kInvalid})));
  EXPECT_EQ(ReadFileBytes(t / "rotate.ini"), "[Data]\r\nData=" + today + "\r\n");

  // A date ahead of today is left alone.
  testutil::WriteFileBytes(t / "rotate.ini", "[Data]\r\nData=99991231\r\n");
  ASSERT_EQ(RunProgram(VERUVAV_BINARY, args).exitCode, 0);
  EXPECT_FALSE(FileIsThere(t / "debug_veruvav.002"));
  EXPECT_EQ(ReadFileBytes(t / "rotate.ini"), "[Data]\r\nData=99991231\r\n");
}

TEST(Binary, UnreadableRotationDateEndsWithEight) {
  TempDir t;
  // A dashed date is no integer: the run ends with 8, the reason is logged, and the banner never
  // appears, so rotation comes before the banner.
  testutil::WriteFileBytes(t / "rotate.ini", "[Data]\r\nData=2024-01-15\r\n");
  const testutil::RunResult r =
      RunProgram(VERUVAV_BINARY, {"-I", "x", "-O", t / "out/r.zfx", "-S", "d", "-A", "ZZ"});
  EXPECT_EQ(r.exitCode, 8) << r.output;
  const std::vector<std::string> texts = LogTexts(t / "debug_veruvav.txt");
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0], kStart);
  EXPECT_EQ(texts[1],
            "Erro durante a execução do programa, erro: '2024-01-15' is not a valid integer value"_cp);
  for (const std::string& line : texts) EXPECT_NE(line, "Inicia o processamento do arquivo.");
}

TEST(Binary, RotationFileThatCannotBeMadeEndsWithEightBeforeTheBanner) {
  // The log's directory is missing: nothing can be written anywhere.
  {
    // With the output's directory missing nothing can be written, not even the log, and the run
    // still ends with 8.
    TempDir t;
    const testutil::RunResult r = RunProgram(
        VERUVAV_BINARY, {"-I", "x", "-O", t / "no/such/out/r.zfx", "-S", "d", "-A", "ZZ"});
    EXPECT_EQ(r.exitCode, 8) << r.output;
    EXPECT_TRUE(Tree(t.path()).empty());
  }
  // rotate.ini cannot be created (a directory holds its name): the log tells
  // why, and a failure retorno is left at -O.
  {
    TempDir t;
    // A directory named rotate.ini keeps the file from being written, so it reads back empty; the
    // log gives the reason and a failure retorno is still written at -O.
    testutil::MakeDirs(t / "rotate.ini");
    testutil::MakeDirs(t / "out");
    const testutil::RunResult r =
        RunProgram(VERUVAV_BINARY, {"-I", "x", "-O", t / "out/r.zfx", "-S", "d", "-A", "ZZ"});
    EXPECT_EQ(r.exitCode, 8) << r.output;
    const std::vector<std::string> texts = LogTexts(t / "debug_veruvav.txt");
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], kStart);
    EXPECT_EQ(texts[1], "Erro durante a execução do programa, erro: '' is not a valid integer value"_cp);
    for (const std::string& line : texts) EXPECT_NE(line, "Inicia o processamento do arquivo.");
    EXPECT_TRUE(FileIsThere(t / "out/r.zfx"));
  }
}
