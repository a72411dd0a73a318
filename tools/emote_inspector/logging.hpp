// SPDX-License-Identifier: MIT
// The tool's logger: spdlog on stderr, configured only from the environment.
//
// BRINDLECOT_LOG is a comma-separated list of directives, each LEVEL or
// TARGET=LEVEL; a target covers itself and every target below it by "::"
// path, and the longest covering target wins. BRINDLECOT_LOG_STYLE chooses
// colour: auto, always or never.
//
// Libraries never configure logging: the content library hands each record,
// with its target, to the sink the tool sets at start-up (LibraryLogSink),
// which passes it when the filter's level for that target lets it through.
// So the filter reaches every library target, without this tool naming any
// of them, and the covering rule is written only here.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/sink.h>

#include "brindlecot_content/log.hpp"

namespace emote_inspector {

inline constexpr std::string_view kLogFilterVar = "BRINDLECOT_LOG";
inline constexpr std::string_view kLogStyleVar = "BRINDLECOT_LOG_STYLE";
// The default logger's target: the tool itself.
inline constexpr std::string_view kToolTarget = "brindlecot_tools";

// Looks up one environment variable; none when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
// The real process environment.
EnvLookup process_environment();

struct LogDirective {
  std::string target;
  spdlog::level::level_enum level;
  friend bool operator==(const LogDirective&, const LogDirective&) = default;
};

class LogFilter {
 public:
  // The level that applies to records of `target`.
  spdlog::level::level_enum level_for(std::string_view target) const;

  spdlog::level::level_enum default_level() const noexcept { return default_level_; }
  const std::vector<LogDirective>& directives() const noexcept { return directives_; }
  // Directives that could not be parsed, as written; they were ignored.
  const std::vector<std::string>& invalid() const noexcept { return invalid_; }

 private:
  friend LogFilter parse_log_filter(std::string_view text);

  // With no filter only errors pass.
  spdlog::level::level_enum default_level_ = spdlog::level::err;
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

// The record layout: "[LEVEL target] message\n", the level upper-case and
// padded to five characters, e.g. "[INFO  brindlecot_content::repository] ...".
// The level word is the coloured range. The message carries file names and
// namespace labels: one holding a character that acts on a terminal (a
// newline that would forge a record, an ESC sequence that would hide text)
// is escaped, always, since a log file is read later on a terminal or by
// tools; on a terminal every backslash that could start an escape is too
// (terminal_text.hpp). A message without such characters is kept byte for
// byte elsewhere.
[[nodiscard]] std::unique_ptr<spdlog::formatter> make_record_formatter(bool terminal = false);

// The content library's records, through the filter, as records of the
// tool's layout on `sink`: a record passes when its level reaches the level
// the filter gives its target.
class LibraryLogSink final : public brindlecot_content::LogSink {
 public:
  LibraryLogSink(LogFilter filter, std::shared_ptr<spdlog::sinks::sink> sink) noexcept
      : filter_(std::move(filter)), sink_(std::move(sink)) {}

  [[nodiscard]] bool enabled(std::string_view target,
                             brindlecot_content::LogLevel level) const override;
  void write(std::string_view target, brindlecot_content::LogLevel level,
             std::string_view message) override;

 private:
  LogFilter filter_;
  std::shared_ptr<spdlog::sinks::sink> sink_;
};

// Writes the configuration's warnings to stderr, then sets the content
// library's sink (a LibraryLogSink) and spdlog's default logger, for the
// tool's target, both writing to one stderr sink. A record of any target
// then meets the level of the longest directive covering it, or the default
// level. Replaces what an earlier call set. Call once, before anything logs.
void init_logging(const LogConfig& config);
// The same, configured from `env` and whether stderr is a terminal.
void init_logging(const EnvLookup& env);

}  // namespace emote_inspector
