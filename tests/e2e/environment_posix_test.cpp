// SPDX-License-Identifier: MIT
// Runs the built brindlecot-tools executable in hostile environments that
// only POSIX makes: few file descriptors, little address space, FIFOs, a gone
// reader of stdout or stderr, a full disk, paths near the system's limit and
// a non-blocking stdout. Each child is forked so that limits and descriptors
// are set before exec.
// Skipped on Windows: resource limits, FIFOs and forked children are POSIX's
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "archive_builder.hpp"
#include "bench_data.hpp"
#include "brindlecot_dat/memory.hpp"
#include "chat_pose_table_builder.hpp"
#include "posix_child.hpp"
#include "process_run.hpp"
#include "served_table.hpp"

namespace {

using brindlecot_dat::utils::kUnderAsan;

using namespace brindlecot_fixtures;

const std::string kLogPrefix = "brindlecot_content::repository] ";

using Limit = ChildLimit;

struct Child {
  std::vector<std::string> args{};
  const char* program = BRINDLECOT_TOOL_PATH;
  std::map<std::string, std::string> env{};
  std::vector<Limit> limits{};
  // Descriptors given to the child as its stdout and stderr; -1 captures
  // to a file.
  int stdout_fd = -1;
  int stderr_fd = -1;
};

using ToolRun = ProcessRun;

int status_of(int wstatus) {
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// Starts the tool with its stdout and stderr on the given descriptors.
pid_t start_tool(const Child& child, int out_fd, int err_fd) {
  const pid_t pid = start_child({.program = child.program,
                                 .args = child.args,
                                 .env = child.env,
                                 .stdout_fd = out_fd,
                                 .stderr_fd = err_fd,
                                 .limits = child.limits});
  EXPECT_GT(pid, 0) << "cannot fork";
  return pid;
}

ToolRun run_tool(const Child& child) {
  return run_child({.program = child.program,
                    .args = child.args,
                    .env = child.env,
                    .stdout_fd = child.stdout_fd,
                    .stderr_fd = child.stderr_fd,
                    .limits = child.limits});
}

void expect_run(const ToolRun& run, int status, const std::string& out, const std::string& err,
                const std::string& what) {
  EXPECT_EQ(run.status, status) << what;
  EXPECT_EQ(run.out, out) << what;
  EXPECT_EQ(run.err, err) << what;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// More archives than the soft descriptor limit, and the one that must win
// (two namespaces) among them.
constexpr int kManyArchives = 80;
void write_many_archives(const TempDir& dir) {
  for (int i = 0; i < kManyArchives; ++i) {
    dir.write("a" + std::to_string(100 + i) + ".zev", table_archive("One"));
  }
  dir.write("z.zev", table_archive("Two", {"eor/ui"}));
}

TEST(ToolEnvironment, SoftDescriptorLimitIsRaised) {
  constexpr rlim_t kHard = 256;
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max < kHard) {
    GTEST_SKIP() << "the hard descriptor limit here is " << own.rlim_max << ", below the " << kHard
                 << " this test gives the child";
  }
  const TempDir dir;
  write_many_archives(dir);
  const std::string d = dir.path().string();
  // Every archive is mounted, so the listing order cannot change the winner.
  const ToolRun raised = run_tool(
      {.args = {d}, .env = {{"BRINDLECOT_LOG", "info"}}, .limits = {{RLIMIT_NOFILE, 32, kHard}}});
  EXPECT_EQ(raised.status, 0);
  EXPECT_EQ(raised.out, single_row("Two"));
  const auto mounts = lines_of(raised.err);
  ASSERT_EQ(mounts.size(), kManyArchives + 1U) << raised.err;
  EXPECT_EQ(mounts.front(), "[INFO  " + kLogPrefix + "Mounted content source " + d +
                                "/z.zev with namespaces [eor/portal, eor/ui]");
  EXPECT_EQ(mounts.back(), "[INFO  " + kLogPrefix + "Mounted content source " + d + "/a" +
                               std::to_string(100 + kManyArchives - 1) +
                               ".zev with namespaces [eor/portal]");
}

TEST(ToolEnvironment, RunningOutOfDescriptorsEndsTheScan) {
  if (kUnderAsan) {
    GTEST_SKIP() << "UndefinedBehaviorSanitizer, built in with AddressSanitizer, probes memory "
                    "through a pipe for its type checks; with no descriptor left it reports a "
                    "false type error";
  }
  const TempDir dir;
  write_many_archives(dir);
  const std::string d = dir.path().string();
  // The hard limit is too low as well: the run stops with the cause rather
  // than answering from the archives it happened to open first.
  const ToolRun starved = run_tool(
      {.args = {d}, .env = {{"BRINDLECOT_LOG", "warn"}}, .limits = {{RLIMIT_NOFILE, 32, 32}}});
  EXPECT_EQ(starved.status, 1);
  EXPECT_EQ(starved.out, "");
  // Which archive met the limit depends on the listing order.
  const std::string head = "Error: failed to open ZEV directory " + d +
                           "\n\nCaused by:\n    Could not open ZEV archive " + d + "/";
  ASSERT_EQ(starved.err.rfind(head, 0), 0U) << starved.err;
  const std::string name =
      starved.err.substr(head.size(), starved.err.find(':', head.size()) - head.size());
  EXPECT_TRUE(std::filesystem::exists(dir.path() / name)) << name;
  EXPECT_EQ(starved.err, head + name + ": Failed to open file at " + d + "/" + name +
                             ": Too many open files (os error 24)\n");
}

// A soft descriptor limit below the directory's size is raised for either
// tool. One table, run against each executable.
TEST(BothToolsEnvironment, SoftDescriptorLimitIsRaisedForEither) {
  constexpr rlim_t kHard = 256;
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max < kHard) {
    GTEST_SKIP() << "the hard descriptor limit here is " << own.rlim_max << ", below the " << kHard
                 << " this test gives the child";
  }
  const TempDir many;
  write_many_archives(many);
  const std::string md = many.path().string();
  const std::vector<Limit> soft_limit{{RLIMIT_NOFILE, 24, kHard}};
  const char* const zev = BRINDLECOT_ZEV_PATH;
  // NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding): a table's columns in reading order
  const struct {
    Child child;
    // The whole of stdout, or only its last line when `last_line` is set.
    std::string out;
    bool last_line;
  } cases[] = {
      {{.args = {md}, .limits = soft_limit}, single_row("Two"), false},
      {{.args = {"ls", md}, .program = zev, .limits = soft_limit},
       "archives: 81, entries: 82, distinct keys: 2, copies hidden by another archive: 80, keys "
       "a lookup reaches: 2, copies no lookup reaches: 0",
       true},
      {{.args = {"check", md}, .program = zev, .limits = soft_limit},
       "archives: 81, entries checked: 82, failures: 0, archives skipped: 0 (all OK)",
       true},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.child.program) + " " + c.child.args.front();
    const ToolRun run = run_tool(c.child);
    EXPECT_EQ(run.status, 0) << what;
    const auto lines = lines_of(run.out);
    if (c.last_line) {
      ASSERT_FALSE(lines.empty()) << what;
      EXPECT_EQ(lines.back(), c.out) << what;
    } else {
      EXPECT_EQ(run.out, c.out) << what;
    }
    EXPECT_EQ(run.err, "") << what;
  }
}

