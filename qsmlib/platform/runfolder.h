// Room of one run among runs started at the same time in the same
// directories: a work folder of the run's own, locks between runs, and the
// replacement of a file in one step.
//
// A run folder is a hidden, uniquely named folder (".veruvav-run-XXXXXX")
// that its run keeps locked for as long as it lives. The system releases the
// lock when the process ends, however it ends, so a folder whose lock is free
// belongs to a run that is over: whoever makes a new run folder in the same
// directory removes it first. A live run's folder is never touched.
#pragma once

#include <string>

namespace fs_layer {

// An exclusive lock on a file (created when absent), held until Release or
// destruction, and at the latest until the process ends.
class TFileLock {
 public:
  TFileLock() = default;
  ~TFileLock();
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;
  // Waits for the lock; false when the file cannot be opened or locked.
  bool Acquire(const std::string& path);
  void Release();
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

class TRunFolder {
 public:
  TRunFolder() = default;
  ~TRunFolder();  // removes the folder; never raises
  TRunFolder(const TRunFolder&) = delete;
  TRunFolder& operator=(const TRunFolder&) = delete;

  // Removes the folders of ended runs in parentDir ("" or "./" for the
  // current directory), then makes and locks a new one there. False when it
  // cannot be made (parentDir missing or not writable).
  bool Make(const std::string& parentDir);
  // Removes the folder and everything in it, and gives up its lock.
  void Remove();
  bool Made() const { return fd_ >= 0; }
  // The folder, ending in '/'; empty when not made.
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// Removes every run folder in parentDir whose run has ended.
void RemoveEndedRunFolders(const std::string& parentDir);

// True for the name of a run folder (the file-name part only).
bool IsRunFolderName(const std::string& name);

}  // namespace fs_layer
