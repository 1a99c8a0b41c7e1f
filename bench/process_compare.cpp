// Whole xls2dbf processes against the floor of the same job, measured side by side: reading the
// input file (as cat does) and writing a file of the output's size through a 64 KiB buffer, with
// and without syncing it. Every round runs each operation once, in turn, so that a busy moment of
// a shared machine falls on all of them; medians are printed with the ratios, the cost per row,
// and the peak memory against the input's size. Registers of the same rows in several formats
// are compared with the .xls of those rows. With --xlrd, a python3-xlrd script doing the same
// conversion is timed on each .xls in the first rounds; with --wine, a command that runs the
// Windows build's xls2dbf.exe under Wine (given SOURCE DEST, as xls2dbf is) is timed on every
// register in the first rounds, against a start of it that converts nothing.
//
//   process_compare XLS2DBF [--rounds N] [--big-rounds N] [--xlrd SCRIPT TEMPLATE]
//                   [--xlrd-rounds N] [--wine COMMAND] [--wine-rounds N] ROWS=WORKBOOK ...
//
// Registers of more than 100,000 rows run in the first --big-rounds rounds only (default 3).
// Linux only: it times child processes with fork, exec and wait4.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Run {
  double ms = 0;
  long peakKb = 0;
  bool ok = false;  // exited with code 0
};

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "process_compare: %s\n", what.c_str());
  std::exit(2);
}

// Runs argv as a child with its output discarded; wall time from fork to reaped exit.
Run Time(const std::vector<std::string>& args, bool mustSucceed = true) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) Die("fork failed");
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  const auto end = std::chrono::steady_clock::now();
  if (mustSucceed && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
    Die(args[0] + " failed on " + (args.size() > 1 ? args[1] : ""));
  return {std::chrono::duration<double, std::milli>(end - start).count(), usage.ru_maxrss,
          WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

// The floor operations, run as this program's own child processes.
int ReadAll(const char* path) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return 1;
  static char buf[128 * 1024];  // cat's buffer
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 1;
    if (n == 0) break;
  }
  return close(fd) == 0 ? 0 : 1;
}

