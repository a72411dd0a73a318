// SPDX-License-Identifier: MIT
// Runs the built brindlecot-tools executable and asserts its whole stdout,
// whole stderr and exit status.
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "archive_builder.hpp"
#include "brindlecot_dat/file_type/chat_pose_table.hpp"
#include "built_tools.hpp"
#include "chat_pose_table_builder.hpp"
#include "expected_version.hpp"
#include "skip.hpp"

namespace {

using namespace brindlecot_fixtures;

// The fixture archives below file their table under this id in eor/portal. The expected errors
// spell it out as 0x0E000007, so a change here has to be made in those texts too.
constexpr std::uint32_t kChatPoseId = 0x0E000007;

using ToolRun = brindlecot_fixtures::ProcessRun;

// The path is joined to a directory fixed at compile time. The demo data is therefore read from
// the source tree, which must still be there when the tests run.
std::string demo_dir() { return std::string(BRINDLECOT_SOURCE_DIR) + "/examples/demo"; }

// Rows are in byte order of the token, so the capital V of Victory comes before the lowercase
// tokens and the Japanese ones come last. The 31 tokens name 20 different poses, but the count
// says 19 because Facepalm has no emote texts: only poses with an emote entry are counted.
const std::string kDemoListing =
    "loaded 31 soul emote tokens and 19 poses\n"
    "Victory => Cheer => cheers!\n"
    "applaud => Clap => claps.\n"
    "boogie => Dance => dances a little jig.\n"
    "bow => Bow => bows gracefully.\n"
    "café => Toast => raises a glass: « santé ! »\n"
    "cheer => Cheer => cheers!\n"
    "clap => Clap => claps.\n"
    "cry => Cry => bursts into tears.\n"
    "curtsy => Bow => bows gracefully.\n"
    "dance => Dance => dances a little jig.\n"
    "facepalm => Facepalm => <missing>\n"
    "flex => Flex => flexes.\n"
    "hello => Wave => waves.\n"
    "hi => Wave => waves.\n"
    "kneel => Kneel => kneels.\n"
    "laugh => Laugh => laughs out loud.\n"
    "lol => Laugh => laughs out loud.\n"
    "meditate => Meditate => sits in quiet meditation… ☯\n"
    "no => HeadShake => shakes their head.\n"
    "nod => Nod => nods.\n"
    "point => Point => points ahead.\n"
    "pray => Pray => bows their head in prayer.\n"
    "salute => Salute => salutes smartly.\n"
    "shrug => Shrug => shrugs.\n"
    "sit => Sit => sits down.\n"
    "sob => Cry => bursts into tears.\n"
    "wave => Wave => waves.\n"
    "yawn => Yawn => yawns.\n"
    "yes => Nod => nods.\n"
    "おじぎ => Bow => bows gracefully.\n"
    "乾杯 => Toast => raises a glass: « santé ! »\n";

// Compares all three results in full, so a caller that passes "" for a stream asserts that nothing
// at all was written to it. `what` labels the failure, which matters where one test loops over
// many cases.
void expect_run(const ToolRun& run, int status, const std::string& out, const std::string& err,
                const std::string& what) {
  // These are EXPECT and not ASSERT checks so that a wrong status still lets the two texts be
  // compared; the error text is often what explains the status.
  EXPECT_EQ(run.status, status) << what;
  EXPECT_EQ(run.out, out) << what;
  EXPECT_EQ(run.err, err) << what;
}

TEST(ToolListing, DemoCatalog) {
  // No --limit is needed for the full listing, since the 31 rows fit within the default of 50 that
  // the help text states.
  expect_run(run_tool({demo_dir()}), 0, kDemoListing, "", "demo directory");
  // The compressed table in core.zev wins over legacy.zev's fallback copy;
  // legacy.zev alone serves its older table.
  const ToolRun legacy = run_tool({demo_dir() + "/legacy.zev", "--limit", "2"});
  // The row for bow reads "bows." here and "bows gracefully." in the directory listing, which
  // shows which table was served. The truncation count is 20 tokens minus the 2 rows printed; that
  // it equals the 18 poses is a coincidence.
  expect_run(legacy, 0,
             "loaded 20 soul emote tokens and 18 poses\n"
             "bow => Bow => bows.\n"
             "café => Toast => says « santé ».\n"
             "... truncated 18 additional tokens; rerun with --limit to see more\n",
             "", "legacy archive");
}

// The table is small enough to put the limit below, at and above the row count. Its tokens are
// added out of order, and C selects a pose Q that has no emote, which gives 3 tokens but only 1
// pose and one <missing> row.
TEST(ToolListing, LimitEdges) {
  const TempDir dir;
  ChatPoseTableBuilder table;
  table.pose("b", "P").pose("a", "P").pose("C", "Q").emote("P", "my", "other");
  dir.write("t.zev", make_archive({{"eor/portal", kChatPoseId, table.build()}}).bytes());
  dir.write("empty.zev",
            make_archive({{"eor/portal", kChatPoseId, ChatPoseTableBuilder().build()}}).bytes());
  const std::string t = (dir.path() / "t.zev").string();
  const std::string count = "loaded 3 soul emote tokens and 1 poses\n";
  const std::string rows = "C => Q => <missing>\na => P => other\nb => P => other\n";
  // A limit equal to the row count, 3, prints no truncation line, and neither does 0 on an empty
  // table, because no row is left out. The number may carry a plus sign and leading zeros, and
  // 18446744073709551615 is the largest 64-bit value. In the last case "--" ends the options, so
  // the path may follow them.
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{t}, count + rows},
      {{t, "--limit", "3"}, count + rows},
      {{t, "--limit=+0003"}, count + rows},
      {{t, "--limit", "18446744073709551615"}, count + rows},
      {{t, "--limit", "2"},
       count + "C => Q => <missing>\na => P => other\n"
               "... truncated 1 additional tokens; rerun with --limit to see more\n"},
      {{t, "--limit", "0"},
       count + "... truncated 3 additional tokens; rerun with --limit to see more\n"},
      {{(dir.path() / "empty.zev").string(), "--limit", "0"},
       "loaded 0 soul emote tokens and 0 poses\n"},
      {{"--limit", "1", "--", t},
       count + "C => Q => <missing>\n"
               "... truncated 2 additional tokens; rerun with --limit to see more\n"},
  };
  // The last argument serves as the label, which is the limit in most cases and the archive path
  // in the others.
  for (const auto& c : cases) expect_run(run_tool(c.args), 0, c.out, "", c.args.back());
}

