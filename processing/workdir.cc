#include "processing/workdir.h"

#include "qsmlib/platform/fs.h"
#include "qsmlib/platform/runfolder.h"

namespace {
// One split at a time: a new split replaces the folder of the one before.
fs_layer::TRunFolder& Split() {
  static fs_layer::TRunFolder folder;
  return folder;
}
}  // namespace

std::string WorkDirectory(const std::string& path) {
  std::string dir = fs_layer::ExtractFilePath(path);
  return dir.empty() ? std::string("./") : dir;
}

bool MakeSplitFolder(const std::string& packageFile) {
  return Split().Make(WorkDirectory(packageFile));
}

void RemoveSplitFolder() { Split().Remove(); }

std::string SplitFolder() { return Split().Path(); }

std::string SplitTablePath(const std::string& tableFile) {
  if (!Split().Made()) return tableFile;
  return Split().Path() + fs_layer::ExtractFileName(tableFile);
}