// A file as large as `size` that costs no disk: the header, then a hole.
void extend_sparse(const std::filesystem::path& path, std::uint64_t size) {
  std::filesystem::resize_file(path, size);
}

// Sizes read from a file that cannot be allocated within the address space
// the child gets: each archive is reported, never the process aborted.
TEST(ToolEnvironment, AddressSpaceLimit) {
  if (kUnderAsan) {
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space for its shadow, so an "
                    "address-space limit cannot be applied under it";
  }
  constexpr rlim_t kAddressSpace = rlim_t{256} << 20U;
  constexpr std::uint32_t kForged = std::uint32_t{1} << 30U;
  const std::string kNoMemory = "Cannot allocate memory (os error 12)";
  const TempDir dir;
  const std::string d = dir.path().string();
  std::filesystem::create_directory(dir.path() / "mixed");
  const Bytes table = ChatPoseTableBuilder().pose("wave", "Wave").build();

  // Namespace metadata of about 1 GiB, with the count that size requires
  // (a count that cannot match is refused without reading the block).
  constexpr std::uint32_t kForgedCount = (kForged - 4) / 40;
  ArchiveImage metadata = make_archive({});
  metadata.namespace_count = kForgedCount;
  metadata.header.metadata_size = 4 + 40 * kForgedCount;
  metadata.header.index_offset = 24 + std::uint64_t{metadata.header.metadata_size};
  for (const auto& at : {dir.path() / "metadata.zev", dir.path() / "mixed" / "forged.zev"}) {
    write_file(at, metadata.bytes());
    extend_sparse(at, metadata.header.index_offset);
  }
  dir.write("mixed/good.zev", table_archive("Good"));

  // The table's stored bytes declared at 1 GiB.
  ArchiveImage stored = make_archive({{"eor/portal", kChatPoseId, table}});
  stored.entries[0].comp_size = kForged;
  const auto stored_path = dir.write("stored.zev", stored.bytes());
  extend_sparse(stored_path, 24 + std::uint64_t{kForged});

  // The table's decompressed size declared at 1 GiB, by the entry and by
  // its frame alike.
  ArchiveImage output =
      make_archive({{"eor/portal", kChatPoseId, zstd_frame_declaring(kForged, table)}});
  output.entries[0].flags |= 0x01;
  output.entries[0].size = kForged;
  dir.write("output.zev", output.bytes());

  const std::string table_failure =
      "Error: failed to load chat pose table for soul emote catalog\n\nCaused by:\n"
      "    0: IO error: " +
      kNoMemory + "\n    1: " + kNoMemory + "\n";
  const struct {
    std::string path;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {d + "/metadata.zev", 1, "",
       "Error: failed to open ZEV path " + d +
           "/metadata.zev\n\nCaused by:\n"
           "    Could not open ZEV archive " +
           d + "/metadata.zev: IO error: " + kNoMemory + "\n"},
      // Memory says nothing about the archive: the run ends rather than let
      // another archive answer.
      {d + "/mixed", 1, "",
       "Error: failed to open ZEV directory " + d +
           "/mixed\n\nCaused by:\n"
           "    Could not open ZEV archive " +
           d + "/mixed/forged.zev: IO error: " + kNoMemory + "\n"},
      {d + "/stored.zev", 1, "", table_failure},
      {d + "/output.zev", 1, "", table_failure},
  };
  for (const auto& c : cases) {
    const ToolRun run = run_tool({.args = {c.path},
                                  .env = {{"BRINDLECOT_LOG", "warn"}},
                                  .limits = {{RLIMIT_AS, kAddressSpace, kAddressSpace}}});
    expect_run(run, c.status, c.out, c.err, c.path);
  }
}

