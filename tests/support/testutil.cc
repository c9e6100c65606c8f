/*
 * Implements the test helpers on POSIX calls: a mkdtemp directory removed recursively, whole-file
 * reads and writes, and child processes made with fork and execve. RunProgram and StartProgram
 * both build an ExecArgs before forking, which copies the current environment with the caller's
 * variables replacing or added to it. RunProgram reads the child's stdout and stderr through one
 * pipe until it closes and only then reaps the child; StartProgram returns the pid and leaves
 * reaping to WaitProgram. Timeouts rely on alarm set in the child, which stays pending across
 * execve and ends the program unless it handles SIGALRM.
 */
#include "support/testutil.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testutil {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp; mkdtemp replaces the six trailing X's with a
  // unique part.
  std::string templ = std::string(base && *base ? base : "/tmp") + "/veruvav-test-XXXXXX";
  // mkdtemp rewrites its argument in place, so it needs a writable, NUL-terminated copy of the
  // template.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore write permission first so read-only fixtures can go too.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  // Every error goes into ec, so the destructor never throws; a tree that cannot be removed is
  // just left behind.
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool FileIsThere(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The check after write covers both a file that never opened and a write that failed, since
  // either leaves the stream failed.
  if (!out) throw std::runtime_error("cannot write " + path);
}

void MakeDirs(const std::string& path) { std::filesystem::create_directories(path); }

namespace {

// argv and envp for execve, built before fork; the pointers point into the
// stores, which must outlive the exec.
struct ExecArgs {
  std::vector<std::string> argStore, envStore;
  std::vector<char*> argv, envp;
  ExecArgs(const std::string& program, const std::vector<std::string>& args,
           const std::vector<std::pair<std::string, std::string>>& env) {
    argStore.push_back(program);
    argStore.insert(argStore.end(), args.begin(), args.end());
    // An inherited entry is dropped when it starts with a key of env followed by '=', so key PATH
    // replaces PATH=... but leaves PATHEXT=... alone.
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      bool replaced = false;
      for (const auto& [k, v] : env)
        if (entry.compare(0, k.size() + 1, k + "=") == 0) replaced = true;
      if (!replaced) envStore.push_back(entry);
    }
    // The caller's variables go after the kept entries, in env's order.
    for (const auto& [k, v] : env) envStore.push_back(k + "=" + v);
    // Pointers are taken only once both stores are complete, since growing a vector of strings can
    // move the characters of short strings.
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

}  // namespace

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workDir,
                     const std::vector<std::pair<std::string, std::string>>& env,
                     int timeoutSeconds) {
  // Everything the child needs is built before fork.
  ExecArgs exec(program, args, env);

  int pipeFd[2];
  if (::pipe(pipeFd) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // The child runs only close, dup2, open, chdir, alarm, execve and _exit; everything that
  // allocates was done in ExecArgs before the fork.
  if (pid == 0) {
    ::close(pipeFd[0]);
    ::dup2(pipeFd[1], 1);
    ::dup2(pipeFd[1], 2);
    ::close(pipeFd[1]);
    // stdin becomes /dev/null so a child that reads input sees end of file at once instead of
    // waiting.
    const int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull >= 0) ::dup2(devNull, 0);
    // Exit code 126 tells a failed chdir apart from 127, a failed execve.
    if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) ::_exit(126);
    ::alarm(static_cast<unsigned>(timeoutSeconds));
    ::execve(program.c_str(), exec.argv.data(), exec.envp.data());
    ::_exit(127);
  }
  ::close(pipeFd[1]);
  RunResult result;
  char buf[4096];
  // Reads until end of file, which comes only once every write end is closed, hence the parent's
  // close of pipeFd[1] before the loop; EINTR retries, any other error stops reading.
  for (;;) {
    const ssize_t n = ::read(pipeFd[0], buf, sizeof buf);
    if (n > 0) {
      result.output.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(pipeFd[0]);
  int status = 0;
  // Reaping comes after the output is drained: waiting first could block forever while the child
  // waits on a full pipe.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Example: a child killed by the alarm's SIGALRM (signal 14) gives exitCode 142.
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.exitCode = 128 + WTERMSIG(status);
  return result;
}

pid_t StartProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& env, int timeoutSeconds) {
  ExecArgs exec(program, args, env);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Opened read-write so the one descriptor serves as stdin, stdout and stderr.
    const int devNull = ::open("/dev/null", O_RDWR);
    if (devNull >= 0) {
      ::dup2(devNull, 0);
      ::dup2(devNull, 1);
      ::dup2(devNull, 2);
    }
    ::alarm(static_cast<unsigned>(timeoutSeconds));
    ::execve(program.c_str(), exec.argv.data(), exec.envp.data());
    ::_exit(127);
  }
  return pid;
}

int WaitProgram(pid_t pid, bool untraced) {
  // -2 marks what is neither an exit nor a signal: a pid of zero or less, or a waitpid failure
  // other than EINTR.
  if (pid <= 0) return -2;
  int status = 0;
  while (::waitpid(pid, &status, untraced ? WUNTRACED : 0) < 0) {
    if (errno != EINTR) return -2;
  }
  // Only possible with untraced, since waitpid reports stopped children only under WUNTRACED; the
  // child stays unreaped, so a later call can wait for it again.
  if (WIFSTOPPED(status)) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -2;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFileBytes(path));
  std::string line;
  while (std::getline(in, line)) {
    // Drops the CR of CR LF ends; a last line without any end is still kept.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace testutil
