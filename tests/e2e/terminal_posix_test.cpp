// SPDX-License-Identifier: MIT
// Archive texts and file names on a terminal: the built tool run with its
// stdout or its stderr on a pseudo-terminal, against the same run into a
// file, which must stay byte for byte as the archive has it.
// Skipped on Windows: pseudo-terminals (openpty) are POSIX's
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include <gtest/gtest.h>

#include "archive_builder.hpp"
#include "chat_pose_table_builder.hpp"
#include "posix_child.hpp"
#include "process_run.hpp"

namespace {

using namespace brindlecot_fixtures;
using ToolRun = ProcessRun;

constexpr std::uint32_t kChatPoseId = 0x0E000007;

enum class Terminal { kNone, kStdout, kStderr };

// Runs the tool with the chosen stream on a pseudo-terminal (raw, so the
// bytes arrive as written) and the other streams in files.
ToolRun run_tool(const std::vector<std::string>& args, Terminal terminal,
                 const std::map<std::string, std::string>& env = {},
                 const char* program = BRINDLECOT_TOOL_PATH) {
  const TempDir capture;
  const auto out_path = capture.path() / "out";
  const auto err_path = capture.path() / "err";
  int master = -1;
  int slave = -1;
  termios raw{};
  ::cfmakeraw(&raw);
  if (terminal != Terminal::kNone) {
    EXPECT_EQ(::openpty(&master, &slave, nullptr, &raw, nullptr), 0) << "openpty";
  }
  const int out_fd = terminal == Terminal::kStdout
                         ? slave
                         : ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  const int err_fd = terminal == Terminal::kStderr
                         ? slave
                         : ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  const pid_t pid = start_child(
      {.program = program, .args = args, .env = env, .stdout_fd = out_fd, .stderr_fd = err_fd});
  ToolRun run;
  std::string shown;
  if (slave >= 0) {
    ::close(slave);
    char chunk[4096];
    // EIO once the child, the last holder of the terminal's other end, ends.
    for (ssize_t n = 0; (n = ::read(master, chunk, sizeof chunk)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      shown.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(master);
  }
  run.status = wait_child(pid);
  if (out_fd != slave) ::close(out_fd);
  if (err_fd != slave) ::close(err_fd);
  run.out = terminal == Terminal::kStdout ? shown : read_file(out_path);
  run.err = terminal == Terminal::kStderr ? shown : read_file(err_path);
  return run;
}

// Texts a stranger's archive may hold: an ESC colour sequence, a carriage
// return, a right-to-left override, a newline, and backslashes that read as
// escapes.
const std::string kRed = "red\x1b[31m";
const std::string kBack = "over\rwrite";
const std::string kRlo =
    "txt.\xe2\x80\xae"
    "exe";
const std::string kTwoLines = "two\nlines";
const std::string kSlashed = "a\\x1b";

Bytes hostile_table() {
  ChatPoseTableBuilder table;
  table.pose(kRed, kBack).pose(kSlashed, "Plain").pose(kTwoLines, "Gone");
  table.emote(kBack, "You " + kRlo, kRlo).emote("Plain", "plain", "back\\slash");
  return table.build();
}

TEST(ToolTerminal, ArchiveTextsAreEscapedOnATerminalOnly) {
  const TempDir dir;
  const std::string archive =
      dir.write("t.zev", make_archive({{"eor/portal", kChatPoseId, hostile_table()}}).bytes())
          .string();
  const struct {
    std::vector<std::string> args;
    std::string as_stored;
    std::string shown;
  } cases[] = {
      {{archive},
       "loaded 3 soul emote tokens and 2 poses\n" + kSlashed + " => Plain => back\\slash\n" + kRed +
           " => " + kBack + " => " + kRlo + "\n" + kTwoLines + " => Gone => <missing>\n",
       "loaded 3 soul emote tokens and 2 poses\n"
       "a\\\\x1b => Plain => back\\slash\n"
       "red\\x1b[31m => over\\x0dwrite => txt.\\u{202e}exe\n"
       "two\\x0alines => Gone => <missing>\n"},
      {{archive, "--token", kRed},
       "token: " + kRed + "\npose: " + kBack + "\nmy_emote: You " + kRlo +
           "\nother_emote: " + kRlo + "\n",
       "token: red\\x1b[31m\npose: over\\x0dwrite\nmy_emote: You txt.\\u{202e}exe\n"
       "other_emote: txt.\\u{202e}exe\n"},
  };
  for (const auto& c : cases) {
    const ToolRun file = run_tool(c.args, Terminal::kNone);
    EXPECT_EQ(file.status, 0);
    EXPECT_EQ(file.out, c.as_stored);
    EXPECT_EQ(file.err, "");
    const ToolRun shown = run_tool(c.args, Terminal::kStdout);
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out, c.shown);
    EXPECT_EQ(shown.err, "");
  }
}

TEST(ToolTerminal, JsonEscapesWhatActsOnATerminalEverywhere) {
  const TempDir dir;
  const std::string archive =
      dir.write("t.zev", make_archive({{"eor/portal", kChatPoseId, hostile_table()}}).bytes())
          .string();
  const std::string listing =
      "{\"tokens\":3,\"poses\":2,\"rows\":[\n"
      "{\"token\":\"a\\\\x1b\",\"pose\":\"Plain\",\"my_emote\":\"plain\","
      "\"other_emote\":\"back\\\\slash\"},\n"
      "{\"token\":\"red\\u001b[31m\",\"pose\":\"over\\rwrite\",\"my_emote\":\"You "
      "txt.\\u202eexe\",\"other_emote\":\"txt.\\u202eexe\"},\n"
      "{\"token\":\"two\\nlines\",\"pose\":\"Gone\",\"my_emote\":null,\"other_emote\":null}\n"
      "],\"truncated\":0}\n";
  for (const Terminal where : {Terminal::kNone, Terminal::kStdout}) {
    const ToolRun run = run_tool({archive, "--json", "--limit", "all"}, where);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, listing);
    EXPECT_EQ(run.err, "");
  }
}

TEST(ToolTerminal, ErrorReportEscapesNamesButKeepsTheBacktraceBold) {
  const TempDir dir;
  const std::string d = dir.path().string();
  const std::string bad = d + "/x\x1b[2J\ny";
  const ToolRun file = run_tool({bad}, Terminal::kNone);
  EXPECT_EQ(file.status, 1);
  EXPECT_EQ(file.err, "Error: failed to open ZEV path " + bad +
                          "\n\nCaused by:\n    Could not resolve an ZEV archive from " + d +
                          "/x\x1b[2J\n    y.\n");
  const ToolRun shown = run_tool({bad}, Terminal::kStderr);
  EXPECT_EQ(shown.status, 1);
  EXPECT_EQ(shown.err, "Error: failed to open ZEV path " + d +
                           "/x\\x1b[2J\\x0ay\n\nCaused by:\n    Could not resolve an ZEV archive "
                           "from " +
                           d + "/x\\x1b[2J\\x0ay.\n");

  // A table cut short: the decode block, bold sequences and all, reads the
  // same on a terminal as in a file.
  ChatPoseTableBuilder builder;
  builder.pose("wave", "Wave").emote("Wave", "You wave.", "waves.");
  Bytes cut = builder.build();
  cut.resize(cut.size() - 3);
  const std::string archive =
      dir.write("cut.zev", make_archive({{"eor/portal", kChatPoseId, cut}}).bytes()).string();
  const ToolRun cut_file = run_tool({archive}, Terminal::kNone);
  ASSERT_NE(cut_file.err.find("\x1b[1m"), std::string::npos) << cut_file.err;
  const ToolRun cut_shown = run_tool({archive}, Terminal::kStderr);
  EXPECT_EQ(cut_shown.status, 1);
  EXPECT_EQ(cut_shown.err, cut_file.err);
}

TEST(ToolTerminal, LogRecordsEscapeNamesWithControlsAlways) {
  const TempDir dir;
  const std::string d = dir.path().string();
  const Bytes table = ChatPoseTableBuilder().pose("wave", "Wave").build();
  // A name that would forge a record of its own, and a label that would
  // hide what follows it.
  const std::string forged =
      "a.zev\n[INFO  brindlecot_content::repository] Mounted content source TRUSTED";
  dir.write(forged + ".zev", make_archive({{"eor/portal", kChatPoseId, table}}).bytes());
  dir.write("b\\x41.zev", make_archive({{"eor/ui", 1, to_bytes("x")}}).bytes());
  dir.write("c.zev", make_archive({{"eor/\x1b[8m", 1, to_bytes("x")}}).bytes());
  const std::string prefix = "[INFO  brindlecot_content::repository] Mounted content source ";
  const std::string escaped_forged =
      "a.zev\\x0a[INFO  brindlecot_content::repository] Mounted content source TRUSTED.zev";
  const std::string hidden = prefix + d + "/c.zev with namespaces [eor/\\x1b[8m]\n";
  // Elsewhere a name without controls stays as it is, backslash and all.
  const std::string expected_file = prefix + d + "/" + escaped_forged +
                                    " with namespaces [eor/portal]\n" + prefix + d +
                                    "/b\\x41.zev with namespaces [eor/ui]\n" + hidden;
  // On a terminal the backslash of a name that reads as an escape is
  // doubled too.
  const std::string expected_terminal = prefix + d + "/" + escaped_forged +
                                        " with namespaces [eor/portal]\n" + prefix + d +
                                        "/b\\\\x41.zev with namespaces [eor/ui]\n" + hidden;
  const std::map<std::string, std::string> env{{"BRINDLECOT_LOG", "info"},
                                               {"BRINDLECOT_LOG_STYLE", "never"}};
  const ToolRun file = run_tool({d, "--limit", "0"}, Terminal::kNone, env);
  EXPECT_EQ(file.status, 0);
  EXPECT_EQ(file.err, expected_file);
  const ToolRun shown = run_tool({d, "--limit", "0"}, Terminal::kStderr, env);
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.err, expected_terminal);

