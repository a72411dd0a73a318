// SPDX-License-Identifier: MIT
// SIGINT, SIGTERM or SIGHUP at any moment of a command that writes files,
// on whichever thread it lands: no temporary file is left behind.
// Skipped on Windows: signals are POSIX's
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "archive_builder.hpp"
#include "posix_child.hpp"

namespace {

using namespace brindlecot_fixtures;
namespace fs = std::filesystem;

// Every temporary file under `dir`, by its path.
std::vector<std::string> temporaries_under(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(".brindlecot-")) found.push_back(e.path());
  }
  return found;
}

// Small fixtures, each a few milliseconds of work: an archive of many
// entries in several namespaces (extract's pool writes them on four
// threads), a folder of as many files (pack), one larger entry (cat -o).
struct Fixtures {
  TempDir dir;
  fs::path archive = dir.path() / "many.zev";
  fs::path folder = dir.path() / "folder";
  fs::path big = dir.path() / "big.zev";
  Fixtures() {
    std::vector<Entry> entries;
    for (std::uint32_t i = 0; i < 400; ++i) {
      const std::string label = fmt::format("ns{}", i % 8);
      const Bytes bytes = to_bytes(std::string(2000 + i, static_cast<char>('a' + i % 26)));
      entries.push_back({label, i, bytes, i % 2 == 0});
      write_file_in(folder / label / fmt::format("0x{:08X}", i), bytes);
    }
    write_file(archive, make_archive(entries).bytes());
    write_file(big, make_archive({{"n", 1, to_bytes(std::string(8 << 20, 'z')), true}}).bytes());
  }
  static void write_file_in(const fs::path& path, const Bytes& bytes) {
    fs::create_directories(path.parent_path());
    write_file(path, bytes);
  }
};

TEST(ZevInterrupt, NoTemporaryFileSurvivesASignal) {
  const Fixtures f;
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null_fd, 0);
  // Where each run writes, made new for each.
  const auto commands = [&f](const fs::path& out) -> std::vector<std::vector<std::string>> {
    return {
        {"extract", f.archive.string(), "-j", "4", "-C", (out / "x").string()},
        {"pack", "-j", "4", f.folder.string(), "-o", (out / "p.zev").string()},
        {"cat", f.big.string(), "n:0x00000001", "-o", (out / "c").string()},
    };
  };
  std::mt19937 random(40);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same moments every run
  constexpr int kRuns = 50;
  const std::vector<int> signals = {SIGINT, SIGTERM, SIGHUP};
  for (std::size_t command = 0; command < 3; ++command) {
    const auto run_once = [&](const fs::path& out) {
      fs::create_directories(out);
      return start_child({.program = BRINDLECOT_ZEV_PATH,
                          .args = commands(out)[command],
                          .stdout_fd = null_fd,
                          .stderr_fd = null_fd});
    };
    // One whole run says how long the moments to pick from span: up to
    // twice that, so that the signals fall all through a run and after.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(wait_child(run_once(f.dir.path() / fmt::format("whole{}", command))), 0);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - started)
                          .count();
    std::uniform_int_distribution<long> moment(0, 2 * span + 1);
    for (int i = 0; i < kRuns; ++i) {
      const fs::path out = f.dir.path() / fmt::format("run{}-{}", command, i);
      const int signal_number = signals[static_cast<std::size_t>(i) % signals.size()];
      const pid_t pid = run_once(out);
      ASSERT_GT(pid, 0);
      ::usleep(static_cast<useconds_t>(moment(random)));
      ::kill(pid, signal_number);
      const int status = wait_child(pid);
      const std::string what =
          fmt::format("{} run {} signal {}", commands(out)[command][0], i, signal_number);
      EXPECT_TRUE(status == 0 || status == 128 + signal_number) << what << ": " << status;
      EXPECT_EQ(temporaries_under(out), std::vector<std::string>{}) << what;
    }
  }
  ::close(null_fd);
}

}  // namespace