// More rows than any batch or buffer of the listing, checked row by row
// against maps built here from the same entries: tokens and poses that
// share their first 8 bytes, repeated keys (the later wins), tokens whose
// pose is missing and poses no token selects.
TEST(ToolListing, ManyRowsMatchAnIndependentListing) {
  ChatPoseTableBuilder table;
  // A std::map of strings sorts by unsigned bytes and keeps one value per key. That is the order
  // and the later-wins rule expected of the tool, obtained here without using any of its code.
  std::map<std::string, std::string> tokens;
  std::map<std::string, std::string> other_emotes;
  // The remainder by 997 makes names recur: 1 and 998 both give "P1". Multiples of 3 take the long
  // prefix instead, so 21 gives "sharedpose-21".
  const auto pose_name = [](int i) {
    return (i % 3 == 0 ? "sharedpose-" : "P") + std::to_string(i % 997);
  };
  // Stepping by 7 scatters the poses and still repeats some: i = 1 and i = 998 both produce "P7",
  // so the text kept for it is "other 998".
  for (int i = 0; i < 2000; ++i) {
    const std::string pose = pose_name(i * 7);
    const std::string other = "other " + std::to_string(i);
    table.emote(pose, "my " + std::to_string(i), other);
    other_emotes[pose] = other;
  }
  for (int i = 0; i < 3000; ++i) {
    // Every 10th token repeats an earlier one; every 13th selects a pose
    // that no entry has.
    const int n = i % 10 == 9 ? i / 2 : i;
    // For i = 9, n is 4, so "sharedtok-4" comes up a second time and its pose changes from "P4" to
    // "sharedpose-9".
    const std::string token = (n % 2 == 0 ? "sharedtok-" : "t") + std::to_string(n);
    const std::string pose = i % 13 == 0 ? "absent" + std::to_string(i) : pose_name(i);
    table.pose(token, pose);
    // Plain assignment overwrites an earlier pose for the same token; insert or emplace would keep
    // the first and break the comparison.
    tokens[token] = pose;
  }
  const TempDir dir;
  const std::string path =
      dir.write("t.zev", make_archive({{"eor/portal", kChatPoseId, table.build(), true}}).bytes())
          .string();

  std::vector<std::string> rows;
  for (const auto& [token, pose] : tokens) {
    const auto other = other_emotes.find(pose);
    rows.push_back(fmt::format("{} => {} => {}\n", token, pose,
                               other == other_emotes.end() ? "<missing>" : other->second));
  }
  // Guards the loop below, which indexes `rows` up to 700, and makes sure that the smaller limit
  // really cuts the listing.
  ASSERT_GT(rows.size(), 2000U);
  // The pose count comes from the emote map, so the "absent" poses that tokens select are not part
  // of it.
  const std::string count = "loaded " + std::to_string(tokens.size()) + " soul emote tokens and " +
                            std::to_string(other_emotes.size()) + " poses\n";
  // The first pass asks for exactly as many rows as there are and expects no truncation line; the
  // second stops after 700 and expects the remainder to be counted.
  for (const std::size_t limit : {rows.size(), std::size_t{700}}) {
    std::string expected = count;
    for (std::size_t i = 0; i < limit; ++i) expected += rows[i];
    if (limit < rows.size()) {
      expected += "... truncated " + std::to_string(rows.size() - limit) +
                  " additional tokens; rerun with --limit to see more\n";
    }
    const ToolRun run = run_tool({path, "--limit", std::to_string(limit)});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // Row by row, so that a failure names the first row that differs.
    std::istringstream got(run.out);
    std::istringstream want(expected);
    std::string got_line;
    std::string want_line;
    std::size_t line = 0;
    while (std::getline(want, want_line)) {
      ASSERT_TRUE(std::getline(got, got_line)) << "missing line " << line;
      ASSERT_EQ(got_line, want_line) << "line " << line;
      ++line;
    }
    // Reached only if every expected line matched, so a line still left in the output is a surplus
    // one.
    EXPECT_FALSE(std::getline(got, got_line)) << "extra line " << got_line;
    // getline drops the newlines, so only this comparison notices a missing newline at the very
    // end.
    EXPECT_EQ(run.out, expected);
  }
}