int WriteSize(const char* path, long long size, bool sync) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return 1;
  static char buf[64 * 1024];
  std::memset(buf, ' ', sizeof buf);
  for (long long done = 0; done < size;) {
    const auto want = static_cast<size_t>(std::min<long long>(sizeof buf, size - done));
    const ssize_t n = write(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 1;
    done += n;
  }
  if (sync && fsync(fd) != 0) return 1;
  return close(fd) == 0 ? 0 : 1;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Register {
  long rows = 0;
  std::string path, name;
  bool xls = false;
  bool refused = false;  // xls2dbf does not convert it: left out of the rounds
  double inBytes = 0;
  long long outBytes = 0;
  std::vector<double> process, read, write, writeSynced, peakKb;
  std::vector<double> ofXls;  // this round's time over the .xls of the same rows
  std::vector<double> xlrd, xlrdRatio, wine, wineRatio, wineNet, winePeakKb;
};

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--read") == 0) return ReadAll(argv[2]);
  if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "--write") == 0)
    return WriteSize(argv[2], std::atoll(argv[3]), argc == 5);

  if (argc < 3) Die("usage: process_compare XLS2DBF [options] ROWS=WORKBOOK...");
  const std::string self = fs::canonical("/proc/self/exe").string();
  const std::string xls2dbf = argv[1];
  int rounds = 11, bigRounds = 3, xlrdRounds = 3, wineRounds = 3;
  std::string xlrdScript, templ, wine;
  std::vector<Register> regs;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const auto count = [&](int least) { return std::max(least, std::atoi(argv[++i])); };
    if (a == "--rounds" && i + 1 < argc) {
      rounds = count(1);
    } else if (a == "--big-rounds" && i + 1 < argc) {
      bigRounds = count(1);
    } else if (a == "--xlrd-rounds" && i + 1 < argc) {
      xlrdRounds = count(0);
    } else if (a == "--wine-rounds" && i + 1 < argc) {
      wineRounds = count(0);
    } else if (a == "--xlrd" && i + 2 < argc) {
      xlrdScript = argv[++i];
      templ = argv[++i];
    } else if (a == "--wine" && i + 1 < argc) {
      wine = argv[++i];
    } else if (const auto eq = a.find('='); eq != std::string::npos) {
      Register r;
      r.rows = std::atol(a.substr(0, eq).c_str());
      r.path = a.substr(eq + 1);
      if (!fs::is_regular_file(r.path)) Die("no register " + r.path);
      r.name = fs::path(r.path).filename().string();
      r.xls = fs::path(r.path).extension() == ".xls";
      r.inBytes = static_cast<double>(fs::file_size(r.path));
      regs.push_back(std::move(r));
    } else {
      Die("unknown argument " + a);
    }
  }
  if (regs.empty()) Die("no register given");
  std::stable_sort(regs.begin(), regs.end(), [](auto& a, auto& b) { return a.rows < b.rows; });
  const auto xlsOf = [&](const Register& r) -> const Register* {
    for (const Register& x : regs)
      if (x.xls && x.rows == r.rows) return &x;
    return nullptr;
  };

  // Outputs go to one scratch directory on the file system of the xls2dbf working table, so
  // that the floor writes where the program does.
  const fs::path dir = fs::path(xls2dbf).parent_path() / "process-compare.tmp";
  fs::create_directories(dir);
  const std::string dest = (dir / "out.dbf").string(), floorFile = (dir / "floor.bin").string();
  const std::string loadBefore = LoadAverage();

  // One unmeasured pass warms the page cache and learns each output's size.
  for (Register& r : regs) {
    r.refused = !Time({xls2dbf, r.path, dest}, false).ok;
    std::error_code ec;
    r.outBytes = r.refused ? 0 : static_cast<long long>(fs::file_size(dest));
    fs::remove(dest, ec);
  }
  std::vector<double> wineStart;
  if (!wine.empty()) Time({wine, "--help"}, false);  // starts Wine's server if need be
  for (int round = 0; round < rounds; ++round) {
    for (Register& r : regs) {
      if (r.refused || (r.rows > 100000 && round >= bigRounds)) continue;
      const Run p = Time({xls2dbf, r.path, dest});
      fs::remove(dest);  // a fresh file each time, as the floor writes one
      r.process.push_back(p.ms);
      r.peakKb.push_back(static_cast<double>(p.peakKb));
      if (const Register* x = xlsOf(r); x && x != &r && x->process.size() == r.process.size())
        r.ofXls.push_back(p.ms / x->process.back());
      r.read.push_back(Time({self, "--read", r.path}).ms);
      r.write.push_back(Time({self, "--write", floorFile, std::to_string(r.outBytes)}).ms);
      fs::remove(floorFile);
      r.writeSynced.push_back(
          Time({self, "--write", floorFile, std::to_string(r.outBytes), "sync"}).ms);
      fs::remove(floorFile);
      if (!xlrdScript.empty() && r.xls && round < xlrdRounds) {
        r.xlrd.push_back(Time({"/usr/bin/python3", xlrdScript, templ, r.path, dest}).ms);
        r.xlrdRatio.push_back(p.ms / r.xlrd.back());
        fs::remove(dest);
      }
      if (!wine.empty() && round < wineRounds) {
        if (wineStart.size() <= static_cast<std::size_t>(round))
          wineStart.push_back(Time({wine, "--help"}, false).ms);
        const Run w = Time({wine, r.path, dest});
        fs::remove(dest);
        r.wine.push_back(w.ms);
        r.winePeakKb.push_back(static_cast<double>(w.peakKb));
        r.wineRatio.push_back(w.ms / p.ms);
        r.wineNet.push_back((w.ms - wineStart.back()) / p.ms);
      }
    }
  }
  fs::remove_all(dir);

  std::printf(
      "Whole xls2dbf processes against the floor (medians, ms; load average %s before, "
      "%s after)\n",
      loadBefore.c_str(), LoadAverage().c_str());
  std::printf("%-30s %8s %6s %6s %8s %7s %7s %7s %6s %6s %6s %6s %7s %6s\n", "workbook", "rows",
              "in MB", "out MB", "xls2dbf", "read", "write", "+sync", "/floor", "/sync", "/xls",
              "us/row", "peak MB", "/in");
  for (const Register& r : regs) {
    if (r.refused) {
      std::printf("%-30s %8ld %6.1f refused by xls2dbf (see its log)\n", r.name.c_str(), r.rows,
                  r.inBytes / 1e6);
      continue;
    }
    const double p = Median(r.process);
    std::vector<double> ratios, syncedRatios;
    for (std::size_t i = 0; i < r.process.size(); ++i) {
      ratios.push_back(r.process[i] / (r.read[i] + r.write[i]));
      syncedRatios.push_back(r.process[i] / (r.read[i] + r.writeSynced[i]));
    }
    const double peak = Median(r.peakKb) * 1024;
    char ofXls[16] = "";
    if (!r.ofXls.empty()) std::snprintf(ofXls, sizeof ofXls, "%5.2fx", Median(r.ofXls));
    std::printf(
        "%-30s %8ld %6.1f %6.1f %8.1f %7.1f %7.1f %7.1f %5.2fx %5.2fx %6s %6.2f %7.1f %5.2fx\n",
        r.name.c_str(), r.rows, r.inBytes / 1e6, static_cast<double>(r.outBytes) / 1e6, p,
        Median(r.read), Median(r.write), Median(r.writeSynced), Median(ratios),
        Median(syncedRatios), ofXls, 1000 * p / static_cast<double>(r.rows), peak / 1e6,
        peak / r.inBytes);
  }
  std::printf(
      "read: reading the workbook; write, +sync: writing the table's size, unsynced and synced\n"
      "before it closes, as a table that must survive a crash is. /floor: xls2dbf / (read +\n"
      "write), /sync: the same with +sync, /xls: xls2dbf on this workbook / on the .xls of the\n"
      "same rows, each a median of the rounds' ratios; us/row: xls2dbf / rows (%d rounds; %d\n"
      "for registers of more than 100,000 rows)\n",
      rounds, std::min(rounds, bigRounds));
  for (const Register& r : regs) {
    if (r.xlrd.empty()) continue;
    std::printf("xlrd script on %s: %.1f ms (median of %zu); xls2dbf / xlrd = %.3fx\n",
                r.name.c_str(), Median(r.xlrd), r.xlrd.size(), Median(r.xlrdRatio));
  }
  if (!wineStart.empty()) {
    std::printf(
        "The Windows build's xls2dbf.exe under Wine against xls2dbf (medians of %zu rounds; "
        "a start of Wine that converts nothing: %.1f ms)\n",
        wineStart.size(), Median(wineStart));
    std::printf("%-30s %8s %8s %8s %8s %8s\n", "workbook", "Wine ms", "xls2dbf", "ratio", "-start",
                "peak MB");
    for (const Register& r : regs) {
      if (r.wine.empty()) continue;
      std::printf("%-30s %8.1f %8.1f %7.2fx %7.2fx %8.1f\n", r.name.c_str(), Median(r.wine),
                  Median(r.process), Median(r.wineRatio), Median(r.wineNet),
                  Median(r.winePeakKb) * 1024 / 1e6);
    }
    std::printf("-start: (Wine ms - the start) / xls2dbf\n");
  }
  return 0;
}
