// What the in-process benchmarks share: medians, wall-clock timing, the times of seeded orders
// and running the sqlite3 command-line tool for their floors.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

inline double medianMs(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline double timeMs(const std::function<void()>& fn) {
  const auto t0 = Clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The time of the i-th of n orders spread evenly over 2024, during opening hours.
inline std::string orderTime(int i, int n) {
  using namespace std::chrono;
  const int dayIndex = static_cast<int>(static_cast<int64_t>(i) * 366 / n);
  const year_month_day d{sys_days{year{2024} / January / 1} + days{dayIndex}};
  const int second = 8 * 3600 + (i * 37) % (12 * 3600);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()), second / 3600,
                second / 60 % 60, second % 60);
  return buf;
}

// Runs argv (no shell, so the SQL needs no quoting) and answers its standard output.
inline std::string runTool(const std::vector<std::string>& args) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error("cannot start " + args[0]);
  }
  std::string text;
  char buf[65536];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(args[0] + " failed on: " + args.back());
  }
  return text;
}

// The storage folder of a run, made empty and named to the program through XDG_CONFIG_HOME: the
// folder given on the command line, kept after the run, else a temporary one named after `name`.
inline std::filesystem::path benchStorage(int argc, char** argv, const std::string& name) {
  namespace fs = std::filesystem;
  const fs::path dir = argc > 1
                           ? fs::path(argv[1])
                           : fs::temp_directory_path() / (name + "-" + std::to_string(getpid()));
  if (argc > 1) fs::remove_all(dir);
  fs::create_directories(dir);
  if (argc <= 1) {
    // A folder of the run's own is gone when it ends: a run writes hundreds of MiB.
    static fs::path made;
    made = dir;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(made, ec);
    });
  }
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  return dir;
}

}  // namespace bench