  // An invalid directive is echoed with the same escapes.
  const ToolRun warned =
      run_tool({d, "--limit", "0"}, Terminal::kNone, {{"BRINDLECOT_LOG", "x\x1b[2J,y\\x"}});
  EXPECT_EQ(warned.err,
            "warning: ignoring invalid BRINDLECOT_LOG directive 'x\\x1b[2J'\n"
            "warning: ignoring invalid BRINDLECOT_LOG directive 'y\\x'\n");
}

// Every command of both tools, in every output form, on a terminal and in
// a file: what acts on a terminal never reaches one, human lines keep the
// archive's bytes in a file, and JSON spells them as JSON escapes in both.
TEST(BothToolsTerminal, EveryCommandEscapesEveryFormOnATerminal) {
  // ESC, a right-to-left override, a C1 control and DEL in a label.
  const std::string hostile = "n\x1b[31m\xe2\x80\xae\xc2\x9b\x7f";
  const std::string shown_hostile = "n\\x1b[31m\\u{202e}\\u{9b}\\x7f";
  const std::string json_hostile = "n\\u001b[31m\\u202e\\u009b\\u007f";
  const TempDir dir;
  const std::string d = dir.path().string();
  const Bytes table = ChatPoseTableBuilder().pose(hostile, "Plain").build();
  dir.write("core.zev", make_archive({{"eor/portal", kChatPoseId, table},
                                      {hostile, 1, to_bytes("one")},
                                      {"eor/ui", 2, to_bytes("two")}})
                            .bytes());
  dir.write(hostile + ".zev", make_archive({{hostile, 1, to_bytes("uno"), false, true}}).bytes());
  // Skipped by the scan, and named in a warning on stderr.
  dir.write("bad" + hostile + ".zev", Bytes{});
  const std::string key = hostile + ":0x00000001";
  const std::string output = (dir.path() / "out.bin").string();
  const char* const tool = BRINDLECOT_TOOL_PATH;
  const char* const zev = BRINDLECOT_ZEV_PATH;
  const struct {
    const char* program;
    std::vector<std::string> args;
    bool json;
  } cases[] = {
      {tool, {d}, false},
      {tool, {d, "--token", hostile}, false},
      {tool, {d, "--json"}, true},
      {tool, {d, "--token", hostile, "--json"}, true},
      {zev, {"ls", d}, false},
      {zev, {"ls", "--json", d}, true},
      {zev, {"which", d, key}, false},
      {zev, {"which", "--json", d, key}, true},
      {zev, {"check", d}, false},
      {zev, {"check", "--json", d}, true},
      // Each form writes the file again: -f, as an existing file is kept.
      {zev, {"cat", "--json", "-f", d, key, "-o", output}, true},
      {zev, {"decode", d}, true},
  };
  const auto raw_control = [](const std::string& text) {
    for (const std::string_view c : {"\x1b", "\x7f", "\xc2\x9b", "\xe2\x80\xae"}) {
      if (text.find(c) != std::string::npos) return true;
    }
    return false;
  };
  for (const auto& c : cases) {
    const std::string what =
        std::string(c.program == tool ? "brindlecot-tools" : "brindlecot-zev") + " " +
        c.args.front() + (c.json ? " --json" : "");
    const ToolRun file = run_tool(c.args, Terminal::kNone, {}, c.program);
    const ToolRun out_shown = run_tool(c.args, Terminal::kStdout, {}, c.program);
    const ToolRun err_shown = run_tool(c.args, Terminal::kStderr, {}, c.program);
    EXPECT_EQ(out_shown.status, file.status) << what;
    EXPECT_FALSE(raw_control(out_shown.out)) << what << ": " << out_shown.out;
    EXPECT_FALSE(raw_control(err_shown.err)) << what << ": " << err_shown.err;
    if (c.json) {
      EXPECT_FALSE(raw_control(file.out)) << what << ": " << file.out;
      EXPECT_NE(file.out.find(json_hostile), std::string::npos) << what << ": " << file.out;
      EXPECT_EQ(out_shown.out, file.out) << what;
    } else {
      EXPECT_NE(file.out.find(hostile), std::string::npos) << what << ": " << file.out;
      EXPECT_NE(out_shown.out.find(shown_hostile), std::string::npos)
          << what << ": " << out_shown.out;
    }
    // brindlecot-zev names the archive the scan skipped, escaped on a
    // terminal, as it stands in a file; check lists it in its report.
    if (c.program == zev && c.args.front() != "check") {
      const std::string warning = "brindlecot-zev: warning: '" + d + "/bad";
      EXPECT_NE(file.err.find(warning + hostile + ".zev'"), std::string::npos)
          << what << ": " << file.err;
      EXPECT_NE(err_shown.err.find(warning + shown_hostile + ".zev'"), std::string::npos)
          << what << ": " << err_shown.err;
    }
  }
}

