/*
 * Tests building packages from the FEX tables of a directory and splitting them back into files.
 * The expected texts show the layout: a "!!0" line, then for each table lines led by its ID and a
 * kind digit (1 name, ID and flags, 2 reference list, 3 field definitions, 4 escaped records, 5
 * end), "@@" sections for files that are no table, and ten "zz9" closing lines. Helpers make
 * tables through the TFEX calls in the order create, add fields, append, set values, post, close,
 * and decompress a package to compare its text. Split tests compress hand-written text, then check
 * the error raised, which files get written and that no work file is left behind.
 */
#include "qsmlib/package.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "fuzz/fuzz_targets.h"
#include "qsmlib/compress.h"
#include "qsmlib/cp1252.h"
#include "qsmlib/platform/datetime.h"
#include "support/testutil.h"

namespace {

using testutil::FileIsThere;
using testutil::MessageOf;
using testutil::ReadFileBytes;
using testutil::TempDir;
using testutil::WriteFileBytes;

// Decompresses into a side file next to the package, reads it and removes it, so the text can be
// compared whole; a package DecompressFile refuses yields a marker text, which makes a comparison
// fail readably.
std::string PackageText(const std::string& package) {
  const std::string out = package + ".txt";
  if (!DecompressFile(package, out)) return "(not a package)";
  std::string text = ReadFileBytes(out);
  std::filesystem::remove(out);
  return text;
}

// Every package built here ends with these ten identical CRLF lines; an empty package is the "!!0"
// line followed by them.
std::string Closing() {
  std::string s;
  for (int i = 0; i < 10; ++i) s += "zz9\r\n";
  return s;
}

// A one-record table EXEMPLO with ID EX; other tests rebuild it and compare against it.
void MakeExemplo(const std::string& path) {
  TFEX t;
  ASSERT_TRUE(FexCreate(t, path, "EXEMPLO", "EX"));
  FexAddField(t, "CODIGO", fxChar, 5, 0, 0);
  FexAddField(t, "VALOR", fxFloat, 6, 2, 0);
  FexAddField(t, "DATA", fxTime, 10, 0, 0);
  const int32_t n = FexAppend(t);
  FexSetString(t, "CODIGO", "AB");
  FexSetFloat(t, "VALOR", 12.5);
  FexSetDate(t, "DATA", EncodeDateTime(2024, 1, 1));
  FexPost(t, n);
  FexClose(t);
}

// A table with one C field per record given.
void MakeRecords(const std::string& path, const std::string& name, const std::string& id,
                 int size, const std::vector<std::string>& records) {
  // Each record replaces RecordBuffer whole, so every given record must be exactly size bytes
  // long, matching the single C field REC.
  TFEX t;
  ASSERT_TRUE(FexCreate(t, path, name, id));
  FexAddField(t, "REC", fxChar, size, 0, 0);
  for (const std::string& r : records) {
    const int32_t n = FexAppend(t);
    t.RecordBuffer = r;
    FexPost(t, n);
  }
  FexClose(t);
}

// F and T fields come out one wider than the size given (VALOR 6 to 7, DATA 10 to 11) while C
// keeps 5, so the record line is 5 + 7 + 11 = 23 bytes; VALOR 12.5 with precision 2 reads as
// 0001250.
TEST(PackageBuild, ExampleTableComesOutLineForLine) {
  TempDir dir;
  MakeExemplo(dir / "EXEMPLO.FEX");
  ASSERT_TRUE(BuildPackage(dir / "*.FEX", "pacote", false, false));
  EXPECT_EQ(PackageText(dir / "pacote.zfx"),
            "!!0\r\n"
            "EX1EXEMPLO:EX:1:\r\n"
            "EX20:\r\n"
            "EX3CODIGO:C:5:0:0;VALOR:F:7:2:0;DATA:T:11:0:0;\r\n"
            "EX4AB   000125001704067200\r\n"
            "EX5\r\n" + Closing());
  EXPECT_TRUE(FileIsThere(dir / "EXEMPLO.FEX"));  // sources stay unless asked
  EXPECT_FALSE(FileIsThere(dir / "pacote.$$$"));
}

// The package is written as the text is made; it must be the very package
// that compressing the text file would give.
TEST(PackageBuild, PackageIsTheCompressedTextByteForByte) {
  // 3000 records of 43 bytes, each holding a newline and a backslash so escaping is exercised,
  // make over 100000 bytes of text. For the built package to equal the compressed hand-made text
  // byte for byte, BuildPackage must write BIG before EXEMPLO and compress at the same level 6.
  TempDir dir;
  std::vector<std::string> records;
  for (int i = 0; i < 3000; ++i) records.push_back(std::string(40, char('a' + i % 26)) + "\n\\" + std::to_string(i % 10));
  MakeRecords(dir / "BIG.FEX", "BIG", "BG", 43, records);
  MakeExemplo(dir / "EXEMPLO.FEX");
  PackageWriter w;
  ASSERT_TRUE(BeginPackageText(w, dir / "text.$$$"));
  WriteTableSection(w, dir / "BIG.FEX", nullptr, false);
  WriteTableSection(w, dir / "EXEMPLO.FEX", nullptr, false);
  EndPackageText(w);
  ASSERT_GT(ReadFileBytes(dir / "text.$$$").size(), 100000u);
  ASSERT_TRUE(CompressFile(dir / "text.$$$", dir / "expected.zfx", 6));
  ASSERT_TRUE(BuildPackage(dir / "*.FEX", "built", false, false));
  EXPECT_EQ(ReadFileBytes(dir / "built.zfx"), ReadFileBytes(dir / "expected.zfx"));
}

TEST(PackageBuild, EmptyDirectoryAndEmptyTable) {
  TempDir dir;
  ASSERT_TRUE(BuildPackage(dir / "*.FEX", "vazio", false, false));
  EXPECT_EQ(PackageText(dir / "vazio.zfx"), "!!0\r\n" + Closing());

  TFEX t;
  ASSERT_TRUE(FexCreate(t, dir / "SEM.FEX", "SEMREG", "SR"));
  // An integer field keeps its size 11, and its last argument 3 shows up as the fifth part of
  // "A:I:11:0:3"; with no records the section goes straight from kind 3 to kind 5.
  FexAddField(t, "A", fxInteger, 11, 0, 3);
  FexClose(t);
  ASSERT_TRUE(BuildPackage(dir / "x", "p", true, false));
  EXPECT_EQ(PackageText(dir / "p.zfx"),
            "!!0\r\nSR1SEMREG:SR:0:\r\nSR20:\r\nSR3A:I:11:0:3;\r\nSR5\r\n" + Closing());
  EXPECT_FALSE(FileIsThere(dir / "SEM.FEX"));  // DeleteSources
}

TEST(PackageBuild, ReferenceListAndFlagsAreCarried) {
  TempDir dir;
  TFEX t;
  ASSERT_TRUE(FexCreate(t, dir / "REF.FEX", "REF", "RF"));
  FexAddField(t, "CODIGO", fxChar, 2, 0, 0);
  FexAddField(t, "NOME", fxChar, 2, 0, 0);
  // Count and list are written straight into the header bytes. The expected kind-2 line starts
  // with the count 6, then each entry in order: 1 and 0 become NOME and CODIGO (fields counted
  // from zero), while 252 to 255 become I, U, P and *.
  const uint16_t refs[] = {1, 252, 253, 254, 255, 0};
  const int32_t count = 6;
  std::memcpy(t.header + kFexOffRefCount, &count, 4);
  std::memcpy(t.header + kFexOffRefList, refs, sizeof refs);
  // 0x80000006 is 2147483654 in decimal, the third part of the kind-1 line.
  const uint32_t flags = 0x80000006u;  // bits this system never sets itself
  std::memcpy(t.header + kFexOffFlags, &flags, 4);
  FexClose(t);
  ASSERT_TRUE(BuildPackage(dir / "*.FEX", "r", false, false));
  EXPECT_EQ(PackageText(dir / "r.zfx"),
            "!!0\r\nRF1REF:RF:2147483654:\r\nRF26:NOME:I:U:P:*:CODIGO:\r\n"
            "RF3CODIGO:C:2:0:0;NOME:C:2:0:0;\r\nRF5\r\n" + Closing());
}

TEST(PackageBuild, ObjectDefinitionsListEveryField) {
  TempDir dir;
  TFEX t;
  ASSERT_TRUE(FexCreate(t, dir / "A.FEX", "TABA", "TA"));
  for (const char* f : {"A1", "A2", "A3"}) FexAddField(t, f, fxChar, 2, 0, 0);
  FexClose(t);
  ASSERT_TRUE(FexCreate(t, dir / "B.FEX", "TABB", "TB"));
  FexAddField(t, "SEVENCH", fxFloat, 9, 3, 5);
  for (const char* f : {"B2", "B3", "B4"}) FexAddField(t, f, fxInteger, 11, 0, 0);
  FexClose(t);
  // The last argument adds a table TRVOD describing every field of every table, built through a
  // TRVOBJDEF.$$$ work file that must be gone afterwards.
  ASSERT_TRUE(BuildPackage(dir / "*.FEX", "od", false, true));
  EXPECT_FALSE(FileIsThere(dir / "TRVOBJDEF.$$$"));

  TempDir out;
  ASSERT_TRUE(SplitPackage(dir / "od.zfx", out / "x", false));
  ASSERT_TRUE(FexOpen(t, out / "TRVOD.FEX"));
  // Seven records: three fields of TABA and four of TABB. Record 4 is SEVENCH, the first of TABB:
  // its table name is padded to 32, its field name cut to six characters, and its size is 10, the
  // given 9 plus one as for every F field.
  EXPECT_EQ(FexRecordSize(t), 72);
  ASSERT_EQ(FexRecordCount(t), 7);
  FexRead(t, 4);
  EXPECT_EQ(FexGetString(t, "TAB"), "TABB" + std::string(28, ' '));
  EXPECT_EQ(FexGetString(t, "FIELD"), "SEVENC");
  EXPECT_EQ(FexGetString(t, "TYPE"), "F");
  EXPECT_EQ(FexGetInteger(t, "SIZE"), 10);
  EXPECT_EQ(FexGetInteger(t, "PREC"), 3);
  EXPECT_EQ(FexGetInteger(t, "FLAGS"), 5);
  FexClose(t);
}

TEST(PackageRoundTrip, RecordsWithLineEndsNulsAndBackslashesSurvive) {
  TempDir dir;
  // 9 bytes with CR, LF, NUL and a backslash, 6 control and high bytes, then two backslashes: 17
  // bytes, padded with dots to the field's 20.
  std::string awkward = std::string("a\r\nb\0c\\d", 9) + "\x1a\x1c\x1e\x1f\xff\xe7" + "\\\\";
  awkward.resize(20, '.');
  const std::vector<std::string> records = {awkward, std::string(20, '\0'),
                                            std::string(20, '\\'), std::string(20, ' ')};
  MakeRecords(dir / "AWK.FEX", "AWK", "AW", 20, records);
  MakeExemplo(dir / "EXEMPLO.FEX");
  TFEX t;
  ASSERT_TRUE(FexCreate(t, dir / "F.FEX", "FLOATS", "FL"));
  FexAddField(t, "V", fxFloat, 15, 4, 0);  // storage 16, kept through the package
  FexClose(t);
  const std::string before = ReadFileBytes(dir / "AWK.FEX");
  ASSERT_TRUE(BuildPackage(dir / "*.FEX", "rt", false, false));
  // The first LF is the one ending "!!0\r\n" at index 4, so no byte inside a record reaches the
  // text as a raw line end.
  EXPECT_EQ(PackageText(dir / "rt.zfx").find('\n'), 4u);  // only line ends end lines

  TempDir out;
  ASSERT_TRUE(SplitPackage(dir / "rt.zfx", out / "", false));
  EXPECT_EQ(ReadFileBytes(out / "AWK.FEX"), before);
  EXPECT_EQ(ReadFileBytes(out / "EXEMPLO.FEX"), ReadFileBytes(dir / "EXEMPLO.FEX"));
  ASSERT_TRUE(FexOpen(t, out / "FLOATS.FEX"));
  EXPECT_EQ(FexRecordSize(t), 16);
  FexClose(t);
  EXPECT_FALSE(FileIsThere(out / "rt.$M$"));
}

// Records escape each byte below 30 as a backslash plus the byte + 64 (LF 10 becomes J, 74), while
// file data escapes only NUL, LF and CR of these cases and lets 0x1A and 0x1D through; both double
// a backslash, and one unescape reads either form.
TEST(PackageText, EscapeRulesBothWays) {
  struct Case {
    std::string bytes, record, file;
  } cases[] = {
      {std::string("\0", 1), "\\@", "\\@"},
      {"\n", "\\J", "\\J"},
      {"\r", "\\M", "\\M"},
      {"\x1a", "\\Z", "\x1a"},
      {"\x1d", "\\]", "\x1d"},
      {"\x1e\x1f", "\x1e\x1f", "\x1e\x1f"},
      {"\\", "\\\\", "\\\\"},
      {"plain \xe9", "plain \xe9", "plain \xe9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeRecord(c.bytes), c.record);
    EXPECT_EQ(EscapeFileData(c.bytes), c.file);
    EXPECT_EQ(UnescapeText(c.record), c.bytes);
    EXPECT_EQ(UnescapeText(c.file), c.bytes);
  }
  // 0x1C would escape to the same pair as a backslash: it stays as it is and
  // comes back unchanged.
  EXPECT_EQ(EscapeRecord("a\x1c" "b"), "a\x1c" "b");
  EXPECT_EQ(UnescapeText("a\x1c" "b"), "a\x1c" "b");
  EXPECT_EQ(UnescapeText("\\\\"), "\\");
  // A backslash with nothing after it cannot be unescaped and throws EFEXError.
  EXPECT_THROW(UnescapeText("abc\\"), EFEXError);
  // Every byte at every place of a word gets the escape a byte-wise rule gives.
  for (int b = 0; b < 256; ++b) {
    // Each byte is placed at each of 17 positions among 0x80 filler bytes, so no position in a
    // word is handled differently from another.
    for (size_t at = 0; at < 17; ++at) {
      std::string s(17, '\x80');
      s[at] = char(b);
      const std::string e = b == 0x1c ? std::string(1, char(b))
                             : b < 30 ? std::string("\\") + char(b + 64)
                             : b == '\\' ? "\\\\" : std::string(1, char(b));
      EXPECT_EQ(EscapeRecord(s), s.substr(0, at) + e + s.substr(at + 1)) << b << " at " << at;
    }
  }
}

TEST(PackageText, NonTableFilesBecomeFileSections) {
  TempDir dir;
  // 100 bytes that are not a table: file data goes out in lines of at most 80 raw bytes, so the
  // leading LF gives "\J" plus 79 x, and the rest is 19 x and a doubled backslash.
  std::string data(100, 'x');
  data[0] = '\n';
  data[99] = '\\';
  WriteFileBytes(dir / "DADOS.FEX", data);
  ASSERT_TRUE(BuildPackage(dir / "*.FEX", "f", false, false));
  EXPECT_EQ(PackageText(dir / "f.zfx"), "!!0\r\n@@1DADOS.FEX:\r\n@@2\\J" + std::string(79, 'x') +
                                            "\r\n@@2" + std::string(19, 'x') + "\\\\\r\n@@9\r\n" +
                                            Closing());
  // Splitting takes the file start for a table without a file ID.
  TempDir out;
  EXPECT_EQ(MessageOf<EFEXError>([&] { SplitPackage(dir / "f.zfx", out / "", false); }),
            "FileID []: Invalido!");
  EXPECT_FALSE(FileIsThere(out / "f.$M$"));
}

// Package text as a device might send it, put into a sound container.
std::string PackOf(const TempDir& dir, const std::string& name, const std::string& text) {
  // Compresses at level 6, as the packages built above; the .txt copy stays in dir.
  WriteFileBytes(dir / (name + ".txt"), text);
  EXPECT_TRUE(CompressFile(dir / (name + ".txt"), dir / name, 6));
  return dir / name;
}

TEST(PackageSplit, BadLinesAreRefusedNamingTheLine) {
  TempDir dir;
  const std::string head = "!!0\r\nAB1TAB:AB:1:\r\nAB20:\r\nAB3X:C:3:0:0;\r\n";
  struct Case {
    const char* what;
    std::string text;
    std::string message;  // after "Pacote [path], linha "
  } cases[] = {
      {"record too short", head + "AB4ab\r\nAB5\r\n", "5: registro com 2 bytes, a tabela [TAB] espera 3"},
      {"record too long", head + "AB4abc\\@\r\nAB5\r\n", "5: registro com 4 bytes, a tabela [TAB] espera 3"},
      {"lone backslash at the end", head + "AB4ab\\\r\nAB5\r\n",
       "5: barra invertida sem caractere no fim do registro"},
      {"section without end line", head + "AB4abc\r\n", "5: seção de tabela [TAB] sem a linha de fim"_cp},
      {"closed by the closing lines", head + "zz9\r\n", "5: seção de tabela [TAB] sem a linha de fim"_cp},
      {"next table before the end", head + "CD1OUT:CD:0:\r\n", "5: seção de tabela sem a linha de fim"_cp},
      {"record outside a table", "!!0\r\nAB4abc\r\n", "2: registro fora de uma tabela"},
      {"fields outside a table", "!!0\r\nAB3X:C:3:0:0;\r\n", "2: definição de campos fora de uma tabela"_cp},
      {"end outside a table", "!!0\r\nAB5\r\n", "2: fim de tabela sem tabela aberta"},
      {"field with four parts", "!!0\r\nAB1TAB:AB:0:\r\nAB3X:C:3:0;\r\n",
       "3: definição de campo sem as cinco partes [X:C:3:0]"_cp},
      {"empty field definition", "!!0\r\nAB1TAB:AB:0:\r\nAB3X:C:3:0:0;;Y:C:1:0:0;\r\n",
       "3: definição de campo sem as cinco partes []"_cp},
      {"size beyond 16 bits", "!!0\r\nAB1TAB:AB:0:\r\nAB3X:C:65536:0:0;\r\n",
       "3: definição de campo fora dos limites [X:C:65536:0:0]"_cp},
      {"negative size", "!!0\r\nAB1TAB:AB:0:\r\nAB3X:C:-1:0:0;\r\n",
       "3: definição de campo fora dos limites [X:C:-1:0:0]"_cp},
      {"name leading out", "!!0\r\nAB1../../evil:AB:0:\r\n", "2: nome de tabela inválido [../../evil]"_cp},
      {"name with a backslash", "!!0\r\nAB1a\\b:AB:0:\r\n", "2: nome de tabela inválido [a\\b]"_cp},
  };
  // Each failure must also leave no work file and no half-written table in the output directory.
  for (const Case& c : cases) {
    const std::string package = PackOf(dir, "bad.zfx", c.text);
    TempDir out;
    EXPECT_EQ(MessageOf<EFEXError>([&] { SplitPackage(package, out / "", false); }),
              "Pacote [" + package + "], linha " + c.message)
        << c.what;
    EXPECT_FALSE(FileIsThere(out / "bad.$M$")) << c.what;
    EXPECT_FALSE(FileIsThere(out / "TAB.FEX")) << c.what;  // no half-built table
  }
  // The name "../../evil" must not have produced a file outside the temporary directory.
  EXPECT_FALSE(FileIsThere(dir.path() + "/../evil.FEX"));
  // A number that is not one fails as a conversion.
  const std::string package = PackOf(dir, "num.zfx", "!!0\r\nAB1TAB:AB:0:\r\nAB3X:C:x:0:0;\r\n");
  TempDir out;
  // A size that is not a number raises EConvertError rather than EFEXError with a line number.
  EXPECT_THROW(SplitPackage(package, out / "", false), EConvertError);
}

// What a foreign encoder may write that the format still carries: parts of a
// field definition past the fifth, fields without a name, a table without one.
TEST(PackageSplit, ExtraDefinitionPartsUnnamedFieldsAndNamelessTablesAreTaken) {
  // Parts past the fifth are ignored: X of 3 plus Y of 11 gives 14. A name of blanks reads back as
  // empty, and a table with no name is written to ".FEX" with an empty table name.
  TempDir dir;
  struct Case {
    const char* what;
    std::string fieldLine;  // after "AB3"
    std::string file;       // the table file the split writes
    std::vector<std::string> names;
    int recordSize;
  } cases[] = {
      {"a sixth part", "X:C:3:0:0:extra;Y:I:11:0:0:1:2:3;", "TAB.FEX", {"X", "Y"}, 14},
      {"a trailing colon", "X:C:3:0:0:;", "TAB.FEX", {"X"}, 3},
      {"an empty name", ":C:3:0:0;Y:I:11:0:0;", "TAB.FEX", {"", "Y"}, 14},
      {"a name of blanks", "   :C:3:0:0;", "TAB.FEX", {""}, 3},
      {"a nameless table", "X:C:3:0:0;", ".FEX", {"X"}, 3},
  };
  for (const Case& c : cases) {
    const std::string table = c.file == ".FEX" ? "" : "TAB";
    const std::string package = PackOf(dir, "p.zfx", "!!0\r\nAB1" + table + ":AB:0:\r\nAB3" + c.fieldLine +
                                                         "\r\nAB4" + std::string(c.recordSize, '7') + "\r\nAB5\r\n");
    TempDir out;
    ASSERT_TRUE(SplitPackage(package, out / "", false)) << c.what;
    TFEX t;
    ASSERT_TRUE(FexOpen(t, out / c.file)) << c.what;
    EXPECT_EQ(FexTableName(t), table) << c.what;
    ASSERT_EQ(FexFieldCount(t), static_cast<int32_t>(c.names.size())) << c.what;
    for (size_t i = 0; i < c.names.size(); ++i) EXPECT_EQ(FexField(t, int(i)).name, c.names[i]) << c.what;
    EXPECT_EQ(FexRecordSize(t), c.recordSize) << c.what;
    ASSERT_EQ(FexRecordCount(t), 1) << c.what;
    FexClose(t);
  }
}

TEST(PackageSplit, UnknownAndShortLinesAreSkipped) {
  TempDir dir;
  // Skipped here: an empty line, "x", "AB" shorter than ID and kind, the unknown kind 7, and
  // "##2junk" with another ID; only the two AB4 records count, the second unescaping to "d\nf".
  const std::string text =
      "!!0\r\n\r\nx\r\nAB\r\nAB1TAB:AB:1:\r\nAB20:\r\nAB7whatever\r\nAB3X:C:3:0:0;\r\n"
      "AB4abc\r\n##2junk\r\nAB4d\\Jf\r\nAB5\r\nzz9\r\nAB1NEVER:AB:0:\r\n";
  const std::string package = PackOf(dir, "ok", text);  // a name without "."
  TempDir out;
  ASSERT_TRUE(SplitPackage(package, out / "", false));
  EXPECT_FALSE(FileIsThere(out / ".$M$"));
  EXPECT_FALSE(FileIsThere(out / "NEVER.FEX"));  // reading stops at the first kind-9 line
  TFEX t;
  ASSERT_TRUE(FexOpen(t, out / "TAB.FEX"));
  ASSERT_EQ(FexRecordCount(t), 2);
  FexRead(t, 2);
  EXPECT_EQ(t.RecordBuffer, "d\nf");
  FexClose(t);
}

// These return false instead of throwing: text that was never compressed, a package cut 20 bytes
// short, and one with the byte at offset 20 replaced; a missing file does too.
TEST(PackageSplit, DamagedAndForeignPackagesGiveFalse) {
  TempDir dir;
  MakeExemplo(dir / "EXEMPLO.FEX");
  ASSERT_TRUE(BuildPackage(dir / "*.FEX", "good", false, false));
  const std::string good = ReadFileBytes(dir / "good.zfx");
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"plain package text", "!!0\r\nzz9\r\n"},
      {"truncated", good.substr(0, good.size() - 20)},
      {"damaged", good.substr(0, 20) + "\x13" + good.substr(21)},
  };
  for (const Case& c : cases) {
    WriteFileBytes(dir / "in.zfx", c.bytes);
    TempDir out;
    EXPECT_FALSE(SplitPackage(dir / "in.zfx", out / "", false)) << c.what;
    EXPECT_FALSE(FileIsThere(out / "EXEMPLO.FEX")) << c.what;
    EXPECT_FALSE(FileIsThere(out / "in.$M$")) << c.what;
  }
  TempDir out;
  EXPECT_FALSE(SplitPackage(dir / "missing.zfx", out / "", false));
}