// ---------------------------------------------------------------------------
// Address-space sweeps: the same input under every limit from the process's
// baseline up to where it succeeds. Whatever allocation the limit makes fail,
// the run ends with status 0 and the unconstrained run's output, or status 1
// and a whole report of running out of memory; never a signal.

constexpr rlim_t kKiB = 1024;
constexpr rlim_t kMiB = kKiB * kKiB;

ToolRun run_within(const std::vector<std::string>& args, rlim_t address_space) {
  return run_tool({.args = args, .limits = {{RLIMIT_AS, address_space, address_space}}});
}

// brindlecot-zev's check runs one thread per CPU. Under an address-space
// limit too small for their stacks, but where the process loads, the threads
// that cannot be made leave the work to the calling thread: the same report,
// never an abort (it was "terminate called after throwing std::system_error").
TEST(ZevEnvironment, CheckWithoutRoomForThreadsGivesTheSameReport) {
  if (kUnderAsan) {
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space for its shadow, so an "
                    "address-space limit cannot be applied under it";
  }
  const std::string demo = std::string(BRINDLECOT_SOURCE_DIR) + "/examples/demo";
  rlimit stack{};
  ASSERT_EQ(::getrlimit(RLIMIT_STACK, &stack), 0);
  if (stack.rlim_cur == RLIM_INFINITY)
    GTEST_SKIP() << "no stack limit: a thread's stack size is glibc's guess";
  // The address space a thread takes at the least: its stack.
  const rlim_t thread_stack = stack.rlim_cur;
  for (const char* command : {"check", "ls"}) {
    const ToolRun free_run = run_tool({.args = {command, demo}, .program = BRINDLECOT_ZEV_PATH});
    ASSERT_EQ(free_run.status, 0) << free_run.err;
    int ran = 0;
    int ran_without_threads = 0;
    std::optional<rlim_t> loaded_at;
    for (rlim_t limit = 4 * kMiB; limit <= 40 * kMiB; limit += kMiB / 2) {
      const ToolRun run = run_tool({.args = {command, demo},
                                    .program = BRINDLECOT_ZEV_PATH,
                                    .limits = {{RLIMIT_AS, limit, limit}}});
      const std::string at =
          std::string(command) + " under " + std::to_string(limit / kKiB) + " KiB";
      // 127: the loader could not map the libraries; below the process's
      // baseline, nothing of ours ran.
      if (run.status == 127) continue;
      // Just above that, the C++ runtime's own start-up (its emergency
      // exception pool, the command-line library's static objects) finds no
      // heap at all, so the first exception cannot even be made and the
      // runtime aborts before main: also below the baseline.
      if (run.status == 128 + SIGABRT && run.out.empty() &&
          run.err == "terminate called without an active exception\n") {
        continue;
      }
      // Just above it the tool loads but cannot list the directory, so no
      // thread is ever asked for: ls reports running out of memory, check
      // counts it as its one failure. The window moves with the size of the
      // executable, so a step may land in it.
      const std::string unlisted = fmt::format(
          "'{}': Could not enumerate ZEV archives under {}: Cannot allocate memory (os error 12)\n",
          demo, demo);
      if (run.status == 1 &&
          (run.err == "brindlecot-zev: " + unlisted ||
           run.out ==
               unlisted + "archives: 0, entries checked: 0, failures: 1, archives skipped: 0\n")) {
        continue;
      }
      if (!loaded_at) loaded_at = limit;
      const bool room_for_a_thread = limit >= *loaded_at + thread_stack;
      // Where a thread's stack just fits, the thread may be made and find no
      // memory left for its work: the machine's failure, reported as such.
      if (room_for_a_thread && run.status == 1 && run.out.empty() &&
          run.err == "brindlecot-zev: Cannot allocate memory (os error 12)\n") {
        continue;
      }
      ++ran;
      if (!room_for_a_thread) ++ran_without_threads;
      EXPECT_EQ(run.status, 0) << at << "\n" << run.err;
      EXPECT_EQ(run.out, free_run.out) << at;
      EXPECT_EQ(run.err, "") << at;
    }
    EXPECT_GT(ran_without_threads, 0) << command << ": never ran where no thread could be made";
    EXPECT_GT(ran, ran_without_threads) << command << ": never ran with threads";
  }
}