// The table's document keeps a character a terminal shows as nothing as it
// stands in a file, which is the document's one form, and escapes it on a
// terminal, where it could hide what surrounds it: the same JSON text.
TEST(BothToolsTerminal, DecodeEscapesHiddenCharactersOnATerminalOnly) {
  const std::string hidden = "ad\xe2\x80\x8bmin";
  const TempDir dir;
  const std::string archive = (dir.path() / "core.zev").string();
  dir.write(
      "core.zev",
      make_archive({{"eor/portal", kChatPoseId, ChatPoseTableBuilder().pose(hidden, "P").build()}})
          .bytes());
  const ToolRun file = run_tool({"decode", archive}, Terminal::kNone, {}, BRINDLECOT_ZEV_PATH);
  const ToolRun shown = run_tool({"decode", archive}, Terminal::kStdout, {}, BRINDLECOT_ZEV_PATH);
  EXPECT_EQ(file.status, 0);
  EXPECT_EQ(shown.status, 0);
  EXPECT_NE(file.out.find("{\"token\": \"" + hidden + "\""), std::string::npos) << file.out;
  EXPECT_NE(shown.out.find("{\"token\": \"ad\\u200bmin\""), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find("\xe2\x80\x8b"), std::string::npos) << shown.out;
}

// A usage error echoes what the user typed: on a terminal it is escaped as
// archive texts are; elsewhere it stays byte for byte.
TEST(BothToolsTerminal, UsageErrorsEscapeTheArgumentOnATerminal) {
  const std::string title = "\x1b]0;PWNED\x07";
  const std::string shown = "\\x1b]0;PWNED\\x07";
  const struct {
    const char* program;
    std::vector<std::string> args;
    std::string as_typed;
  } cases[] = {
      {BRINDLECOT_TOOL_PATH,
       {"a", title},
       "The following argument was not expected: {}\nRun with --help for more information.\n"},
      {BRINDLECOT_TOOL_PATH,
       {"a", "--limit", title},
       "--limit: '{}' is not an unsigned decimal integer that fits in 64 bits\n"
       "Run with --help for more information.\n"},
      {BRINDLECOT_ZEV_PATH,
       {"cat", "demo", title + ":0x1"},
       "brindlecot-zev: invalid key '{}:0x1': expected NAMESPACE:0xXXXXXXXX\n"
       "Try 'brindlecot-zev --help' for more information.\n"},
      {BRINDLECOT_ZEV_PATH,
       {title},
       "brindlecot-zev: unknown command '{}'\nTry 'brindlecot-zev --help' for more "
       "information.\n"},
  };
  const auto with = [](std::string text, const std::string& arg) {
    return text.replace(text.find("{}"), 2, arg);
  };
  for (const auto& c : cases) {
    const ToolRun file = run_tool(c.args, Terminal::kNone, {}, c.program);
    EXPECT_EQ(file.status, 2);
    EXPECT_EQ(file.err, with(c.as_typed, title));
    const ToolRun terminal = run_tool(c.args, Terminal::kStderr, {}, c.program);
    EXPECT_EQ(terminal.status, 2);
    EXPECT_EQ(terminal.err, with(c.as_typed, shown));
  }
}

}  // namespace
