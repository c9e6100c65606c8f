// The descarga road (actions DP and DF), its import loop, and the carga road (CR).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qsmlib/fex.h"

using ImportHandler = bool (*)(TFEX& table);

struct TListArqDsg {
  std::string Code;
  std::string FileName;
  ImportHandler Handler = nullptr;
};
inline std::vector<TListArqDsg> DescargaFileList;
inline ImportHandler CurrentImporter = nullptr;

void ProcessDescarga(const std::string& inputFile);
void CheckDescargaHash(const std::string& inputFile);
// The statement that records a package's hash; `now` is the database's
// current date-time expression (CurrentTimestampExpression).
std::string HashInsertStatement(const std::string& hash, int32_t size, const std::string& now);
bool RunExportProcedure();
bool RunOrdersProcedure();

void ImportDescarga(const std::string& inputFile);
void BuildDescargaFileList();
// False, with the reason in the log for a package refused as too large,
// when the package cannot be split. repeated, when given, receives the tables
// whose section came more than once.
bool SplitDescarga(const std::string& packageFile, std::vector<std::string>* repeated = nullptr);
// Deletes the *.FEX files beside the package and the run's split folder.
void RemoveDescargaTables(const std::string& packageFile);
bool LoadConfiguration(const std::string& tableFile);
bool ImportTableFile(const std::string& tableFile);
std::string DescargaFileName(const std::string& code);

void SyncCarga(const std::string& inputFile);