// pack lists its folder with the library's listing, which reports running
// out of memory, where the standard library's could only end the process
// (it was SIGABRT, std::terminate in a directory iterator's increment).
// Under every limit from where the tool loads up to where it succeeds, pack
// of the demo's extracted folder writes the archive it writes without a
// limit, or reports running out of memory and leaves no file; never a
// signal.
TEST(ZevEnvironment, PackUnderEveryAddressSpaceLimitEndsCleanly) {
  if (kUnderAsan) {
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space for its shadow, so an "
                    "address-space limit cannot be applied under it";
  }
  const TempDir dir;
  const std::string demo = std::string(BRINDLECOT_SOURCE_DIR) + "/examples/demo";
  const std::string folder = (dir.path() / "folder").string();
  const std::string out = (dir.path() / "out.zev").string();
  ASSERT_EQ(
      run_tool({.args = {"extract", demo, "-C", folder}, .program = BRINDLECOT_ZEV_PATH}).status,
      0);
  const ToolRun free_run =
      run_tool({.args = {"pack", folder, "-o", out, "-j", "2"}, .program = BRINDLECOT_ZEV_PATH});
  ASSERT_EQ(free_run.status, 0) << free_run.err;
  const std::string packed = read_file(out);
  std::filesystem::remove(out);
  int wrote = 0;
  int ran_out = 0;
  for (rlim_t limit = 4 * kMiB; limit <= 48 * kMiB; limit += kMiB / 8) {
    const ToolRun run = run_tool({.args = {"pack", folder, "-o", out, "-j", "2"},
                                  .program = BRINDLECOT_ZEV_PATH,
                                  .limits = {{RLIMIT_AS, limit, limit}}});
    const std::string at = "pack under " + std::to_string(limit / kKiB) + " KiB";
    // Below the process's baseline nothing of ours ran (see above).
    if (run.status == 127) continue;
    if (run.status == 128 + SIGABRT && run.out.empty() &&
        run.err == "terminate called without an active exception\n") {
      continue;
    }
    if (run.status == 0) {
      ++wrote;
      EXPECT_EQ(run.out, free_run.out) << at;
      EXPECT_EQ(run.err, "") << at;
      EXPECT_EQ(read_file(out), packed) << at;
      std::filesystem::remove(out);
      continue;
    }
    ++ran_out;
    EXPECT_EQ(run.status, 1) << at << "\n" << run.err;
    EXPECT_EQ(run.out, "") << at;
    // One line, whatever the allocation that failed: the out-of-memory
    // report, or the step that met it named with the system's reason.
    EXPECT_TRUE(run.err.ends_with("Cannot allocate memory (os error 12)\n") &&
                run.err.find('\n') == run.err.size() - 1)
        << at << "\n"
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(out)) << at;
  }
  EXPECT_GT(ran_out, 0) << "no limit made pack run out of memory";
  EXPECT_GT(wrote, 0) << "no limit let pack write its archive";
}

// The least address space, to 64 KiB, in which the tool starts and prints its
// version: below it the process cannot even be loaded.
rlim_t address_space_baseline() {
  rlim_t fails = 1 * kMiB;
  rlim_t runs = 256 * kMiB;
  if (run_within({"--version"}, runs).status != 0) return 0;
  while (runs - fails > 64 * kKiB) {
    const rlim_t mid = (fails + (runs - fails) / 2) & ~(64 * kKiB - 1);
    (run_within({"--version"}, mid).status == 0 ? runs : fails) = mid;
  }
  return runs;
}