// Lookup is by exact bytes: wave is found and Wave is not. A known token without emote texts is
// still a success with status 0, whereas an unknown one leaves stdout empty and returns 1.
TEST(ToolResolve, FoundMissingAndWrongCase) {
  const std::string demo = demo_dir();
  // A limit of 0 does not suppress the answer, because the limit applies to the listing and not to
  // a single token.
  expect_run(run_tool({demo, "--token", "wave", "--limit", "0"}), 0,
             "token: wave\npose: Wave\nmy_emote: You wave.\nother_emote: waves.\n", "", "wave");
  expect_run(run_tool({demo, "--token=café"}), 0,
             "token: café\npose: Toast\nmy_emote: You raise a glass: « santé ! »\n"
             "other_emote: raises a glass: « santé ! »\n",
             "", "café");
  expect_run(run_tool({demo, "--token", "facepalm"}), 0,
             "token: facepalm\npose: Facepalm\nmy_emote: <missing>\nother_emote: <missing>\n", "",
             "facepalm");
  expect_run(run_tool({demo, "--token", "Wave"}), 1, "", "Error: unknown soul emote token: Wave\n",
             "Wave");
  // An empty token is looked up like any other and fails; it is not taken as a missing option,
  // which would print the whole listing.
  expect_run(run_tool({demo, "--token", ""}), 1, "", "Error: unknown soul emote token: \n",
             "empty");
}

TEST(ToolFailures, OpeningChains) {
  const TempDir dir;
  const std::string d = dir.path().string();
  // These 24 zero bytes are enough to get as far as the magic check. A shorter file, such as the
  // 3-byte one in the logging test, fails earlier with a read error.
  dir.write("corrupt.zev", Bytes(24, 0));
  dir.write("bare.zev", make_archive({}).bytes());
  std::filesystem::create_directory(dir.path() / "empty");
  // The "/corrupt" case names no extension, yet the error is about corrupt.zev, so the extension
  // is tried for a path given without it. The empty directory opens successfully and fails only
  // when the table is looked up, hence its different first line.
  const struct {
    std::string path;
    std::string err;
  } cases[] = {
      {d + "/nothing", "Error: failed to open ZEV path " + d +
                           "/nothing\n\nCaused by:\n    Could not resolve an ZEV archive from " +
                           d + "/nothing.\n"},
      {d + "/corrupt", "Error: failed to open ZEV path " + d +
                           "/corrupt\n\nCaused by:\n    Could not open ZEV archive " + d +
                           "/corrupt.zev: Invalid magic for format: ZEV\n"},
      {d + "/missing.zev", "Error: failed to open ZEV path " + d +
                               "/missing.zev\n\nCaused by:\n    Could not open ZEV archive " + d +
                               "/missing.zev: Failed to open file at " + d +
                               "/missing.zev: " + missing_file_error() + "\n"},
      {d + "/bare.zev", "Error: failed to open ZEV path " + d +
                            "/bare.zev\n\nCaused by:\n    ZEV archive " + d +
                            "/bare.zev exposes no namespaces.\n"},
      {d + "/empty",
       "Error: failed to load chat pose table for soul emote catalog\n\nCaused by:\n"
       "    Missing asset eor/portal:0x0E000007 (chat pose table) while reading client "
       "data from " +
           d + "/empty.\n"},
  };
  for (const auto& c : cases) expect_run(run_tool({c.path}), 1, "", c.err, c.path);
}

