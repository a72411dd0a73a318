// SPDX-License-Identifier: MIT
#include "cli.hpp"

#include "brindlecot_dat/path_display.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expected_version.hpp"
#include "platform.hpp"

namespace emote_inspector {
namespace {

// Checks command-line parsing at two levels: parse_limit on single texts, and parse_cli on whole
// argument lists. An outcome holds either a Cli with the parsed values or a CliExit with the
// status and the texts for stdout and stderr, so help, version and errors are compared as strings
// without starting a process. Most tests walk a table and name the failing arguments in their
// messages.
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// Puts the program's name in front, as parse_cli takes a list that begins with it. The tables can
// then hold only what a user types: an empty list reaches the parser as one element.
ParseOutcome parse(std::vector<std::string> args) {
  args.insert(args.begin(), "brindlecot-tools");
  return parse_cli(std::move(args));
}

TEST(ParseLimit, AcceptsOptionalPlusThenDecimalDigitsThatFit64Bits) {
  // An empty `expected` means the text has to be refused, so one comparison covers both results.
  struct Case {
    std::string text;
    std::optional<std::uint64_t> expected;
  };
  // The overflow cases sit on either side of the largest value, 18446744073709551615. For a parser
  // that builds the number digit by digit, ...616 still fits after the multiplication by ten
  // (...610) and overflows on adding 6, while ...620 overflows in the multiplication itself;
  // unchecked, they would wrap to 0 and 4. "-0" is refused though its value would fit, because no
  // minus sign is accepted.
  const Case cases[] = {
      {"0", 0},
      {"50", 50},
      {"007", 7},  // decimal, not octal
      {"+5", 5},
      {"+0", 0},
      {"18446744073709551615", kMaxU64},
      {"0018446744073709551615", kMaxU64},  // leading zeros do not count toward overflow
      {"18446744073709551616", std::nullopt},
      {"18446744073709551620", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {"0x10", std::nullopt},
      {"0b1", std::nullopt},
      {"1e3", std::nullopt},
      {" 3", std::nullopt},
      {"3 ", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"+-1", std::nullopt},
      {"1_000", std::nullopt},
      {"\xd9\xa3", std::nullopt},  // ARABIC-INDIC DIGIT THREE: digits are ASCII only
      {"all", kMaxU64},            // every row
      {"All", std::nullopt},
      {"all ", std::nullopt},
      {"alll", std::nullopt},
  };
  for (const Case& c : cases) {
    // The quotes around the text make an empty one or a stray space visible in the failure
    // message.
    EXPECT_EQ(parse_limit(c.text), c.expected) << "limit text '" << c.text << "'";
  }
}

TEST(ParseCli, AcceptedCommandLines) {
  // `token` tells an absent option (nullopt) from one given an empty value (""), and `limit` is 50
  // wherever the arguments do not set it.
  struct Case {
    std::vector<std::string> args;
    std::string path;
    std::optional<std::string> token;
    std::uint64_t limit;
  };
  // A vector, not an array as in the other tables, because one more case is appended below on
  // systems other than Windows.
  std::vector<Case> cases = {
      {{"content"}, "content", std::nullopt, 50},
      // A path from the root, not an option, on every system.
      {{"/data/zev"}, "/data/zev", std::nullopt, 50},
      {{"content", "--limit=5"}, "content", std::nullopt, 5},
      {{"--limit", "007", "content"}, "content", std::nullopt, 7},
      {{"content", "--limit", "+0"}, "content", std::nullopt, 0},
      {{"content", "--limit", "18446744073709551615"}, "content", std::nullopt, kMaxU64},
      // Every row: as the largest limit.
      {{"content", "--limit", "all"}, "content", std::nullopt, kMaxU64},
      {{"--limit=all", "content"}, "content", std::nullopt, kMaxU64},
      {{"content", "--token", "wave"}, "content", "wave", 50},
      {{"--token=wave", "content", "--limit", "3"}, "content", "wave", 3},
      {{"content", "--token", ""}, "content", "", 50},
      // An empty text after "=" is the value; it does not take the next argument.
      {{"--token=", "content"}, "content", "", 50},
      {{"--", "--token="}, "--token=", std::nullopt, 50},
      {{"content", "--token", "caf\xc3\xa9"}, "content", "caf\xc3\xa9", 50},
      // "--" ends the options: what follows is the path, however it looks.
      {{"--", "-weird-name"}, "-weird-name", std::nullopt, 50},
      {{"--token", "wave", "--", "--limit"}, "--limit", "wave", 50},
  };
  // Path bytes are kept as given, UTF-8 or not; Windows gives only UTF-8.
  if (!brindlecot_fixtures::kOnWindows)
    cases.push_back({{"dir\xff\xfe"}, "dir\xff\xfe", std::nullopt, 50});
  // Each case checks all three values, so an option that took the wrong argument shows up in the
  // path as well: in "--token= content" the token must be empty and the path still "content".
  for (const Case& c : cases) {
    const ParseOutcome outcome = parse(c.args);
    const Cli* cli = std::get_if<Cli>(&outcome);
    // A failed ASSERT leaves the test, so `cli` is not null in the lines below. The streamed
    // message is evaluated only on failure, when the outcome holds a CliExit whose error text can
    // be shown.
    ASSERT_NE(cli, nullptr) << ::testing::PrintToString(c.args)
                            << " stderr: " << std::get<CliExit>(outcome).err;
    // The path is compared as bytes, so names that are not UTF-8 can be checked too.
    EXPECT_EQ(brindlecot_dat::utils::path_bytes(cli->path), c.path)
        << ::testing::PrintToString(c.args);
    EXPECT_EQ(cli->token, c.token) << ::testing::PrintToString(c.args);
    EXPECT_EQ(cli->limit, c.limit) << ::testing::PrintToString(c.args);
  }
}

TEST(ParseCli, JsonIsAFlagOfBothModes) {
  // The type has no name, which is why the loop below takes its elements with auto.
  const struct {
    std::vector<std::string> args;
    bool json;
  } cases[] = {
      {{"content"}, false},
      {{"content", "--json"}, true},
      {{"--json", "--token", "wave", "content"}, true},
      {{"--limit", "all", "--json", "content"}, true},
  };
  for (const auto& c : cases) {
    const ParseOutcome outcome = parse(c.args);
    const Cli* cli = std::get_if<Cli>(&outcome);
    ASSERT_NE(cli, nullptr) << ::testing::PrintToString(c.args);
    EXPECT_EQ(cli->json, c.json) << ::testing::PrintToString(c.args);
    // The flag takes no value, so an argument after --json must not be swallowed by it; the path
    // is checked for that reason.
    EXPECT_EQ(brindlecot_dat::utils::path_bytes(cli->path), "content")
        << ::testing::PrintToString(c.args);
  }
}

TEST(ParseCli, RejectionsGiveStatus2AndTheParserMessageOnStderrOnly) {
  // Holds only the line that differs between cases; the hint that follows it is the same for each
  // and is added in the comparison.
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  // Where several complaints might be possible, the table fixes which one is given. In "--limit=
  // 5" the empty text is the value, so the message quotes '' and 5 is not taken as the limit. In
  // "w\xffve" the escape ends before the v, which is no hexadecimal digit, so the bad byte stands
  // at index 1, right after the w.
  const Case cases[] = {
      {{}, "PATH is required"},
      {{"--limit", "5"}, "PATH is required"},
      {{"content", "--bogus"}, "The following argument was not expected: --bogus"},
      {{"content", "other"}, "The following argument was not expected: other"},
      {{"content", "--limit", "1", "--limit", "2"}, "--limit: At Most 1 required but received 2"},
      {{"content", "--token", "a", "--token=b"}, "--token: At Most 1 required but received 2"},
      {{"content", "--token"}, "--token: 1 required TOKEN missing"},
      {{"content", "--limit", "0x10"},
       "--limit: '0x10' is not an unsigned decimal integer that fits in 64 bits"},
      {{"content", "--limit=-1"},
       "--limit: '-1' is not an unsigned decimal integer that fits in 64 bits"},
      {{"content", "--limit", " 3"},
       "--limit: ' 3' is not an unsigned decimal integer that fits in 64 bits"},
      {{"content", "--limit", "3 "},
       "--limit: '3 ' is not an unsigned decimal integer that fits in 64 bits"},
      {{"content", "--limit", "+"},
       "--limit: '+' is not an unsigned decimal integer that fits in 64 bits"},
      {{"content", "--limit", ""},
       "--limit: '' is not an unsigned decimal integer that fits in 64 bits"},
      {{"--limit=", "5"}, "--limit: '' is not an unsigned decimal integer that fits in 64 bits"},
      {{"content", "--limit", "18446744073709551616"},
       "--limit: '18446744073709551616' is not an unsigned decimal integer that fits in 64 bits"},
      {{"content", "--limit", "ALL"},
       "--limit: 'ALL' is not an unsigned decimal integer that fits in 64 bits"},
      {{"content", "--limit", "+all"},
       "--limit: '+all' is not an unsigned decimal integer that fits in 64 bits"},
      {{"content", "--limit", "al"},
       "--limit: 'al' is not an unsigned decimal integer that fits in 64 bits"},
      {{"content", "--token", "w\xffve"},
       "--token: value is not valid UTF-8 (invalid utf-8 sequence of 1 bytes from index 1)"},
  };
  for (const Case& c : cases) {
    const ParseOutcome outcome = parse(c.args);
    const CliExit* exit = std::get_if<CliExit>(&outcome);
    ASSERT_NE(exit, nullptr) << ::testing::PrintToString(c.args);
    EXPECT_EQ(exit->status, 2) << ::testing::PrintToString(c.args);
    EXPECT_EQ(exit->out, "") << ::testing::PrintToString(c.args);
    // The whole text is compared, so extra output fails too. With no arguments it must be "PATH is
    // required", a line break, then the hint and its line break.
    EXPECT_EQ(exit->err, c.first_line + "\nRun with --help for more information.\n")
        << ::testing::PrintToString(c.args);
  }
}

TEST(ParseCli, HelpGoesToStdoutWithStatus0) {
  const ParseOutcome outcome = parse({"--help"});
  const CliExit* help = std::get_if<CliExit>(&outcome);
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->status, 0);
  EXPECT_EQ(help->err, "");
  // A reference into `outcome`, which stays alive to the end of the test, so the loop below can
  // compare against the same text. By the column rule, "  --token TOKEN" is 15 characters wide,
  // and with four spaces the help texts start after 19.
  const std::string& text = help->out;
  // Two columns, the second starting where the widest entry plus four spaces
  // ends, wrapped within 80 columns; the default of --limit ends its help.
  EXPECT_EQ(text,
            "Inspect the resolved soul-emote catalog from mounted ZEV content\n"
            "\n"
            "Usage: brindlecot-tools [OPTIONS] PATH\n"
            "\n"
            "Arguments:\n"
            "  PATH             ZEV directory or single ZEV archive to inspect\n"
            "\n"
            "Options:\n"
            "  --token TOKEN    Optional soul-emote token to resolve directly, such as wave\n"
            "  --limit LIMIT    Limit the number of rows printed for full catalog output; all\n"
            "                   prints every row [default: 50]\n"
            "  --json           Print the listing or the resolution as one JSON document\n"
            "  -h, --help       Print this help message and exit\n"
            "  -V, --version    Display program version information and exit\n"
            "\n"
            "Written by brindlecot contributors.\n");

  // The short flag gives the same text; help wins over a missing PATH and a bad value.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-h"}, {"content", "--help", "--limit", "x"}}) {
    // Neither list would be accepted without its help flag: "-h" comes with no PATH, and "x" is no
    // valid limit. Status 0 and the identical text show that help is settled before those errors.
    const ParseOutcome again = parse(args);
    ASSERT_TRUE(std::holds_alternative<CliExit>(again)) << ::testing::PrintToString(args);
    EXPECT_EQ(std::get<CliExit>(again).status, 0);
    EXPECT_EQ(std::get<CliExit>(again).out, text) << ::testing::PrintToString(args);
  }
}

TEST(ParseCli, VersionGoesToStdoutWithStatus0) {
  // The first element spells out its type so that the list's element type can be deduced; the
  // braces after it are then read as the same type.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-V"}, {"--version"}, {"content", "--version"}}) {
    // "-V" and "--version" come without a PATH, so the version, like help, must not depend on one.
    const ParseOutcome outcome = parse(args);
    const CliExit* version = std::get_if<CliExit>(&outcome);
    ASSERT_NE(version, nullptr) << ::testing::PrintToString(args);
    EXPECT_EQ(version->status, 0);
    // The expected text comes from a helper given the program's name, so no version number has to
    // be kept up to date here.
    EXPECT_EQ(version->out, brindlecot_test::expected_version_output("brindlecot-tools"));
    EXPECT_EQ(version->err, "");
  }
}

}  // namespace
}  // namespace emote_inspector