// Running out of descriptors or memory is the machine's failure, not the
// archive's: check ends with brindlecot-zev's own report and status 1, and
// never counts it as a finding. cat of a large entry to stdout needs no
// more memory than cat -o: the bytes are written from where they were
// decompressed.
TEST(ZevEnvironment, CheckBlamesTheMachineAndCatToStdoutNeedsNoSecondCopy) {
  if (kUnderAsan) {
    GTEST_SKIP() << "AddressSanitizer reserves address space for its shadow and probes memory "
                    "through a pipe, so neither limit can be applied under it";
  }
  const char* const zev = BRINDLECOT_ZEV_PATH;
  const TempDir many;
  write_many_archives(many);
  const std::string md = many.path().string();
  const ToolRun starved =
      run_tool({.args = {"check", md}, .program = zev, .limits = {{RLIMIT_NOFILE, 32, 32}}});
  EXPECT_EQ(starved.status, 1);
  EXPECT_EQ(starved.out, "");
  const std::string head = "brindlecot-zev: '" + md + "': Could not open ZEV archive " + md + "/";
  EXPECT_EQ(starved.err.rfind(head, 0), 0U) << starved.err;
  const std::string tail = ": Too many open files (os error 24)\n";
  EXPECT_TRUE(starved.err.ends_with(tail)) << starved.err;

  // One healthy archive whose entry of 192 MiB compresses to almost nothing.
  constexpr std::size_t kEntry = 192 * kMiB;
  const TempDir dir;
  const std::string archive =
      dir.write("big.zev", make_archive({{"n", 1, Bytes(kEntry, 0), true}}).bytes()).string();
  rlim_t fails = 1 * kMiB;
  rlim_t runs = 256 * kMiB;
  const auto zev_within = [&](std::vector<std::string> args, rlim_t limit) {
    return run_tool({.args = std::move(args),
                     .program = zev,
                     .limits = {{RLIMIT_AS, limit, limit}, {RLIMIT_NOFILE, 64, 64}}});
  };
  ASSERT_EQ(zev_within({"--version"}, runs).status, 0);
  while (runs - fails > 64 * kKiB) {
    const rlim_t mid = (fails + (runs - fails) / 2) & ~(64 * kKiB - 1);
    (zev_within({"--version"}, mid).status == 0 ? runs : fails) = mid;
  }
  // Room for the entry once, not twice.
  const rlim_t once = runs + kEntry + 64 * kMiB;
  const ToolRun short_of_memory = zev_within({"check", archive}, runs + 64 * kMiB);
  EXPECT_EQ(short_of_memory.status, 1);
  EXPECT_EQ(short_of_memory.out, "");
  EXPECT_EQ(short_of_memory.err, "brindlecot-zev: Cannot allocate memory (os error 12)\n");
  // check's threads each take an allocator arena of their own, 64 MiB of
  // address space apiece.
  const ToolRun checked = zev_within({"check", archive}, once + 256 * kMiB);
  EXPECT_EQ(checked.status, 0) << checked.err;
  const std::string output = (dir.path() / "out").string();
  const ToolRun to_file = zev_within({"cat", archive, "n:0x00000001", "-o", output}, once);
  EXPECT_EQ(to_file.status, 0) << to_file.err;
  EXPECT_EQ(std::filesystem::file_size(output), kEntry);
  const ToolRun to_stdout = zev_within({"cat", archive, "n:0x00000001"}, once);
  EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
  EXPECT_EQ(to_stdout.out.size(), kEntry);
}

// What a status-1 run may have said: the report of running out of memory in
// one of the places that report it with their own context (opening the path,
// or an archive of the directory; reading the table), or anywhere else.
// Empty for anything else.
std::string out_of_memory_kind(const std::string& err, const std::string& path, bool is_dir) {
  const std::string no_memory = "IO error: Cannot allocate memory (os error 12)";
  if (err == "Error: " + no_memory + "\n\nCaused by:\n    Cannot allocate memory (os error 12)\n")
    return "anywhere";
  if (err ==
      "Error: failed to load chat pose table for soul emote catalog\n\nCaused by:\n"
      "    0: " +
          no_memory + "\n    1: Cannot allocate memory (os error 12)\n")
    return "table";
  if (!is_dir) {
    return err == "Error: failed to open ZEV path " + path +
                       "\n\nCaused by:\n    Could not open ZEV archive " + path + ": " + no_memory +
                       "\n"
               ? "opening"
               : "";
  }
  const std::string scan = "Error: failed to open ZEV directory " + path +
                           "\n\nCaused by:\n    Could not open ZEV archive " + path + "/";
  const std::string tail = ": " + no_memory + "\n";
  if (err.rfind(scan, 0) != 0 || err.size() <= scan.size() + tail.size() ||
      err.compare(err.size() - tail.size(), tail.size(), tail) != 0) {
    return "";
  }
  const std::string name = err.substr(scan.size(), err.size() - scan.size() - tail.size());
  return name.find('\n') == std::string::npos ? "scan: " + name : "";
}

