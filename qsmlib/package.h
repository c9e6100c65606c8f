// Packages: the FEX tables of one directory as line-oriented package text,
// compressed into a ".zfx" file, and split back into tables.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "qsmlib/compress.h"
#include "qsmlib/fex.h"

// Most decompressed text a package may hold. The largest descargas seen are a
// few megabytes and the package benchmark's large case is 200 MB; the length
// in a package's trailer is 32 bits, so no valid package holds 4 GiB or more.
// A package that inflates past this is refused as it inflates, having written
// no more than this to disk (a few kilobytes of compressed lines can inflate
// to gigabytes).
constexpr uint64_t kMaxPackageText = uint64_t(1) << 30;  // 1 GiB
// Room a split leaves free on the destination's file system: the split is
// refused before its work file and tables would eat into it.
constexpr uint64_t kMinFreeRoom = uint64_t(4) << 20;  // 4 MiB

// A package refused before it could fill the disk; the message names the limit.
class EPackageRefused : public EFEXError {
 public:
  using EFEXError::EFEXError;
};

struct PackageWriter {
  std::string FileName;
  std::FILE* file = nullptr;
  std::string Line;  // reused for every line written
  // When set, the lines go straight into a package container instead of a
  // text file (BeginPackedText).
  std::shared_ptr<TCompressWriter> Packed;
};

bool BuildPackage(const std::string& pathSpec, const std::string& baseName, bool deleteSources,
                  bool withObjectDefs);
// What a split found besides the tables it wrote.
struct SplitReport {
  // Tables whose section came more than once, each named once: the table
  // file holds the last section only.
  std::vector<std::string> RepeatedTables;
};
// Raises EPackageRefused, leaving neither the work file nor a table of its
// own making behind, when the package's text passes kMaxPackageText or the
// split would leave less than kMinFreeRoom on the destination's file system.
bool SplitPackage(const std::string& packageFile, const std::string& destPath, bool clearDest,
                  SplitReport* report = nullptr);

bool BeginPackageText(PackageWriter& w, const std::string& fileName);
bool WriteTableSection(PackageWriter& w, const std::string& fexFile, TFEX* objDefs,
                       bool withObjectDefs);
bool WriteFileSection(PackageWriter& w, const std::string& fileName);
void EndPackageText(PackageWriter& w);
// As BeginPackageText, but the text is compressed into the package file as it
// is written, byte for byte the package CompressFile would make of the text
// file. EndPackageText then completes the package; it raises EInOutError,
// leaving no package, when that fails.
bool BeginPackedText(PackageWriter& w, const std::string& packageFile, int level);

bool BeginTableFromText(TFEX& t, const std::string& dir, const std::string& content);
void DefineFieldsFromText(TFEX& t, const std::string& content);
void AddRecordFromText(TFEX& t, const std::string& content);

std::string EscapeRecord(const std::string& bytes);
std::string EscapeFileData(const std::string& bytes);
// Raises EFEXError for a backslash that ends the text with nothing to escape.
std::string UnescapeText(const std::string& text);

// Longest line a package text can hold: a record of the largest possible
// size with every byte escaped. Longer lines are refused before they are read.
constexpr size_t kMaxPackageLine = 3 + 2 * size_t(kFexMaxFields) * 0xFFFF + 2;
