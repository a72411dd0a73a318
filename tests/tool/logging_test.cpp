// SPDX-License-Identifier: MIT
#include "logging.hpp"

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "archive_builder.hpp"
#include "brindlecot_content/log.hpp"
#include "brindlecot_content/repository.hpp"
#include "platform.hpp"

namespace brindlecot_tools {
namespace {

using brindlecot_content::LogLevel;
using Level = LogThreshold;
// The tests use this as the target of the content library's records. Its two parts let a filter
// name it whole, by its parent "brindlecot_content", or by a name that merely starts alike.
constexpr std::string_view kRepository = "brindlecot_content::repository";

// Stands in for the process environment, so that what is set on the machine running the tests
// cannot change a result. The returned function owns the map, moved into it, and stays valid after
// this call. An absent name gives nullopt and a name set to "" gives an empty string, so a case
// can tell the two apart.
EnvLookup env_of(std::map<std::string, std::string, std::less<>> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    // The map's std::less<> lets find compare a string_view with the keys directly; with the
    // default comparison this would need a std::string built first.
    const auto found = vars.find(name);
    if (found == vars.end()) return std::nullopt;
    return found->second;
  };
}

// A filter may hold a bare level and target=level parts, and these cases fix which one decides.
// For instance "brindlecot=debug" is a textual prefix of the repository target, but no "::"
// follows it there, so it does not cover the target and the default, error, applies. In
// "brindlecot_content=trace,warn" the bare warn comes last and still loses, as a covering target
// outranks the default wherever it stands.
TEST(LogFilter, ResolvesTheLevelOfATarget) {
  struct Case {
    std::string_view filter;
    std::string_view target;
    Level expected;
  };
  const Case cases[] = {
      // No filter: only errors.
      {"", kRepository, Level::error},
      {",,", kRepository, Level::error},
      // A bare level sets the default, in any case; the last one counts.
      {"info", kRepository, Level::info},
      {"INFO", "anything", Level::info},
      {"Warning", kRepository, Level::warn},
      {"wArN", kRepository, Level::warn},
      {"off", kRepository, Level::off},
      {"TRACE", kRepository, Level::trace},
      {"debug,error", kRepository, Level::error},
      // A target covers itself and what lies beneath it by "::" path only.
      {"brindlecot_content=debug", kRepository, Level::debug},
      {"brindlecot_content=debug", "brindlecot_content", Level::debug},
      {"brindlecot_content=debug", "brindlecot_contentx", Level::error},
      {"brindlecot_content=debug", "brindlecot_contentx::repository", Level::error},
      {"brindlecot=debug", kRepository, Level::error},
      {"brindlecot_content::repository=info", "brindlecot_content", Level::error},
      // The longest covering target wins, whatever the order.
      {"brindlecot_content=info,brindlecot_content::repository=off", kRepository, Level::off},
      {"brindlecot_content::repository=off,brindlecot_content=info", kRepository, Level::off},
      {"brindlecot_content::repository=off,brindlecot_content=info", "brindlecot_content::other",
       Level::info},
      // Unmatched targets fall back to the bare level.
      {"warn,brindlecot_content=trace", "brindlecot_dat", Level::warn},
      {"brindlecot_content=trace,warn", kRepository, Level::trace},
      // The same target twice: the later directive wins.
      {"brindlecot_content=info,brindlecot_content=debug", kRepository, Level::debug},
      // Whitespace around parts and empty directives are ignored.
      {" brindlecot_content = Info ,", kRepository, Level::info},
      // An invalid directive changes nothing.
      {"info,brindlecot_content=loud", kRepository, Level::info},
  };
  for (const Case& c : cases) {
    // Each filter is parsed anew, so no case depends on the one before. The cases have no names,
    // hence the filter and target in the failure message.
    EXPECT_EQ(parse_log_filter(c.filter).level_for(c.target), c.expected)
        << "filter '" << c.filter << "', target '" << c.target << "'";
  }
}

// The bare info becomes the default level and is not listed as a directive. Five parts are set
// aside as written and in their order: "xyz" is no level, "=debug" lacks a target, "target=" lacks
// a level, "a=b=c" has two equals signs and "loud" is no level. The empty parts at the end count
// neither as valid nor as invalid.
TEST(LogFilter, KeepsValidDirectivesAndSetsAsideInvalidOnes) {
  const LogFilter filter =
      parse_log_filter("xyz,info,=debug,target=,a=b=c,brindlecot_content=WARN,t=loud,,");
  EXPECT_EQ(filter.default_level(), Level::info);
  EXPECT_EQ(filter.directives(), (std::vector<LogDirective>{{"brindlecot_content", Level::warn}}));
  EXPECT_EQ(filter.invalid(),
            (std::vector<std::string>{"xyz", "=debug", "target=", "a=b=c", "t=loud"}));
}

// An explicit style comes first: always colours even off a terminal and with NO_COLOR set, and
// never refuses even on one. Otherwise colour needs a terminal and NO_COLOR unset or empty. An
// unknown style is treated as auto and adds a warning, so "sometimes" with NO_COLOR=yes on a
// terminal gives no colour and one warning. Warnings about directives come before the one about
// the style.
TEST(LogConfig, ChoosesColourAndCollectsWarnings) {
  struct Case {
    std::map<std::string, std::string, std::less<>> env;
    bool terminal;
    bool colour;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {{}, true, true, {}},
      {{}, false, false, {}},
      {{{"BRINDLECOT_LOG_STYLE", "auto"}}, true, true, {}},
      {{{"BRINDLECOT_LOG_STYLE", ""}}, true, true, {}},
      {{{"NO_COLOR", "1"}}, true, false, {}},
      {{{"NO_COLOR", ""}}, true, true, {}},
      {{{"BRINDLECOT_LOG_STYLE", "always"}, {"NO_COLOR", "1"}}, false, true, {}},
      {{{"BRINDLECOT_LOG_STYLE", "ALWAYS"}}, false, true, {}},
      {{{"BRINDLECOT_LOG_STYLE", "never"}}, true, false, {}},
      {{{"BRINDLECOT_LOG_STYLE", "sometimes"}},
       true,
       true,
       {"warning: ignoring invalid BRINDLECOT_LOG_STYLE value 'sometimes'; using auto"}},
      {{{"BRINDLECOT_LOG_STYLE", "sometimes"}, {"NO_COLOR", "yes"}},
       true,
       false,
       {"warning: ignoring invalid BRINDLECOT_LOG_STYLE value 'sometimes'; using auto"}},
      {{{"BRINDLECOT_LOG", "xyz,info,a=b=c"}, {"BRINDLECOT_LOG_STYLE", "bold"}},
       false,
       false,
       {"warning: ignoring invalid BRINDLECOT_LOG directive 'xyz'",
        "warning: ignoring invalid BRINDLECOT_LOG directive 'a=b=c'",
        "warning: ignoring invalid BRINDLECOT_LOG_STYLE value 'bold'; using auto"}},
  };
  for (const Case& c : cases) {
    const LogConfig config = log_config_from_env(env_of(c.env), c.terminal);
    const std::string label =
        ::testing::PrintToString(c.env) + (c.terminal ? " on a terminal" : "");
    EXPECT_EQ(config.colour, c.colour) << label;
    EXPECT_EQ(config.warnings, c.warnings) << label;
  }
}

// Records written by a sink into one string.
struct Captured {
  std::string text;
  RecordWriter writer() {
    // The writer keeps a pointer to this object, so the object must outlive the sink that holds
    // the writer and must not be moved meanwhile. Records are appended, so their order and number
    // show in the text.
    return [this](std::string_view record) { text += record; };
  }
};

// Level words are padded to five characters, so that targets line up: INFO and WARN are followed
// by two spaces, the others by one. The five calls share one string, which also shows that
// append_record adds to what is there and ends each record with a line break.
TEST(LogRecord, ShowsLevelTargetAndMessageOnOneLine) {
  std::string out;
  append_record(out, kRepository, LogLevel::info,
                "Mounted content source base.zev with namespaces [eor/portal, ui]", {});
  append_record(out, kRepository, LogLevel::warn,
                "Skipping ZEV archive empty.zev because it exposes no namespaces", {});
  append_record(out, kRepository, LogLevel::error, "e", {});
  append_record(out, kRepository, LogLevel::debug, "d", {});
  append_record(out, kRepository, LogLevel::trace, "t", {});
  EXPECT_EQ(out,
            "[INFO  brindlecot_content::repository] Mounted content source base.zev with "
            "namespaces [eor/portal, ui]\n"
            "[WARN  brindlecot_content::repository] Skipping ZEV archive empty.zev because it "
            "exposes no namespaces\n"
            "[ERROR brindlecot_content::repository] e\n"
            "[DEBUG brindlecot_content::repository] d\n"
            "[TRACE brindlecot_content::repository] t\n");
}

// Names in a record are escaped when they hold a control character, and on
// a terminal also when a backslash in them reads as an escape (on Windows,
// where paths are written with backslashes, as \x5c).
TEST(LogRecord, EscapesNamesThatCouldForgeOrHide) {
  // The first two cases hold the same name, a backslash and the characters x41, not the letter A.
  // Off a terminal it stays as it is; on one the backslash is escaped, so that it cannot be taken
  // for an escape the log itself wrote. The line break is escaped off a terminal too: left alone,
  // it would let the rest of the name pass for a second record.
  const struct {
    bool terminal;
    std::string name;
    std::string shown;
  } cases[] = {
      {false, "a\\x41.zev", "a\\x41.zev"},
      {true, "a\\x41.zev", brindlecot_fixtures::kOnWindows ? "a\\x5cx41.zev" : "a\\\\x41.zev"},
      {false, "a.zev\n[INFO  t] forged", "a.zev\\x0a[INFO  t] forged"},
      {true, "a.zev\x1b[8m", "a.zev\\x1b[8m"},
  };
  for (const auto& c : cases) {
    std::string out;
    // The first flag is for a terminal, the second for colour. Colour stays off here, so that an
    // escape character in the output could only have come from the name.
    append_record(out, kRepository, LogLevel::info,
                  "Mounted content source " + c.name + " with namespaces [eor/portal]",
                  {c.terminal, false});
    EXPECT_EQ(out, "[INFO  brindlecot_content::repository] Mounted content source " + c.shown +
                       " with namespaces [eor/portal]\n")
        << c.name;
  }
}

// The colour of each level word, as terminals have long shown log levels;
// "\033[m" resets, and nothing else of the record is coloured.
TEST(LogRecord, ColoursOnlyTheLevelWord) {
  // The reset comes before the padding: INFO is followed by "\033[m" and then two spaces, so the
  // padding is not coloured. Warn and error add bold as a sequence of its own, after the colour.
  const struct {
    LogLevel level;
    std::string_view shown;
  } cases[] = {
      {LogLevel::trace, "[\033[37mTRACE\033[m t] m\n"},
      {LogLevel::debug, "[\033[36mDEBUG\033[m t] m\n"},
      {LogLevel::info, "[\033[32mINFO\033[m  t] m\n"},
      {LogLevel::warn, "[\033[33m\033[1mWARN\033[m  t] m\n"},
      {LogLevel::error, "[\033[31m\033[1mERROR\033[m t] m\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    // Colour is asked for with the terminal flag off: append_record follows the colour flag alone,
    // the choice having been made in log_config_from_env.
    append_record(out, "t", c.level, "m", {false, true});
    EXPECT_EQ(out, c.shown);
  }
}

// The library's records meet the covering rule in the sink the tool gives
// the library: a record passes when its level reaches the level the filter
// gives its target.
TEST(LibraryLogSink, PassesARecordAtTheLevelOfItsTarget) {
  // The filter's level is the least severe one let through: info passes info and stops debug, and
  // off stops even error. Where no directive covers the target, the default decides, so under
  // "brindlecot_content=info" a record of brindlecot_contentx::repository passes as an error but
  // not as a warning.
  const struct {
    std::string_view filter;
    std::string_view target;
    LogLevel level;
    bool passes;
  } cases[] = {
      // No filter: only errors.
      {"", kRepository, LogLevel::warn, false},
      {"", kRepository, LogLevel::error, true},
      // A target covers itself and what lies beneath it by "::" path only.
      {"brindlecot_content=info", kRepository, LogLevel::info, true},
      {"brindlecot_content=info", kRepository, LogLevel::debug, false},
      {"brindlecot_content::repository=debug", kRepository, LogLevel::debug, true},
      {"brindlecot_content::repository::more=info", kRepository, LogLevel::info, false},
      {"brindlecot_contentx=info", kRepository, LogLevel::info, false},
      {"brindlecot=info", kRepository, LogLevel::info, false},
      {"brindlecot_content=info", "brindlecot_contentx::repository", LogLevel::error, true},
      {"brindlecot_content=info", "brindlecot_contentx::repository", LogLevel::warn, false},
      // The longest covering target wins.
      {"brindlecot_content=trace,brindlecot_content::repository=warn", kRepository, LogLevel::info,
       false},
      {"brindlecot_content=off", kRepository, LogLevel::error, false},
      {"trace", "unknown::module", LogLevel::trace, true},
  };
  for (const auto& c : cases) {
    Captured out;
    // The captured text is declared before the sink, so it is destroyed after it and the writer
    // never points at a dead object.
    LibraryLogSink library(parse_log_filter(c.filter), {}, out.writer());
    EXPECT_EQ(library.enabled(c.target, c.level), c.passes)
        << "filter '" << c.filter << "', target '" << c.target << "'";
  }
}

TEST(LibraryLogSink, WritesRecordsInTheToolsLayout) {
  Captured out;
  // With trace as the default level no record here is below its threshold, so the test sees the
  // layout alone, for a target outside the library as well.
  LibraryLogSink library(parse_log_filter("trace"), {}, out.writer());
  library.write(kRepository, LogLevel::info, "Mounted content source a.zev with namespaces [a1]");
  library.write(kRepository, LogLevel::warn, "w");
  library.write("other::module", LogLevel::error, "e");
  library.write(kRepository, LogLevel::debug, "d");
  library.write(kRepository, LogLevel::trace, "t");
  EXPECT_EQ(out.text,
            "[INFO  brindlecot_content::repository] Mounted content source a.zev with "
            "namespaces [a1]\n"
            "[WARN  brindlecot_content::repository] w\n"
            "[ERROR other::module] e\n"
            "[DEBUG brindlecot_content::repository] d\n"
            "[TRACE brindlecot_content::repository] t\n");
}

// init_logging sets the content library's sink; take it away again.
class InitLogging : public ::testing::Test {
 protected:
  // The sink is shared by the whole process. Left in place, it would go on writing the library's
  // records to stderr during later tests. TearDown runs even when a fatal assertion ends the test
  // early.
  void TearDown() override { brindlecot_content::set_log_sink(nullptr); }
};

// An empty archive beside a good one makes the library warn while the mount as a whole still
// succeeds. The comparison is with the whole of stderr, so a record below warn about the good
// archive would fail the test.
TEST_F(InitLogging, FiltersTheLibrarysRecordsOntoStderr) {
  const brindlecot_fixtures::TempDir dir;
  dir.write("bad.zev", brindlecot_fixtures::Bytes{});
  dir.write("good.zev", brindlecot_fixtures::make_archive({{"a1", 1, {}}}).bytes());
  // ASSERT_TRUE needs a function returning void, as it returns on failure. Here it leaves only the
  // lambda, and the test goes on to compare stderr.
  const auto mount = [&] {
    ASSERT_TRUE(brindlecot_content::repository::ContentRepository::from_zev_dir(dir.path()));
  };
  const std::string bad = "Could not open ZEV archive " +
                          brindlecot_fixtures::in_folder(dir.path().string(), "bad.zev") +
                          ": IO error: failed to fill whole buffer\n";

  ::testing::internal::CaptureStderr();
  // Capturing starts before this call because the warning about "bogus" is expected on stderr too,
  // ahead of the library's first record.
  init_logging(
      log_config_from_env(env_of({{"BRINDLECOT_LOG", "brindlecot_content=warn,bogus,other=debug"},
                                  {"BRINDLECOT_LOG_STYLE", "never"}}),
                          false));
  mount();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "warning: ignoring invalid BRINDLECOT_LOG directive 'bogus'\n"
            "[WARN  brindlecot_content::repository] " +
                bad);

  // A second call replaces what the first set.
  ::testing::internal::CaptureStderr();
  // The bare info would let the warning about bad.zev through, but the directive for
  // brindlecot_content covers its target and raises the threshold to error. Had the first sink
  // stayed, alone or beside the new one, the warning would show again, so empty output proves the
  // replacement.
  init_logging(
      log_config_from_env(env_of({{"BRINDLECOT_LOG", "info,brindlecot_content=error"}}), false));
  mount();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace brindlecot_tools
