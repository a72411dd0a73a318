// SPDX-License-Identifier: MIT
// The tools' log records on stderr, configured only from the environment.
//
// BRINDLECOT_LOG is a comma-separated list of directives, each LEVEL or
// TARGET=LEVEL; a target covers itself and every target below it by "::"
// path, and the longest covering target wins. BRINDLECOT_LOG_STYLE chooses
// colour: auto, always or never.
//
// Libraries never configure logging: the content library hands each record,
// with its target, to the sink the tool sets at start-up (LibraryLogSink),
// which passes it when the filter's level for that target lets it through.
// So the filter reaches every library target, without a tool naming any of
// them, and the covering rule is written only here.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brindlecot_content/log.hpp"

namespace brindlecot_tools {

inline constexpr std::string_view kLogFilterVar = "BRINDLECOT_LOG";
inline constexpr std::string_view kLogStyleVar = "BRINDLECOT_LOG_STYLE";

// Looks up one environment variable; none when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
// The real process environment.
EnvLookup process_environment();

// The least level a record needs to pass; `off` lets none through.
enum class LogThreshold { trace, debug, info, warn, error, off };

struct LogDirective {
  std::string target;
  LogThreshold level;
  friend bool operator==(const LogDirective&, const LogDirective&) = default;
};

class LogFilter {
 public:
  // The level that applies to records of `target`.
  LogThreshold level_for(std::string_view target) const;
  bool passes(std::string_view target, brindlecot_content::LogLevel level) const;

  LogThreshold default_level() const noexcept { return default_level_; }
  const std::vector<LogDirective>& directives() const noexcept { return directives_; }
  // Directives that could not be parsed, as written; they were ignored.
  const std::vector<std::string>& invalid() const noexcept { return invalid_; }

 private:
  friend LogFilter parse_log_filter(std::string_view text);

  // With no filter only errors pass.
  LogThreshold default_level_ = LogThreshold::error;
  std::vector<LogDirective> directives_;
  std::vector<std::string> invalid_;
};

// Reads a BRINDLECOT_LOG value. Empty directives are skipped; a directive that
// cannot be parsed is kept in invalid() and otherwise ignored.
[[nodiscard]] LogFilter parse_log_filter(std::string_view text);

enum class LogStyle { Auto, Always, Never };

// Everything the environment decides, plus the warnings it earned.
struct LogConfig {
  LogFilter filter;
  bool colour = false;
  // Whether stderr is a terminal: records then show every name escaped;
  // elsewhere only names holding a control character are.
  bool terminal = false;
  // One line each, without newline, to be shown once on stderr.
  std::vector<std::string> warnings;
};

// `stderr_is_terminal` is asked for separately so tests need no terminal.
[[nodiscard]] LogConfig log_config_from_env(const EnvLookup& env, bool stderr_is_terminal);

// How a record looks: "[LEVEL target] message\n", the level upper-case and
// padded to five characters, e.g. "[INFO  brindlecot_content::repository] ...",
// and in colour only the level word. The message carries file names and
// namespace labels: one holding a character that acts on a terminal (a
// newline that would forge a record, an ESC sequence that would hide text)
// is escaped, always, since a log file is read later on a terminal or by
// tools; on a terminal every backslash that could start an escape is too
// (terminal_text.hpp). A message without such characters is kept byte for
// byte elsewhere.
struct RecordStyle {
  bool terminal = false;
  bool colour = false;
};
void append_record(std::string& out, std::string_view target, brindlecot_content::LogLevel level,
                   std::string_view message, RecordStyle style);

// Where finished records go: each whole record in one call.
using RecordWriter = std::function<void(std::string_view record)>;

// The content library's records, through the filter, in the tools' layout:
// a record passes when its level reaches the level the filter gives its
// target.
class LibraryLogSink final : public brindlecot_content::LogSink {
 public:
  LibraryLogSink(LogFilter filter, RecordStyle style, RecordWriter writer) noexcept
      : filter_(std::move(filter)), style_(style), writer_(std::move(writer)) {}

  [[nodiscard]] bool enabled(std::string_view target,
                             brindlecot_content::LogLevel level) const override;
  void write(std::string_view target, brindlecot_content::LogLevel level,
             std::string_view message) override;

 private:
  LogFilter filter_;
  RecordStyle style_;
  RecordWriter writer_;
  std::string record_;
};

// Writes the configuration's warnings to stderr, then sets the content
// library's sink (a LibraryLogSink writing to stderr). A record of any
// target then meets the level of the longest directive covering it, or the
// default level. Replaces what an earlier call set. Call once, before
// anything logs.
void init_logging(const LogConfig& config);

}  // namespace brindlecot_tools