// A path that is not UTF-8 is shown with U+FFFD for what is not.
TEST(ToolFailures, PathThatIsNotUtf8) {
  BRINDLECOT_SKIP_ON_WINDOWS(posix_only::kNonUtf8);
  const TempDir dir;
  const std::string d = dir.path().string();
  // The byte 0xFF cannot occur in UTF-8. It becomes the three bytes EF BF BD in both places where
  // the path is shown, while the rest of the path is unchanged.
  expect_run(run_tool({d + "/x\xFF"}), 1, "",
             "Error: failed to open ZEV path " + d +
                 "/x\xEF\xBF\xBD\n\nCaused by:\n    Could not resolve an ZEV archive from " + d +
                 "/x\xEF\xBF\xBD.\n",
             "x\xFF");
}

TEST(ToolFailures, CatalogChains) {
  const TempDir dir;
  ArchiveImage out_of_range =
      make_archive({{"eor/portal", kChatPoseId, ChatPoseTableBuilder().build()}});
  // The size is altered before bytes() builds the file, so the archive itself carries the false
  // value. The entry would end at 24 + 999 = 1023, beyond the 140 bytes of the file.
  out_of_range.entries[0].comp_size = 999;
  const auto range = dir.write("range.zev", out_of_range.bytes());
  expect_run(run_tool({range.string()}), 1, "",
             "Error: failed to load chat pose table for soul emote catalog\n\nCaused by:\n"
             "    Corruption detected: Entry range out of bounds for 0x0E000007: offset 24 + "
             "comp_size 999 > file_len 140\n",
             "range");

  // Cut inside the last other_emote: the numbered form with the decode block.
  ChatPoseTableBuilder builder;
  builder.pose("wave", "Wave").emote("Wave", "You wave.", "waves.");
  Bytes cut = builder.build();
  // The table is shortened before it is packed, so the archive is well formed and the failure
  // comes from parsing the table, not from reading the entry.
  cut.resize(cut.size() - 3);
  const auto broken =
      dir.write("cut.zev", make_archive({{"eor/portal", kChatPoseId, cut}}).bytes());
  // The same cut bytes are decoded in this process to learn the source file and line of each error
  // frame. Written as literals, they would go stale with every edit of the decoder.
  brindlecot_dat::utils::ByteCursor cursor{brindlecot_dat::utils::ByteBuffer(cut)};
  const auto decoded = brindlecot_dat::file_type::chat_pose_table::ChatPoseTable::decode(cursor);
  ASSERT_FALSE(decoded);
  const auto& frames = decoded.error().frames();
  // An ASSERT, because the expected text indexes frames 0 and 1. Frame 0 is the innermost field,
  // other_emote, and frame 1 the field that contains it.
  ASSERT_EQ(frames.size(), 2U);
  // The bar character takes several bytes in UTF-8, so the string's fill constructor, which
  // repeats a single char, cannot build this.
  std::string heavy20;
  for (int i = 0; i < 20; ++i) heavy20 += "━";
  // 53 is the width of the top rule without its end caps: 20 bars, 13 columns for the Backtrace
  // label with its marks and spaces, and 20 bars again.
  std::string heavy53;
  for (int i = 0; i < 53; ++i) heavy53 += "━";
  // Two causes are numbered, unlike the single unnumbered cause in the other tests. The bold
  // escape codes are expected although stderr is captured, and the lines holding only spaces count
  // as well.
  const std::string expected =
      "Error: failed to load chat pose table for soul emote catalog\n\nCaused by:\n"
      "    0: failed to parse chat pose table\n"
      "    1: \n"
      "        ╺" +
      heavy20 + "┅ Backtrace ┅" + heavy20 +
      "╸\n"
      "       \n"
      "        0: \x1b[1m\x1b[1mError: failed to fill whole buffer\x1b[22m\n"
      "                  \x1b[1mWhile parsing field 'other_emote' in "
      "ChatEmoteData\x1b[22m\x1b[22m\n"
      "            at " +
      frames[0].file + ":" + std::to_string(frames[0].line) +
      "\n"
      "        1: \x1b[1mWhile parsing field 'chat_emote_hash' in ChatPoseTable\x1b[22m\n"
      "            at " +
      frames[1].file + ":" + std::to_string(frames[1].line) +
      "\n"
      "       \n"
      "        ╺" +
      heavy53 +
      "╸\n"
      "       \n"
      "       \n";
  expect_run(run_tool({broken.string()}), 1, "", expected, "cut table");
}

