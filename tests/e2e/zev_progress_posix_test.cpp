// SPDX-License-Identifier: MIT
// brindlecot-zev check's progress line, with the built tool's standard error
// on a pseudo-terminal or a pipe. BRINDLECOT_ZEV_PROGRESS_DELAY_MS=0 makes
// any work slow enough to show progress, and a delay of ten minutes makes
// any of it quick enough not to, so no outcome here depends on timing.
// Skipped on Windows: pseudo-terminals (openpty) are POSIX's
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <regex>

#include <gtest/gtest.h>

#include "archive_builder.hpp"
#include "chat_pose_table_builder.hpp"
#include "posix_child.hpp"
#include "process_run.hpp"

namespace {

using namespace brindlecot_fixtures;
using ToolRun = ProcessRun;

enum class Stderr { kTerminal, kPipe };

// Everything readable from `fd` until its writers are gone (EOF on a pipe,
// EIO on a terminal's master side).
std::string drain(int fd) {
  std::string text;
  char chunk[4096];
  for (ssize_t n = 0; (n = ::read(fd, chunk, sizeof chunk)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

// Runs brindlecot-zev with standard error on a raw pseudo-terminal (bytes
// arrive as written) or on a pipe, and standard output in a file.
ToolRun run_zev(const std::vector<std::string>& args, Stderr err,
                const std::map<std::string, std::string>& env, unsigned short columns = 80) {
  const TempDir capture;
  const auto out_path = capture.path() / "out";
  int reader = -1;
  int writer = -1;
  if (err == Stderr::kTerminal) {
    termios raw{};
    ::cfmakeraw(&raw);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    EXPECT_EQ(::openpty(&reader, &writer, nullptr, &raw, &size), 0) << "openpty";
  } else {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0) << "pipe2";
    reader = ends[0];
    writer = ends[1];
  }
  const int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  const pid_t pid = start_child({.program = BRINDLECOT_ZEV_PATH,
                                 .args = args,
                                 .env = env,
                                 .stdout_fd = out_fd,
                                 .stderr_fd = writer});
  ::close(writer);
  ToolRun run;
  run.err = drain(reader);
  ::close(reader);
  run.status = wait_child(pid);
  ::close(out_fd);
  run.out = read_file(out_path);
  return run;
}

class ZevProgress : public ::testing::Test {
 protected:
  ZevProgress() {
    // With a chat pose table, so that the set is one the catalog tool loads
    // and check has nothing to warn about.
    const Bytes table = brindlecot_fixtures::ChatPoseTableBuilder()
                            .pose("wave", "Wave")
                            .emote("Wave", "You wave.", "waves.")
                            .build();
    dir_.write("a.zev", make_archive({{"n", 1, to_bytes("one")},
                                      {"n", 2, to_bytes("two")},
                                      {"eor/portal", 0x0E000007, table}})
                            .bytes());
    dir_.write("b.zev", make_archive({{"n", 3, to_bytes("three"), true}}).bytes());
  }
  std::vector<std::string> args() const { return {"check", dir_.path().string()}; }

  static constexpr const char* kReport =
      "archives: 2, entries checked: 4, failures: 0, archives skipped: 0 (all OK)\n";

 private:
  TempDir dir_;
};

TEST_F(ZevProgress, ShowsOnATerminalAndIsClearedBeforeTheReport) {
  const ToolRun run =
      run_zev(args(), Stderr::kTerminal, {{"BRINDLECOT_ZEV_PROGRESS_DELAY_MS", "0"}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kReport);
  // The first line before any work, then any number of updates, each
  // overwriting the last and erasing what a longer one left, then the line
  // erased.
  const std::string first = "\rchecking: 0/4 entries, 0 B\x1b[K";
  ASSERT_GE(run.err.size(), first.size());
  EXPECT_EQ(run.err.substr(0, first.size()), first);
  EXPECT_TRUE(std::regex_match(
      run.err,
      std::regex(R"((\rchecking: [0-4]/4 entries, [0-9.]+ [KMG]?i?B(, [0-9.]+ [KMG]?i?B/s, )"
                 R"([0-9]+ s left)?\x1b\[K)+\r\x1b\[K)")))
      << run.err;
}

// On a narrow terminal the line is cut to leave the last column free: a line
// that wrapped could not be rewritten in place.
TEST_F(ZevProgress, FitsANarrowTerminal) {
  const ToolRun run =
      run_zev(args(), Stderr::kTerminal, {{"BRINDLECOT_ZEV_PROGRESS_DELAY_MS", "0"}}, 20);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kReport);
  EXPECT_TRUE(
      std::regex_match(run.err, std::regex(R"((\rchecking: [0-4]/4 entri\x1b\[K)+\r\x1b\[K)")))
      << run.err;
}

TEST_F(ZevProgress, NeverInAPipe) {
  const ToolRun run = run_zev(args(), Stderr::kPipe, {{"BRINDLECOT_ZEV_PROGRESS_DELAY_MS", "0"}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kReport);
  EXPECT_EQ(run.err, "");
}

// extract and pack show theirs the same way; a message takes the line away
// before it is written, and the next update draws it again.
TEST_F(ZevProgress, ExtractAndPackShowItTooAndMessagesComeClear) {
  const TempDir out;
  const std::string folder = (out.path() / "x").string();
  const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
      {"extracting", {"extract", args()[1], "-C", folder}},
      {"packing", {"pack", folder, "-o", (out.path() / "p.zev").string()}},
  };
  for (const auto& [verb, command] : runs) {
    SCOPED_TRACE(verb);
    const ToolRun run =
        run_zev(command, Stderr::kTerminal, {{"BRINDLECOT_ZEV_PROGRESS_DELAY_MS", "0"}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::regex_match(
        run.err, std::regex("(\\r" + verb + R"(: [0-4]/4 entries, [^\r]*\x1b\[K)+\r\x1b\[K)")))
        << run.err;
  }
  // Again, each file there already: every entry a message, each on a line
  // of its own, the first after the line is taken away.
  const ToolRun again = run_zev({"extract", args()[1], "-C", folder}, Stderr::kTerminal,
                                {{"BRINDLECOT_ZEV_PROGRESS_DELAY_MS", "0"}});
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(std::regex_match(
      again.err,
      std::regex(R"((\rextracting: [^\r\n]*\x1b\[K)+\r\x1b\[K)"
                 R"((brindlecot-zev: '[^'\r\n]*': already exists; use -f to overwrite\n)+)"
                 R"((\rextracting: [^\r\n]*\x1b\[K)*(\r\x1b\[K)?)")))
      << again.err;
  const std::regex message(R"(brindlecot-zev: '[^']*': already exists; use -f to overwrite\n)");
  EXPECT_EQ(std::distance(std::sregex_iterator(again.err.begin(), again.err.end(), message),
                          std::sregex_iterator()),
            5)
      << again.err;
}

TEST_F(ZevProgress, NotForWorkQuickerThanTheDelay) {
  const ToolRun run =
      run_zev(args(), Stderr::kTerminal, {{"BRINDLECOT_ZEV_PROGRESS_DELAY_MS", "600000"}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kReport);
  EXPECT_EQ(run.err, "");
}

}  // namespace
