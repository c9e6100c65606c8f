// Splitting packages of many tiny tables: the time must grow with the number
// of tables, not with its square.
//
//   tables_bench [tables ...]      (default 2500 5000 10000)
//
// Each package holds the given number of one-record tables. The split (and
// the clean-up of the tables it wrote, as a descarga does) runs in a fresh
// directory; the best of three rounds is printed, then each size's ratio to
// the one before and the ratio of 10,000 to 5,000 tables (on CPU time: user
// plus system, as the wall clock of a shared machine varies).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "qsmlib/compress.h"
#include "qsmlib/helpers.h"
#include "qsmlib/package.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string TableName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "TB%06d", i);
  return name;
}

// The package text of n tables, each one field of eight characters and one record.
void BuildPackage(const std::string& path, int n) {
  TCompressWriter w;
  if (!CompressBegin(w, path, 6)) std::exit(1);
  std::string text = "!!0\r\n";
  for (int i = 0; i < n; ++i) {
    const std::string name = TableName(i);
    text += "TB1" + name + ":TB:0:\r\nTB20:\r\nTB3CAMPO:C:8:0:0;\r\nTB4" + name.substr(0, 8) +
            "\r\nTB5\r\n";
  }
  for (int i = 0; i < 10; ++i) text += "zz9\r\n";
  if (!CompressWrite(w, text.data(), text.size()) || !CompressEnd(w)) std::exit(1);
}

// User plus system time of this process: on a machine shared with other
// work the wall clock says more about the neighbours than about the code.
double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Timing {
  double wall, cpu;
};

Timing SplitSeconds(const std::string& package, const std::string& dir) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto start = Clock::now();
  const double cpuStart = CpuSeconds();
  if (!SplitPackage(package, dir + "/", false)) std::exit(2);
  DeleteFilesByMask(dir + "/*.FEX");
  return {std::chrono::duration<double>(Clock::now() - start).count(), CpuSeconds() - cpuStart};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {2500, 5000, 10000};
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("tables_bench." + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  std::vector<double> best;
  for (int n : sizes) {
    const std::string package = (root / ("p" + std::to_string(n) + ".zfx")).string();
    BuildPackage(package, n);
    Timing b{1e30, 1e30};
    for (int round = 0; round < 3; ++round) {
      const Timing t = SplitSeconds(package, (root / "split").string());
      b.wall = std::min(b.wall, t.wall);
      b.cpu = std::min(b.cpu, t.cpu);
    }
    best.push_back(b.cpu);
    std::printf("%6d tables: split and clean-up %.3f s wall, %.3f s CPU\n", n, b.wall, b.cpu);
  }
  for (size_t i = 1; i < sizes.size(); ++i)
    std::printf("%d / %d tables: CPU ratio %.2f\n", sizes[i], sizes[i - 1], best[i] / best[i - 1]);
  std::filesystem::remove_all(root);
  return 0;
}
