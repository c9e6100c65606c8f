#include "qsmlib/platform/runfolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "qsmlib/platform/fs.h"

namespace fs_layer {

namespace {

constexpr const char* kRunFolderPrefix = ".veruvav-run-";

std::string WithSlash(const std::string& dir) {
  if (dir.empty()) return "./";
  return dir.back() == '/' ? dir : dir + '/';
}

// The directory as it exists on disk (names matched without regard to case),
// ending in '/'; empty when there is none.
std::string ExistingDirectory(const std::string& dir) {
  const std::string given = WithSlash(dir);
  if (given == "./") return given;
  const std::string found = FindFile(given);
  struct stat st {};
  if (found.empty() || ::stat(found.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return WithSlash(found);
}

bool SameInode(int fd, const std::string& path) {
  struct stat a {}, b {};
  return ::fstat(fd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

int OpenDirectory(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

TFileLock::~TFileLock() { Release(); }

bool TFileLock::Acquire(const std::string& path) {
  Release();
  // The path may pass through ".." of a directory that is not there, as the
  // log's own path does: it is read by its text, like every other path.
  const std::string found = FindFile(path);
  const std::string name = found.empty() ? ResolvePath(path) : found;
  const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  int rc;
  do rc = ::flock(fd, LOCK_EX);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void TFileLock::Release() {
  if (fd_ < 0) return;
  ::close(fd_);  // closing the only descriptor gives the lock back
  fd_ = -1;
}

bool IsRunFolderName(const std::string& name) {
  return name.rfind(kRunFolderPrefix, 0) == 0;
}

void RemoveEndedRunFolders(const std::string& parentDir) {
  const std::string dir = ExistingDirectory(parentDir);
  if (dir.empty()) return;
  std::vector<std::string> candidates;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (IsRunFolderName(e->d_name)) candidates.push_back(dir + e->d_name);
    ::closedir(d);
  }
  for (const std::string& path : candidates) {
    const int fd = OpenDirectory(path);
    if (fd < 0) continue;
    // Held by a live run: not ours to touch. Free: its run has ended. The
    // check of the path after locking sees a folder that another run removed
    // (and perhaps replaced) in the meantime.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && SameInode(fd, path)) RemoveTree(path);
    ::close(fd);
  }
}

TRunFolder::~TRunFolder() { Remove(); }

bool TRunFolder::Make(const std::string& parentDir) {
  Remove();
  const std::string dir = ExistingDirectory(parentDir);
  if (dir.empty()) return false;
  RemoveEndedRunFolders(dir);
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string pattern = dir + kRunFolderPrefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return false;
    // Between mkdtemp and flock another run may take the fresh folder for an
    // ended one and remove it: then it is gone before it opens, or the path
    // no longer leads to it once locked. Either way a new one is made.
    const int fd = OpenDirectory(pattern);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      return false;
    }
    if (::flock(fd, LOCK_EX) == 0 && SameInode(fd, pattern)) {
      fd_ = fd;
      path_ = pattern + '/';
      return true;
    }
    ::close(fd);
  }
  return false;
}

void TRunFolder::Remove() {
  if (fd_ < 0) return;
  RemoveTree(path_.substr(0, path_.size() - 1));
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

}  // namespace fs_layer