TEST(PackageSplit, OverlongLineIsRefusedBeforeItIsRead) {
  TempDir dir;
  // The line holds kMaxPackageLine letters after "AB4", so it is longer than the limit; the split
  // returns false with no work file left.
  const std::string text = "!!0\r\nAB1TAB:AB:0:\r\nAB4" + std::string(kMaxPackageLine, 'a') + "\r\n";
  const std::string package = PackOf(dir, "long.zfx", text);
  TempDir out;
  EXPECT_FALSE(SplitPackage(package, out / "", false));
  EXPECT_FALSE(FileIsThere(out / "long.$M$"));
}

// Sections named TAB, tab and TAB again are taken as one table regardless of case: the last
// section wins with its single record "one", is written as TAB.FEX, and the report names "tab"
// once.
TEST(PackageSplit, RepeatedTableKeepsItsLastSectionAndIsReported) {
  TempDir dir;
  const std::string section1 = "AB1TAB:AB:0:\r\nAB20:\r\nAB3X:C:3:0:0;\r\nAB4one\r\nAB5\r\n";
  const std::string section2 =
      "AB1tab:AB:0:\r\nAB20:\r\nAB3X:C:3:0:0;\r\nAB4two\r\nAB4sec\r\nAB5\r\n";
  const std::string other = "CD1OTHER:CD:0:\r\nCD20:\r\nCD3Y:C:1:0:0;\r\nCD4y\r\nCD5\r\n";
  const std::string package =
      PackOf(dir, "rep.zfx", "!!0\r\n" + section1 + other + section2 + section1 + "zz9\r\n");
  TempDir out;
  // A file already there under another case is the one rewritten.
  WriteFileBytes(out / "other.fex", "old");
  SplitReport report;
  ASSERT_TRUE(SplitPackage(package, out / "", false, &report));
  EXPECT_EQ(report.RepeatedTables, std::vector<std::string>{"tab"});
  EXPECT_FALSE(FileIsThere(out / "tab.FEX"));
  EXPECT_FALSE(FileIsThere(out / "OTHER.FEX"));
  TFEX t;
  ASSERT_TRUE(FexOpen(t, out / "TAB.FEX"));
  ASSERT_EQ(FexRecordCount(t), 1);
  FexRead(t, 1);
  EXPECT_EQ(t.RecordBuffer, "one");
  FexClose(t);
  ASSERT_TRUE(FexOpen(t, out / "other.fex"));
  EXPECT_EQ(FexRecordCount(t), 1);
  FexClose(t);
  // Without a report the split is the same.
  TempDir again;
  EXPECT_TRUE(SplitPackage(package, again / "", false));
  EXPECT_TRUE(FileIsThere(again / "TAB.FEX"));
}

// Every saved input in the regressions directory, and one starting with a 0x01 byte before "!!0",
// must make the fuzz target return 0; the count replayed is recorded as a test property.
TEST(PackageSplit, FuzzRegressionsReplay) {
  const std::filesystem::path dir =
      std::filesystem::path(VERUVAV_SOURCE_DIR) / "tests/fuzz/regressions/package_split";
  int replayed = 0;
  if (std::filesystem::exists(dir)) {
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (e.path().filename().string()[0] == '.') continue;  // .gitkeep
      const std::string bytes = ReadFileBytes(e.path().string());
      EXPECT_EQ(fuzz_targets::PackageSplit(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0)
          << e.path();
      ++replayed;
    }
  }
  const std::string text = "\x01!!0\r\nAB1T:AB:0:\r\nAB3X:C:1:0:0;\r\nAB4z\r\nAB5\r\n";
  EXPECT_EQ(fuzz_targets::PackageSplit(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0);
  RecordProperty("replayed", replayed);
}

}  // namespace
