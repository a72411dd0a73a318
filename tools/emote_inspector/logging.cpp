// SPDX-License-Identifier: MIT
#include "logging.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <spdlog/logger.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/spdlog.h>

#include "terminal_text.hpp"
#include "write_all.hpp"

namespace emote_inspector {

namespace {

// Turns environment text into a logging set-up and installs it for the process.
// log_config_from_env parses the filter and the colour choice and gathers warnings without
// printing them; init_logging then prints them and builds one stderr sink. Two routes share that
// sink: the content library's records enter through LibraryLogSink, which judges each target by
// the filter, and the tool's own enter through spdlog's default logger, whose level is taken once
// from the same filter. Both routes are laid out and escaped by RecordFormatter.
constexpr bool is_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The result is a view into the caller's text, valid only as long as that text. Text of nothing
// but spaces gives an empty view, which parse_log_filter relies on to spot blank directives and
// targets.
std::string_view trim(std::string_view text) noexcept {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// ASCII only, so the result never depends on the locale.
bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<spdlog::level::level_enum> parse_level(std::string_view text) noexcept {
  struct Name {
    std::string_view name;
    spdlog::level::level_enum level;
  };
  static constexpr Name kNames[] = {
      {"off", spdlog::level::off},     {"error", spdlog::level::err},
      {"warn", spdlog::level::warn},   {"warning", spdlog::level::warn},
      {"info", spdlog::level::info},   {"debug", spdlog::level::debug},
      {"trace", spdlog::level::trace},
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
  return target.size() == filter_target.size() ||
         target.substr(filter_target.size()).starts_with("::");
}

std::optional<LogStyle> parse_style(std::string_view text) noexcept {
  if (equals_ignoring_case(text, "auto")) return LogStyle::Auto;
  if (equals_ignoring_case(text, "always")) return LogStyle::Always;
  if (equals_ignoring_case(text, "never")) return LogStyle::Never;
  return std::nullopt;
}

std::string_view level_word(spdlog::level::level_enum level) noexcept {
  switch (level) {
    case spdlog::level::trace:
      return "TRACE";
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::warn:
      return "WARN";
    case spdlog::level::err:
    // Critical shares the word of err, so no level word is longer than the five columns the
    // formatter pads to.
    case spdlog::level::critical:
      return "ERROR";
    case spdlog::level::off:
      return "OFF";
    case spdlog::level::n_levels:
      break;
  }
  return "?";
}

spdlog::level::level_enum spdlog_level(brindlecot_content::LogLevel level) noexcept {
  switch (level) {
    case brindlecot_content::LogLevel::trace:
      return spdlog::level::trace;
    case brindlecot_content::LogLevel::debug:
      return spdlog::level::debug;
    case brindlecot_content::LogLevel::info:
      return spdlog::level::info;
    case brindlecot_content::LogLevel::warn:
      return spdlog::level::warn;
    case brindlecot_content::LogLevel::error:
      return spdlog::level::err;
  }
  // A value outside the enumerators counts as an error, which still passes the default filter.
  return spdlog::level::err;
}

void append(spdlog::memory_buf_t& dest, std::string_view text) {
  dest.append(text.data(), text.data() + text.size());
}

// The flag is the only state, so a clone formats exactly as its original does.
class RecordFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    constexpr std::size_t kLevelWidth = 5;
    const std::string_view word = level_word(msg.level);
    dest.push_back('[');
    // The colour range is a pair of offsets into dest, measured around the word alone so that the
    // bracket and the padding stay uncoloured. It can be set through a const msg because spdlog
    // declares these members mutable.
    msg.color_range_start = dest.size();
    append(dest, word);
    msg.color_range_end = dest.size();
    // INFO gets one space here and one from the next line, ERROR only the latter, so targets start
    // in the same column.
    for (std::size_t n = word.size(); n < kLevelWidth; ++n) dest.push_back(' ');
    dest.push_back(' ');
    append(dest, std::string_view(msg.logger_name.data(), msg.logger_name.size()));
    append(dest, "] ");
    const std::string_view payload(msg.payload.data(), msg.payload.size());
    // The form decides only whether escaping is needed. Off a terminal a lone backslash does not
    // trigger it, but once a control character does, the whole payload is escaped, backslashes
    // included where they would be ambiguous.
    if (terminal_ ? brindlecot_tools::needs_terminal_escape(payload)
                  : brindlecot_tools::holds_terminal_control(payload)) {
      append(dest, brindlecot_tools::terminal_safe(payload));
    } else {
      append(dest, payload);
    }
    dest.push_back('\n');
  }

  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<RecordFormatter>(terminal_);
  }

  explicit RecordFormatter(bool terminal) : terminal_(terminal) {}

 private:
  bool terminal_;
};

// stderr for spdlog's colour sink, written through write_all: records reach
// a stderr its reader made non-blocking instead of being dropped when it is
// full. Fully buffered: the sink flushes after each record, so a record is
// one write when it fits the buffer.
FILE* open_stderr_writer() {
  cookie_io_functions_t io{};
  // The lambda captures nothing, which is what lets it convert to the plain function pointer the C
  // struct holds.
  io.write = [](void*, const char* data, std::size_t size) -> ssize_t {
    return brindlecot_tools::write_all(STDERR_FILENO, std::string_view(data, size))
               ? static_cast<ssize_t>(size)
               : -1;
  };
  FILE* file = ::fopencookie(nullptr, "w", io);
  // Without a stream of its own the logger falls back to plain stderr, so records are still shown,
  // only without the write_all path.
  if (file == nullptr) return stderr;
  (void)std::setvbuf(file, nullptr, _IOFBF, BUFSIZ);
  return file;
}

}  // namespace

EnvLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated name.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    // Copied at once, because a later change of the environment may alter the memory getenv points
    // to. A variable set to nothing gives an empty string, not none.
    return std::string(value);
  };
}

spdlog::level::level_enum LogFilter::level_for(std::string_view target) const {
  // Null until some directive covers the target. With "net=warn,net::tcp=debug", the target
  // "net::tcp::v6" is covered by both and the longer one gives debug; "net::udp" gets warn, and
  // "disk" the default level.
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

// Bad directives never stop the parse. For " info , net=debug,,loud" the default level becomes
// info, net gets debug, the empty piece is skipped and "loud" lands in invalid().
LogFilter parse_log_filter(std::string_view text) {
  LogFilter filter;
  while (true) {
    const std::size_t comma = text.find(',');
    // When no comma is left, npos as the length makes substr take the whole rest, so the last
    // directive needs no case of its own.
    const std::string_view raw = text.substr(0, comma);
    const std::string_view directive = trim(raw);
    if (!directive.empty()) {
      // Only the first equals sign splits: "net=tcp=info" has the level text "tcp=info", which is
      // no level, so the whole directive is invalid.
      const std::size_t equals = directive.find('=');
      if (equals == std::string_view::npos) {
        // A word without an equals sign can only be a level, not a target. Of several the last one
        // wins: "info,debug" leaves debug.
        if (const auto level = parse_level(directive)) {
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
    // Must come before the prefix is removed: npos + 1 wraps to 0, so nothing would be removed and
    // the loop would read the same text forever.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return filter;
}

LogConfig log_config_from_env(const EnvLookup& env, bool stderr_is_terminal) {
  LogConfig config;
  config.terminal = stderr_is_terminal;
  // An echoed value is escaped as a record's names are.
  const auto echoed = [stderr_is_terminal](std::string_view value) {
    std::string shown;
    if (stderr_is_terminal) {
      brindlecot_tools::append_terminal_safe(shown, value);
    } else {
      brindlecot_tools::append_log_safe(shown, value);
    }
    return shown;
  };
  // The looked-up string lives only until the end of this statement. That is enough, because the
  // filter stores copies of targets and invalid directives, not views.
  config.filter = parse_log_filter(env(kLogFilterVar).value_or(""));
  for (const std::string& directive : config.filter.invalid()) {
    config.warnings.push_back("warning: ignoring invalid " + std::string(kLogFilterVar) +
                              " directive '" + echoed(directive) + "'");
  }

  LogStyle style = LogStyle::Auto;
  // Unset and empty both keep auto without a warning; only a non-empty value that is no style
  // earns one.
  if (const auto value = env(kLogStyleVar); value && !value->empty()) {
    if (const auto parsed = parse_style(*value)) {
      style = *parsed;
    } else {
      config.warnings.push_back("warning: ignoring invalid " + std::string(kLogStyleVar) +
                                " value '" + echoed(*value) + "'; using auto");
    }
  }
  switch (style) {
    // Always and never are final: only auto looks at the terminal and at NO_COLOR.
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

std::unique_ptr<spdlog::formatter> make_record_formatter(bool terminal) {
  return std::make_unique<RecordFormatter>(terminal);
}

bool LibraryLogSink::enabled(std::string_view target, brindlecot_content::LogLevel level) const {
  // spdlog's levels rise with severity and off stands above them all, so a target set to off
  // passes nothing: spdlog_level yields err at most.
  return spdlog_level(level) >= filter_.level_for(target);
}

void LibraryLogSink::write(std::string_view target, brindlecot_content::LogLevel level,
                           std::string_view message) {
  // Forwards without asking the filter, so a caller that wants filtering must call enabled()
  // first. The log_msg refers to the target and message without copying them, so both must stay
  // valid during this call.
  sink_->log(spdlog::details::log_msg(target, spdlog_level(level), message));
}

void init_logging(const LogConfig& config) {
  // Written directly and not logged, so a warning shows whatever level the filter sets.
  for (const std::string& warning : config.warnings) {
    (void)brindlecot_tools::write_all(STDERR_FILENO, warning + '\n');
  }

  // One writer for the whole process, as stderr itself is.
  static FILE* const stderr_writer = open_stderr_writer();
  // The null mutex means the sink takes no lock of its own, so records must not reach it from two
  // threads at once. The colour mode is given outright because spdlog's automatic mode would check
  // the stream's descriptor, which a cookie stream lacks.
  auto sink = std::make_shared<spdlog::sinks::ansicolor_sink<spdlog::details::console_nullmutex>>(
      stderr_writer, config.colour ? spdlog::color_mode::always : spdlog::color_mode::never);
  sink->set_formatter(make_record_formatter(config.terminal));

  brindlecot_content::set_log_sink(std::make_shared<LibraryLogSink>(config.filter, sink));
  auto tool_logger = std::make_shared<spdlog::logger>(std::string(kToolTarget), sink);
  // The tool's logger does not consult the filter per record, so its level is fixed here;
  // otherwise it would keep spdlog's initial level, info.
  tool_logger->set_level(config.filter.level_for(kToolTarget));
  spdlog::set_default_logger(std::move(tool_logger));
}

void init_logging(const EnvLookup& env) {
  init_logging(log_config_from_env(env, ::isatty(STDERR_FILENO) == 1));
}

}  // namespace emote_inspector