// Usage errors return 2, which sets them apart from the 1 of a failed run, and write only to
// stderr.
TEST(ToolUsage, RejectionsHelpAndVersion) {
  const std::string hint = "Run with --help for more information.\n";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } rejected[] = {
      {{}, "PATH is required\n" + hint},
      {{"--bogus", "x"}, "The following argument was not expected: --bogus\n" + hint},
      {{"a", "b"}, "The following argument was not expected: b\n" + hint},
      {{"x", "--limit", "-1"},
       "--limit: '-1' is not an unsigned decimal integer that fits in 64 bits\n" + hint},
      {{"x", "--limit", "18446744073709551616"},
       "--limit: '18446744073709551616' is not an unsigned decimal integer that fits in 64 bits\n" +
           hint},
      {{"x", "--limit", "1", "--limit", "2"},
       "--limit: At Most 1 required but received 2\n" + hint},
  };
  for (const auto& c : rejected) {
    // The check for an empty list comes first because back() on an empty vector is undefined.
    expect_run(run_tool(c.args), 2, "", c.err, c.args.empty() ? "no args" : c.args.back());
  }

  const std::string version = brindlecot_test::expected_version_output("brindlecot-tools");
  expect_run(run_tool({"-V"}), 0, version, "", "-V");
  expect_run(run_tool({"--version"}), 0, version, "", "--version");
  const ToolRun help = run_tool({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  // Help is checked by fragments, which leaves its layout free to change. The newline after the
  // default pins only that it ends its line.
  for (const char* part :
       {"Inspect the resolved soul-emote catalog from mounted ZEV content", "PATH",
        "ZEV directory or single ZEV archive to inspect", "--token TOKEN",
        "Optional soul-emote token to resolve directly, such as wave", "--limit LIMIT",
        "Limit the number of rows printed for full catalog output", "[default: 50]\n"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(run_tool({"-h"}).out, help.out);
}

// A token that is not UTF-8 is refused as a usage error with status 2, whereas such a path is
// accepted as an argument and merely shown with replacements.
TEST(ToolUsage, TokenThatIsNotUtf8) {
  BRINDLECOT_SKIP_ON_WINDOWS(posix_only::kNonUtf8);
  expect_run(run_tool({"x", "--token", "\xFF"}), 2, "",
             "--token: value is not valid UTF-8 (invalid utf-8 sequence of 1 bytes from index 0)\n"
             "Run with --help for more information.\n",
             "\\xFF");
}

TEST(ToolLogging, OffByDefaultAndFilteredByTarget) {
  const std::string demo = demo_dir();
  const std::string mounted = "[INFO  brindlecot_content::repository] Mounted content source ";
  // One line per archive is expected, in the order core, extras, legacy; a different mount order
  // would fail the comparison.
  const std::string mounts =
      mounted + in_folder(demo, "core.zev") + " with namespaces [eor/portal, eor/sound, eor/ui]\n" +
      mounted + in_folder(demo, "extras.zev") + " with namespaces [eor/ui]\n" + mounted +
      in_folder(demo, "legacy.zev") + " with namespaces [eor/portal]\n";
  // A bare level covers every target, in either letter case. A named target also covers what lies
  // below it at a "::" boundary, so brindlecot_content matches its repository part but
  // brindlecot_contentx does not. The more specific directive wins, which is why info with
  // repository=warn is silent. An invalid directive gives a warning and the run still succeeds.
  const struct {
    std::map<std::string, std::string> env;
    std::string err;
  } cases[] = {
      {{}, ""},
      {{{"BRINDLECOT_LOG", ""}}, ""},
      {{{"BRINDLECOT_LOG", "info"}}, mounts},
      {{{"BRINDLECOT_LOG", "INFO"}, {"BRINDLECOT_LOG_STYLE", "never"}}, mounts},
      {{{"BRINDLECOT_LOG", "brindlecot_content=info"}}, mounts},
      {{{"BRINDLECOT_LOG", "info,brindlecot_content::repository=warn"}}, ""},
      {{{"BRINDLECOT_LOG", "brindlecot_content::repository=info"}}, mounts},
      {{{"BRINDLECOT_LOG", "brindlecot_content::repository::more=info"}}, ""},
      {{{"BRINDLECOT_LOG", "brindlecot_contentx=info"}}, ""},
      {{{"BRINDLECOT_LOG", "loud"}}, "warning: ignoring invalid BRINDLECOT_LOG directive 'loud'\n"},
  };
  for (const auto& c : cases) {
    // BRINDLECOT_LOG sorts before BRINDLECOT_LOG_STYLE, so the first value in the map is the
    // filter. An empty map has no first element to read.
    const auto label = c.env.empty() ? std::string("unset") : c.env.begin()->second;
    expect_run(run_tool({demo, "--limit", "0"}, c.env), 0,
               "loaded 31 soul emote tokens and 19 poses\n"
               "... truncated 31 additional tokens; rerun with --limit to see more\n",
               c.err, label);
  }

  const TempDir dir;
  dir.write("a.zev",
            make_archive({{"eor/portal", kChatPoseId, ChatPoseTableBuilder().build()}}).bytes());
  dir.write("b.zev", Bytes{1, 2, 3});
  // A broken archive inside a directory is only warned about and the rest is still used, with
  // status 0; named directly, a bad archive ends the run with status 1.
  expect_run(run_tool({dir.path().string()}, {{"BRINDLECOT_LOG", "warn"}}), 0,
             "loaded 0 soul emote tokens and 0 poses\n",
             "[WARN  brindlecot_content::repository] Could not open ZEV archive " +
                 in_folder(dir.path().string(), "b.zev") +
                 ": IO error: failed to fill whole buffer\n",
             "warn");
}

}  // namespace

namespace {

// The JSON forms: the same rows and limit as the text listing, the count the
// truncation line would give, null for missing emote texts; an unknown
// token prints nothing on stdout and keeps the report and status 1.
TEST(ToolJson, ListingResolutionAndFailure) {
  // Each row has a line of its own, and truncated is 31 - 2 = 29. It is a field of the object, so
  // stderr stays empty.
  const std::string two_rows =
      "{\"tokens\":31,\"poses\":19,\"rows\":[\n"
      "{\"token\":\"Victory\",\"pose\":\"Cheer\",\"my_emote\":\"You cheer!\","
      "\"other_emote\":\"cheers!\"},\n"
      "{\"token\":\"applaud\",\"pose\":\"Clap\",\"my_emote\":\"You clap your hands.\","
      "\"other_emote\":\"claps.\"}\n"
      "],\"truncated\":29}\n";
  expect_run(run_tool({demo_dir(), "--json", "--limit", "2"}), 0, two_rows, "", "two rows");
  // With no rows the array closes on the same line instead of breaking after the bracket. The flag
  // also comes after the limit here, so both orders are covered.
  expect_run(run_tool({demo_dir(), "--limit", "0", "--json"}), 0,
             "{\"tokens\":31,\"poses\":19,\"rows\":[],\"truncated\":31}\n", "", "no rows");
  // The missing texts are JSON null rather than the string "<missing>", so a consumer cannot
  // mistake the placeholder for a real emote.
  expect_run(run_tool({demo_dir(), "--json", "--token", "facepalm"}), 0,
             "{\"token\":\"facepalm\",\"pose\":\"Facepalm\",\"my_emote\":null,"
             "\"other_emote\":null}\n",
             "", "missing emotes");
  expect_run(run_tool({demo_dir(), "--json", "--token", "Wave"}), 1, "",
             "Error: unknown soul emote token: Wave\n", "unknown token");
  // --limit all: every row, as the text listing of all rows.
  const ToolRun all = run_tool({demo_dir(), "--limit", "all"});
  expect_run(all, 0, kDemoListing, "", "text, all rows");
}

}  // namespace
