// SPDX-License-Identifier: MIT
// What the built tools take from their environment and how they meet
// damaged archives in a directory, run as a user runs them.
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "archive_builder.hpp"
#include "built_tools.hpp"
#include "chat_pose_table_builder.hpp"
#include "platform.hpp"
#include "served_table.hpp"

namespace {

using namespace brindlecot_fixtures;
using ToolRun = ProcessRun;

// Runs the two built executables as child processes with chosen arguments and log variables, then
// compares exit status, stdout and stderr with exact text. The archives come from a temporary
// directory filled by the test or from the demo set in the source tree. Three of the tests loop
// over a table of cases; the log test instead builds the plain records once and derives the
// coloured ones from them. Checks are non-fatal and carry a label, so one failing case is named
// and the rest still run. This constant follows the padded level in an expected log record.
const std::string kLogPrefix = "brindlecot_content::repository] ";

// getline drops the newline that ends the text, so "a\nb\n" gives "b" and not an empty string.
// Empty text gives "", and text ending in a blank line gives "" too.
std::string last_line(const std::string& text) {
  std::istringstream in(text);
  std::string last;
  for (std::string line; std::getline(in, line);) last = line;
  return last;
}

// Both tools mount a directory the same way: damaged archives are passed
// over, brindlecot-zev naming each one, brindlecot-tools logging them only
// when asked. One table, run against each executable.
TEST(BothToolsEnvironment, DamagedArchivesArePassedOver) {
  // Only a and b mount. They hold 1 + 2 entries, and both have the eor/portal key, which leaves 2
  // distinct keys and 1 hidden copy. b has two namespaces against one, so it goes first and "Two"
  // is the pose served.
  const TempDir damaged;
  const std::string dd = damaged.path().string();
  damaged.write("a.zev", table_archive("One"));
  damaged.write("b.zev", table_archive("Two", {"eor/ui"}));
  // Three kinds of damage, each with its own warning text: no bytes for a header, a full header
  // with the wrong magic, and a well-formed archive without entries and so without namespaces. The
  // warnings are expected in this order.
  damaged.write("c.zev", Bytes{});
  damaged.write("d.zev", to_bytes("not an archive at all, but long enough for a header"));
  damaged.write("e.zev", make_archive({}).bytes());
  const auto at = [&](const char* name) { return in_folder(dd, name); };
  const std::string warnings =
      "brindlecot-zev: warning: '" + at("c.zev") + "': skipped: Could not open ZEV archive " +
      at("c.zev") + ": IO error: failed to fill whole buffer\nbrindlecot-zev: warning: '" +
      at("d.zev") + "': skipped: Could not open ZEV archive " + at("d.zev") +
      ": Invalid magic for format: ZEV\nbrindlecot-zev: warning: '" + at("e.zev") +
      "': skipped: Skipping ZEV archive " + at("e.zev") + " because it exposes no namespaces\n";

  const char* const tool = BRINDLECOT_TOOL_PATH;
  const char* const zev = BRINDLECOT_ZEV_PATH;
  const std::string key = "eor/portal:0x0E000007";
  // Must be built exactly as table_archive("Two") builds its table, because the cat case compares
  // stdout with these bytes in full.
  const Bytes table = ChatPoseTableBuilder().pose("wave", "Two").build();
  // NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding): a table's columns in reading order
  const struct {
    const char* program;
    std::vector<std::string> args;
    int status;
    // The whole of stdout, or only its last line when `last_line` is set.
    std::string out;
    bool last_line;
    std::string err;
  } cases[] = {
      {tool, {dd}, 0, single_row("Two"), false, ""},
      {zev,
       {"ls", dd},
       0,
       "archives: 2, entries: 3, distinct keys: 2, copies hidden by another archive: 1, keys a "
       "lookup reaches: 2, copies no lookup reaches: 0",
       true,
       warnings},
      {zev,
       {"which", dd, key},
       0,
       at("b.zev") + " precedes " + at("a.zev") +
           " in mount order: it has more namespaces (2 against 1).",
       true,
       warnings},
      {zev, {"cat", dd, key}, 0, std::string(table.begin(), table.end()), false, warnings},
      {zev,
       {"check", dd},
       1,
       "archives: 2, entries checked: 3, failures: 0, archives skipped: 3",
       true,
       ""},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.program) + " " + c.args.front();
    const ToolRun run = run_process(c.program, c.args);
    // check returns 1 here with no failures counted, only skipped archives; the skips are in its
    // report on stdout, so its stderr stays empty.
    EXPECT_EQ(run.status, c.status) << what;
    EXPECT_EQ(c.last_line ? last_line(run.out) : run.out, c.out) << what;
    EXPECT_EQ(run.err, c.err) << what;
  }
}

