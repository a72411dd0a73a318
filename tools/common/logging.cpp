// SPDX-License-Identifier: MIT
#include "logging.hpp"

#include <utility>

#include "plain_text.hpp"
#include "system.hpp"
#include "terminal_text.hpp"
#include "write_all.hpp"

namespace brindlecot_tools {

namespace {

// Turns two environment variables into a log filter and a style, and writes the records that pass
// to stderr. log_config_from_env parses both values and only collects warnings; init_logging then
// shows those and installs a LibraryLogSink holding a copy of the filter. For a record, enabled
// asks the filter, where the longest covering directive decides, and write lays the record out and
// hands it to the writer in one piece. Bad settings never stop the tool: they are reported and the
// defaults stay in force.
constexpr bool is_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The result is a view into the caller's text, so it lives no longer than that text. Text of
// nothing but white space becomes empty, which parse_log_filter skips.
std::string_view trim(std::string_view text) noexcept {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The whole word must match, in any ASCII case; "warn" and "warning" mean the same level. None
// tells the caller to report the directive as invalid.
std::optional<LogThreshold> parse_level(std::string_view text) noexcept {
  struct Name {
    std::string_view name;
    LogThreshold level;
  };
  static constexpr Name kNames[] = {
      {"off", LogThreshold::off},     {"error", LogThreshold::error},
      {"warn", LogThreshold::warn},   {"warning", LogThreshold::warn},
      {"info", LogThreshold::info},   {"debug", LogThreshold::debug},
      {"trace", LogThreshold::trace},
  };
  for (const Name& entry : kNames) {
    if (equals_ignoring_case(text, entry.name)) return entry.level;
  }
  return std::nullopt;
}

// A target covers itself and what lies beneath it by "::" path, so that
// "brindlecot_content" does not also cover "brindlecot_contentx".
bool covers(std::string_view filter_target, std::string_view target) noexcept {
  if (!target.starts_with(filter_target)) return false;
  // After the prefix, either nothing or a "::" must follow: filter "a" leaves "::b" of "a::b" and
  // matches, but leaves "b" of "ab" and does not.
  return target.size() == filter_target.size() ||
         target.substr(filter_target.size()).starts_with("::");
}

std::optional<LogStyle> parse_style(std::string_view text) noexcept {
  if (equals_ignoring_case(text, "auto")) return LogStyle::Auto;
  if (equals_ignoring_case(text, "always")) return LogStyle::Always;
  if (equals_ignoring_case(text, "never")) return LogStyle::Never;
  return std::nullopt;
}

using brindlecot_content::LogLevel;

// No word may be longer than five characters, since append_record subtracts its length from that
// width.
std::string_view level_word(LogLevel level) noexcept {
  switch (level) {
    case LogLevel::trace:
      return "TRACE";
    case LogLevel::debug:
      return "DEBUG";
    case LogLevel::info:
      return "INFO";
    case LogLevel::warn:
      return "WARN";
    case LogLevel::error:
      return "ERROR";
  }
  return "?";
}

// The colours terminals have long given these levels; "\033[m" resets.
std::string_view level_colour(LogLevel level) noexcept {
  switch (level) {
    case LogLevel::trace:
      return "\033[37m";
    case LogLevel::debug:
      return "\033[36m";
    case LogLevel::info:
      return "\033[32m";
    case LogLevel::warn:
      return "\033[33m\033[1m";
    case LogLevel::error:
      return "\033[31m\033[1m";
  }
  return "";
}

// Maps by name, so the two enums need not share numeric values. passes depends on LogThreshold
// being declared from least to most severe.
LogThreshold threshold_of(LogLevel level) noexcept {
  switch (level) {
    case LogLevel::trace:
      return LogThreshold::trace;
    case LogLevel::debug:
      return LogThreshold::debug;
    case LogLevel::info:
      return LogThreshold::info;
    case LogLevel::warn:
      return LogThreshold::warn;
    case LogLevel::error:
      return LogThreshold::error;
  }
  return LogThreshold::error;
}

}  // namespace

EnvLookup process_environment() {
  return [](std::string_view name) { return environment_variable(name); };
}

// With "info,a=warn,a::b=trace", target a::b::c gets trace, a::x gets warn and z gets the default,
// info. Directives may stand in any order, because the length of the target decides.
LogThreshold LogFilter::level_for(std::string_view target) const {
  const LogDirective* best = nullptr;
  for (const LogDirective& directive : directives_) {
    // ">=" so that of two directives for the same target the later one wins.
    if (covers(directive.target, target) &&
        (best == nullptr || directive.target.size() >= best->target.size())) {
      best = &directive;
    }
  }
  return best != nullptr ? best->level : default_level_;
}

LogFilter parse_log_filter(std::string_view text) {
  LogFilter filter;
  // Each round takes the piece before the next comma. Without a comma, substr(0, npos) takes all
  // that is left, and the loop ends after that piece; empty text makes one empty piece and changes
  // nothing.
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view raw = text.substr(0, comma);
    const std::string_view directive = trim(raw);
    if (!directive.empty()) {
      // Splits at the first "=", so in "a=b=info" the level would be "b=info", and the whole
      // directive is invalid.
      const std::size_t equals = directive.find('=');
      if (equals == std::string_view::npos) {
        if (const auto level = parse_level(directive)) {
          // A later bare level replaces an earlier one: "info,debug" leaves debug.
          filter.default_level_ = *level;
        } else {
          filter.invalid_.emplace_back(directive);
        }
      } else {
        const std::string_view target = trim(directive.substr(0, equals));
        const auto level = parse_level(trim(directive.substr(equals + 1)));
        if (target.empty() || !level) {
          filter.invalid_.emplace_back(directive);
        } else {
          filter.directives_.push_back({std::string(target), *level});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return filter;
}

// Writes nothing itself: the warnings are returned in the configuration for init_logging to show.
LogConfig log_config_from_env(const EnvLookup& env, bool stderr_is_terminal) {
  LogConfig config;
  config.terminal = stderr_is_terminal;
  // An echoed value is escaped as a record's names are.
  const auto echoed = [stderr_is_terminal](std::string_view value) {
    std::string shown;
    if (stderr_is_terminal) {
      append_terminal_safe(shown, value);
    } else {
      append_log_safe(shown, value);
    }
    return shown;
  };
  // An unset variable reads as empty text, which leaves the filter at its default of errors only.
  config.filter = parse_log_filter(env(kLogFilterVar).value_or(""));
  for (const std::string& directive : config.filter.invalid()) {
    config.warnings.push_back("warning: ignoring invalid " + std::string(kLogFilterVar) +
                              " directive '" + echoed(directive) + "'");
  }

  LogStyle style = LogStyle::Auto;
  if (const auto value = env(kLogStyleVar); value && !value->empty()) {
    if (const auto parsed = parse_style(*value)) {
      style = *parsed;
    } else {
      config.warnings.push_back("warning: ignoring invalid " + std::string(kLogStyleVar) +
                                " value '" + echoed(*value) + "'; using auto");
    }
  }
  // NO_COLOR and the terminal check matter only under auto; always and never override both.
  switch (style) {
    case LogStyle::Always:
      config.colour = true;
      break;
    case LogStyle::Never:
      config.colour = false;
      break;
    case LogStyle::Auto: {
      // NO_COLOR counts only when set to something: an empty value is unset.
      const auto no_color = env("NO_COLOR");
      config.colour = stderr_is_terminal && (!no_color || no_color->empty());
      break;
    }
  }
  return config;
}

// A warn record passes a threshold of info, since warn >= info, but not one of error.
bool LogFilter::passes(std::string_view target, LogLevel level) const {
  // `off` lies above every level a record can have.
  return threshold_of(level) >= level_for(target);
}

void append_record(std::string& out, std::string_view target, LogLevel level,
                   std::string_view message, RecordStyle style) {
  constexpr std::size_t kLevelWidth = 5;
  const std::string_view word = level_word(level);
  out += '[';
  if (style.colour) out += level_colour(level);
  out += word;
  if (style.colour) out += "\033[m";
  // Padding comes after the colour reset and counts only the word's letters, so escape bytes do
  // not disturb the alignment: INFO gets one space here, then the separator.
  out.append(kLevelWidth - word.size(), ' ');
  out += ' ';
  out += target;
  out += "] ";
  if (style.terminal) {
    append_terminal_safe(out, message);
  } else {
    append_log_safe(out, message);
  }
  out += '\n';
}

// This is the only place the sink applies the filter; write lays out whatever it is given, so a
// caller has to ask here first.
bool LibraryLogSink::enabled(std::string_view target, LogLevel level) const {
  return filter_.passes(target, level);
}

void LibraryLogSink::write(std::string_view target, LogLevel level, std::string_view message) {
  // The buffer is kept between records to reuse its memory. The view given to writer_ therefore
  // holds only until the next write, and a writer that keeps a record must copy it.
  record_.clear();
  append_record(record_, target, level, message, style_);
  writer_(record_);
}

void init_logging(const LogConfig& config) {
  // Failed writes are ignored here and in the sink's writer, so a closed stderr does not become an
  // error of the tool's own work.
  for (const std::string& warning : config.warnings) {
    (void)write_all(kStderrFd, warning + '\n');
  }
  // Colour is the one escape records hold.
  if (config.colour) enable_terminal_escapes(kStderrFd);
  brindlecot_content::set_log_sink(std::make_shared<LibraryLogSink>(
      config.filter, RecordStyle{config.terminal, config.colour},
      [](std::string_view record) { (void)write_all(kStderrFd, record); }));
}

}  // namespace brindlecot_tools