struct SweepStep {
  rlim_t limit;
  int status;
  std::string kind;  // "" for status 0
};

// Runs `args` under limits from `from` in steps of `step` until a run
// succeeds, at most `max_steps` times, checking every run.
std::vector<SweepStep> sweep(const std::string& path, bool is_dir, rlim_t from, rlim_t step,
                             int max_steps) {
  const std::vector<std::string> args{path};
  const ToolRun free_run = run_tool({.args = args});
  EXPECT_EQ(free_run.status, 0) << free_run.err;
  EXPECT_EQ(free_run.err, "");
  std::vector<SweepStep> steps;
  steps.reserve(static_cast<std::size_t>(max_steps));
  for (int i = 0; i < max_steps; ++i) {
    const rlim_t limit = from + step * static_cast<rlim_t>(i);
    const ToolRun run = run_within(args, limit);
    const std::string at = "under " + std::to_string(limit / kKiB) + " KiB";
    if (run.status == 0) {
      EXPECT_EQ(run.out, free_run.out) << at;
      EXPECT_EQ(run.err, "") << at;
      steps.push_back({limit, 0, ""});
      return steps;
    }
    EXPECT_EQ(run.status, 1) << at << "\n" << run.err;
    EXPECT_EQ(run.out, "") << at;
    const std::string kind = out_of_memory_kind(run.err, path, is_dir);
    EXPECT_NE(kind, "") << at << ", not a whole out-of-memory report:\n" << run.err;
    steps.push_back({limit, run.status, kind});
    if (::testing::Test::HasFailure()) return steps;
  }
  ADD_FAILURE() << "no run of " << path << " succeeded below "
                << (from + step * static_cast<rlim_t>(max_steps)) / kKiB << " KiB";
  return steps;
}

// The steps as the rows of a Markdown table, runs of the same outcome in one
// row, limits in KiB over the baseline; for docs/reliability.md.
void print_sweep(const std::string& input, rlim_t baseline, const std::vector<SweepStep>& steps) {
  std::cout << "sweep of " << input << ", baseline " << baseline / kKiB << " KiB\n";
  for (std::size_t i = 0; i < steps.size();) {
    std::size_t j = i;
    while (j + 1 < steps.size() && steps[j + 1].kind == steps[i].kind) ++j;
    std::cout << "| " << input << " | +" << (steps[i].limit - baseline) / kKiB;
    if (j != i) std::cout << " to +" << (steps[j].limit - baseline) / kKiB;
    std::cout << " | " << j - i + 1 << " | " << steps[i].status << " | "
              << (steps[i].status == 0    ? "the full output"
                  : steps[i].kind.empty() ? "not a report"
                                          : steps[i].kind)
              << " |\n";
    i = j + 1;
  }
}

class AddressSpaceSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kUnderAsan) {
      GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space for its shadow, so an "
                      "address-space limit cannot be applied under it";
    }
    baseline_ = address_space_baseline();
    ASSERT_GT(baseline_, 0U) << "the tool does not run in 256 MiB";
  }
  rlim_t baseline_ = 0;
};

// 1,999 archives of one namespace and, as the rightful winner, one of
// 200,001 namespaces whose 8 MB of metadata the scan must allocate: a limit
// that leaves too little for it must not let another archive answer.
TEST_F(AddressSpaceSweep, DirectoryOf2000Archives) {
  constexpr int kArchives = 2000;
  constexpr std::uint32_t kWinnerNamespaces = 200'000;
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max < kArchives + 64) {
    GTEST_SKIP() << "the hard descriptor limit here is " << own.rlim_max << ", too low to keep "
                 << kArchives << " archives open";
  }
  const TempDir dir;
  const std::string d = dir.path().string();
  const Bytes loser = table_archive("One");
  for (int i = 0; i < kArchives - 1; ++i)
    dir.write("a" + std::to_string(10000 + i) + ".zev", loser);
  std::vector<std::string> labels;
  labels.reserve(kWinnerNamespaces);
  for (std::uint32_t i = 0; i < kWinnerNamespaces; ++i)
    labels.push_back(fmt::format("ns/{:06}", i));
  const Bytes table = ChatPoseTableBuilder().pose("wave", "Winner").build();
  dir.write("winner.zev", make_archive({{"eor/portal", kChatPoseId, table}}, labels).bytes());

  const auto steps = sweep(d, true, baseline_, 256 * kKiB, 160);
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(run_tool({.args = {d}}).out, single_row("Winner"));
  // The limits met the winner's metadata at least once.
  EXPECT_TRUE(std::any_of(steps.begin(), steps.end(),
                          [](const SweepStep& s) { return s.kind == "scan: winner.zev"; }));
  print_sweep("directory of 2,000 archives", baseline_, steps);
}