// Both tools take their log filter and style from the same variables, and
// the library's records read the same from either.
TEST(BothToolsEnvironment, LogRecordsFromTheEnvironment) {
  const std::string demo = std::string(BRINDLECOT_SOURCE_DIR) + "/examples/demo";
  // The records are expected in this order. Each string is a file name plus the rest of its
  // record, so joining it to the folder gives the whole tail of the line at once.
  std::string mounted;
  for (const char* archive :
       {"core.zev with namespaces [eor/portal, eor/sound, eor/ui]",
        "extras.zev with namespaces [eor/ui]", "legacy.zev with namespaces [eor/portal]"}) {
    mounted +=
        fmt::format("[INFO  {}Mounted content source {}\n", kLogPrefix, in_folder(demo, archive));
  }
  const std::map<std::string, std::string> info{{"BRINDLECOT_LOG", "info"},
                                                {"BRINDLECOT_LOG_STYLE", "never"}};
  // Naming the library's target must let through the same records as the plain "info" level above.
  const std::map<std::string, std::string> coloured{{"BRINDLECOT_LOG", "brindlecot_content=info"},
                                                    {"BRINDLECOT_LOG_STYLE", "always"}};
  std::string in_colour = mounted;
  // Only the first of the two spaces after INFO is matched, so the padding survives. The
  // replacement no longer contains "[INFO ", and moving on six characters lands just past the
  // colour code, so each record is changed once and the loop ends.
  for (std::size_t at = 0; (at = in_colour.find("[INFO ", at)) != std::string::npos; at += 6) {
    in_colour.replace(at, 6, "[\x1b[32mINFO\x1b[m ");
  }
  for (const auto& [program, args] :
       {std::pair<const char*, std::vector<std::string>>{BRINDLECOT_TOOL_PATH,
                                                         {demo, "--limit", "0"}},
        std::pair<const char*, std::vector<std::string>>{BRINDLECOT_ZEV_PATH, {"ls", demo}}}) {
    const ToolRun run = run_process(program, args, {.env = info});
    EXPECT_EQ(run.status, 0) << program;
    EXPECT_EQ(run.err, mounted) << program;
    EXPECT_EQ(run_process(program, args, {.env = coloured}).err, in_colour) << program;
    // A filter with nothing valid in it leaves logging off: the warning is all of stderr, with no
    // mount records after it.
    EXPECT_EQ(run_process(program, args, {.env = {{"BRINDLECOT_LOG", "x=loud"}}}).err,
              "warning: ignoring invalid BRINDLECOT_LOG directive 'x=loud'\n")
        << program;
  }
}

