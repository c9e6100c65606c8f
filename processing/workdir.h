// Where a run's work files live. The tables split from a package, and the
// retorno's tables and working package, go into a folder of the run's own
// (fs_layer::TRunFolder) beside the package or beside the -O path, never
// into those directories themselves: runs started at the same time with
// their packages, or their retornos, in one directory never see each other's
// files. The log keeps naming the directories as the caller gave them.
#pragma once

#include <string>

// The directory part of path, ending in '/'. A bare file name means the
// current directory, spelled "./" so that no caller ever turns it into the
// root directory by appending a separator to an empty text.
std::string WorkDirectory(const std::string& path);

// The run's folder for the tables of its package: made by MakeSplitFolder
// beside the package (false when it cannot be made), removed by
// RemoveSplitFolder or, at the latest, when the process ends.
bool MakeSplitFolder(const std::string& packageFile);
void RemoveSplitFolder();
// The split folder, ending in '/'; empty when there is none.
std::string SplitFolder();
// Where a table file named in the package's directory really is: the same
// file name in the split folder (the path unchanged when there is none).
std::string SplitTablePath(const std::string& tableFile);