TEST_F(AddressSpaceSweep, LargestTable) {
  const TempDir dir;
  const auto archive = dir.write(
      "largest.zev",
      brindlecot_bench::table_archive(brindlecot_bench::largest_chat_pose_table()).bytes());
  const auto steps = sweep(archive.string(), false, baseline_, kMiB, 160);
  ASSERT_FALSE(steps.empty());
  print_sweep("largest table", baseline_, steps);
}

TEST(ToolEnvironment, FifoNamedLikeAnArchive) {
  const TempDir dir;
  const std::string d = dir.path().string();
  ASSERT_EQ(::mkfifo((dir.path() / "x.zev").c_str(), 0600), 0);
  dir.write("a.zev", table_archive("Wave"));
  const std::string cause =
      "Could not open ZEV archive " + d + "/x.zev: IO error: Illegal seek (os error 29)";
  expect_run(run_tool({.args = {d}, .env = {{"BRINDLECOT_LOG", "warn"}}}), 0, single_row("Wave"),
             "[WARN  " + kLogPrefix + cause + "\n", "directory");
  for (const std::string& given : {d + "/x.zev", d + "/x"}) {
    std::string report = "Error: failed to open ZEV path " + given;
    report += "\n\nCaused by:\n    ";
    report += cause;
    report += '\n';
    expect_run(run_tool({.args = {given}}), 1, "", report, given);
  }
}

// Removes one entry of a directory by its descriptor: the whole path may be
// too long for the usual calls.
struct RemoveAt {
  int dir_fd;
  std::string name;
  RemoveAt(int fd, std::string entry) : dir_fd(fd), name(std::move(entry)) {}
  RemoveAt(const RemoveAt&) = delete;
  RemoveAt& operator=(const RemoveAt&) = delete;
  ~RemoveAt() {
    ::unlinkat(dir_fd, name.c_str(), 0);
    ::close(dir_fd);
  }
};

TEST(ToolEnvironment, ArchivePathLongerThanPathMax) {
  const TempDir dir;
  // A directory whose path is just short of PATH_MAX, then an archive name
  // that takes directory + name well past it.
  std::filesystem::path deep = dir.path();
  const std::string component(200, 'd');
  while (deep.native().size() + 1 + component.size() < PATH_MAX - 16) deep /= component;
  std::filesystem::create_directories(deep);
  const std::string name = std::string(250, 'n') + ".zev";
  ASSERT_GT(deep.native().size() + 1 + name.size(), std::size_t{PATH_MAX});

  const Bytes bytes = table_archive("Wave");
  const RemoveAt cleanup{::open(deep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), name};
  ASSERT_GE(cleanup.dir_fd, 0);
  const int fd = ::openat(cleanup.dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);

  expect_run(run_tool({.args = {deep.string()}, .env = {{"BRINDLECOT_LOG", "info"}}}), 0,
             single_row("Wave"),
             "[INFO  " + kLogPrefix + "Mounted content source " + deep.string() + "/" + name +
                 " with namespaces [eor/portal]\n",
             "long path");
}

char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The state follows the command name, which is in parentheses.
  const std::size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? '?' : stat[paren + 2];
}