// Readers that have gone, as after `| head`: output to a closed stdout ends
// quietly with status 0; to a closed stderr the messages are lost, and the
// status is not.
TEST(BothToolsEnvironment, GoneReaders) {
  const std::string demo = std::string(BRINDLECOT_SOURCE_DIR) + "/examples/demo";
  const TempDir dir;
  const std::string a = dir.write("a.zev", table_archive("Wave")).string();
  const TempDir empty;
  const char* const tool = BRINDLECOT_TOOL_PATH;
  const char* const zev = BRINDLECOT_ZEV_PATH;
  const struct {
    const char* program;
    std::vector<std::string> args;
    // BRINDLECOT_LOG; "loud" is warned about while logging is set up.
    std::string log;
    // Chooses which stream loses its reader; the other is still captured and compared.
    bool stdout_gone;
    int status;
    std::string out;
  } cases[] = {
      {tool, {demo, "--limit", "all"}, "", true, 0, ""},
      {tool, {demo, "--json"}, "", true, 0, ""},
      {zev, {"ls", demo}, "", true, 0, ""},
      {zev, {"cat", demo, "eor/portal:0x0E000007"}, "", true, 0, ""},
      {tool, {a}, "loud", false, 0, single_row("Wave")},
      {tool, {a}, "info", false, 0, single_row("Wave")},
      {tool,
       {a, "--token", "wave"},
       "debug",
       false,
       0,
       "token: wave\npose: Wave\nmy_emote: <missing>\nother_emote: <missing>\n"},
      // The error report is lost, the status is not.
      {tool, {a, "--token", "nod"}, "loud", false, 1, ""},
      {zev,
       {"check", empty.path().string()},
       "",
       false,
       1,
       "archives: 0, entries checked: 0, failures: 0, archives skipped: 0\n"},
  };
  for (const auto& c : cases) {
    const std::string what = c.log + " " + fmt::format("{}", fmt::join(c.args, " "));
    RunOptions options{.env = {{"BRINDLECOT_LOG", c.log}}};
    (c.stdout_gone ? options.stdout_reader_gone : options.stderr_reader_gone) = true;
    const ToolRun run = run_process(c.program, c.args, options);
    EXPECT_EQ(run.status, c.status) << what;
    EXPECT_EQ(run.out, c.out) << what;
    // Empty for two reasons: with stdout gone, stderr is still read and must hold no complaint
    // about the failed write; with stderr gone, nothing can be captured.
    EXPECT_EQ(run.err, "") << what;
  }
}

// A limit of 0 lists no rows, yet the table is still looked up, so the debug record appears. In
// the folder, core.zev serves although legacy.zev has eor/portal too. The path "legacy" without
// its extension mounts legacy.zev, and the record then adds "(fallback entry)". The last two cases
// show the record gone at info, also when a general "debug" is narrowed by the more specific
// directive for the library.
TEST(ToolEnvironment, DebugRecordNamesTheServingArchive) {
  const std::string demo = std::string(BRINDLECOT_SOURCE_DIR) + "/examples/demo";
  const std::string debug = "[DEBUG " + kLogPrefix + "Resolved eor/portal:0x0E000007 from ";
  const std::string mount = "[INFO  " + kLogPrefix + "Mounted content source ";
  const struct {
    std::string path;
    std::string log;
    std::string err;
  } cases[] = {
      {demo, "debug",
       mount + in_folder(demo, "core.zev") + " with namespaces [eor/portal, eor/sound, eor/ui]\n" +
           mount + in_folder(demo, "extras.zev") + " with namespaces [eor/ui]\n" + mount +
           in_folder(demo, "legacy.zev") + " with namespaces [eor/portal]\n" + debug +
           in_folder(demo, "core.zev") + "\n"},
      {demo + "/legacy", "brindlecot_content::repository=debug",
       mount + demo + "/legacy.zev with namespaces [eor/portal]\n" + debug + demo +
           "/legacy.zev (fallback entry)\n"},
      {demo + "/legacy", "info", mount + demo + "/legacy.zev with namespaces [eor/portal]\n"},
      {demo + "/legacy", "debug,brindlecot_content=info",
       mount + demo + "/legacy.zev with namespaces [eor/portal]\n"},
  };
  for (const auto& c : cases) {
    const ToolRun run = run_tool({c.path, "--limit", "0"}, {{"BRINDLECOT_LOG", c.log}});
    EXPECT_EQ(run.status, 0) << c.log;
    EXPECT_EQ(run.err, c.err) << c.log;
  }
}

}  // namespace