TEST(ToolEnvironment, NonBlockingStdout) {
  ChatPoseTableBuilder builder;
  std::string expected = "loaded 400 soul emote tokens and 1 poses\n";
  for (int i = 100; i < 500; ++i) {
    builder.pose("token" + std::to_string(i), "Pose");
    expected += "token" + std::to_string(i) + " => Pose => does something worth a long line.\n";
  }
  builder.emote("Pose", "You do something.", "does something worth a long line.");
  const TempDir dir;
  const auto archive =
      dir.write("a.zev", make_archive({{"eor/portal", kChatPoseId, builder.build()}}).bytes());

  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // The smallest pipe, so the listing overfills it many times, and the
  // writing end non-blocking, as a reader may make it.
  const int capacity = ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  ASSERT_GT(capacity, 0);
  ASSERT_LT(static_cast<std::size_t>(capacity), expected.size());
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK), 0);
  const TempDir capture;
  const int err_fd = ::open((capture.path() / "err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  const pid_t pid = start_tool({.args = {archive.string(), "--limit", "1000"}}, fds[1], err_fd);
  ::close(fds[1]);
  ::close(err_fd);

  // Nothing is read until the pipe is full and the tool sleeps (waiting to
  // write) or has ended, so it must meet a full pipe.
  int status = -1;
  while (true) {
    int wstatus = 0;
    if (::waitpid(pid, &wstatus, WNOHANG) == pid) {
      status = status_of(wstatus);
      break;
    }
    int queued = 0;
    if (::ioctl(fds[0], FIONREAD, &queued) == 0 && queued == capacity &&
        process_state(pid) == 'S') {
      break;
    }
    ::usleep(1000);
  }
  std::string out;
  char chunk[4096];
  for (ssize_t n = 0; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) {
    out.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (status < 0) status = wait_child(pid);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, expected);
  EXPECT_EQ(read_file(capture.path() / "err"), "");
}

// Log records meet a stderr its reader made non-blocking as stdout does:
// waited on when full, none lost.
TEST(ToolEnvironment, NonBlockingStderrLosesNoRecord) {
  constexpr int kDamaged = 2000;
  const TempDir dir;
  for (int i = 0; i < kDamaged; ++i) dir.write("bad" + std::to_string(10000 + i) + ".zev", {});
  dir.write("good.zev", table_archive("Wave"));

  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const int capacity = ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  ASSERT_GT(capacity, 0);
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK), 0);
  const TempDir capture;
  const int out_fd = ::open((capture.path() / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  const pid_t pid = start_tool({.args = {dir.path().string()}, .env = {{"BRINDLECOT_LOG", "warn"}}},
                               out_fd, fds[1]);
  ::close(fds[1]);
  ::close(out_fd);

  // Read only once the pipe is full and the tool waits, or it has ended. A
  // record is written whole or not at all, so "full" leaves less room than
  // one record.
  constexpr int kRecordRoom = 256;
  int status = -1;
  while (true) {
    int wstatus = 0;
    if (::waitpid(pid, &wstatus, WNOHANG) == pid) {
      status = status_of(wstatus);
      break;
    }
    int queued = 0;
    if (::ioctl(fds[0], FIONREAD, &queued) == 0 && queued + kRecordRoom > capacity &&
        process_state(pid) == 'S') {
      break;
    }
    ::usleep(1000);
  }
  std::string err;
  char chunk[4096];
  for (ssize_t n = 0; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) {
    err.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (status < 0) status = wait_child(pid);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(capture.path() / "out"), single_row("Wave"));
  const auto records = lines_of(err);
  ASSERT_EQ(records.size(), std::size_t{kDamaged});
  const std::string start =
      "[WARN  " + kLogPrefix + "Could not open ZEV archive " + dir.path().string() + "/bad1";
  for (const std::string& record : records) {
    EXPECT_TRUE(record.starts_with(start) &&
                record.ends_with(".zev: IO error: failed to fill whole buffer"))
        << record;
  }
}

TEST(ToolOutput, FullDiskFails) {
  const std::string demo = std::string(BRINDLECOT_SOURCE_DIR) + "/examples/demo";
  const int full_fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full_fd, 0);
  for (const auto& args : {std::vector<std::string>{demo}, std::vector<std::string>{"-V"}}) {
    const ToolRun full = run_tool({.args = args, .stdout_fd = full_fd});
    EXPECT_EQ(full.status, 1) << args[0];
    EXPECT_EQ(full.err,
              "Error: failed to write to standard output\n\nCaused by:\n"
              "    No space left on device (os error 28)\n");
  }
  ::close(full_fd);
}

// A listing redirected to a file that outgrows `ulimit -f`: the write fails
// with EFBIG and is reported, instead of SIGXFSZ killing the tool unheard.
TEST(ToolEnvironment, FileSizeLimitIsReportedAsLostOutput) {
  ChatPoseTableBuilder table;
  std::string listing = "loaded 20 soul emote tokens and 0 poses\n";
  for (int i = 10; i < 30; ++i) {
    table.pose("token" + std::to_string(i), "Pose");
    listing += "token" + std::to_string(i) + " => Pose => <missing>\n";
  }
  const TempDir dir;
  const std::string archive =
      dir.write("a.zev", make_archive({{"eor/portal", kChatPoseId, table.build()}}).bytes())
          .string();
  // Room for the report on stderr (also a file), not for the listing.
  constexpr rlim_t kFileSize = 128;
  ASSERT_GT(listing.size(), kFileSize);
  const ToolRun run =
      run_tool({.args = {archive}, .limits = {{RLIMIT_FSIZE, kFileSize, RLIM_INFINITY}}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, listing.substr(0, kFileSize));
  EXPECT_EQ(run.err,
            "Error: failed to write to standard output\n\nCaused by:\n"
            "    File too large (os error 27)\n");
}

}  // namespace
