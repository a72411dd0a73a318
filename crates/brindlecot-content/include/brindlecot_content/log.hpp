// SPDX-License-Identifier: MIT
// Where the content library's records go: to the sink the application sets
// at start-up, and nowhere until it does. The library chooses no level and
// matches no target: it asks the sink whether a record of its target and
// level is wanted, and builds the message only then.
#pragma once

#include <memory>
#include <string_view>

#include "brindlecot_content/export.hpp"

namespace brindlecot_content {

enum class LogLevel { trace, debug, info, warn, error };

class BRINDLECOT_CONTENT_EXPORT LogSink {
 public:
  LogSink() = default;
  LogSink(const LogSink&) = delete;
  LogSink& operator=(const LogSink&) = delete;
  LogSink(LogSink&&) = delete;
  LogSink& operator=(LogSink&&) = delete;
  virtual ~LogSink() = default;

  // Whether a record of `level` for `target` (a "::" path of the module
  // that emits it, such as brindlecot_content::repository) is wanted.
  [[nodiscard]] virtual bool enabled(std::string_view target, LogLevel level) const = 0;
  // One record that enabled() wanted.
  virtual void write(std::string_view target, LogLevel level, std::string_view message) = 0;
};

// The sink of every record of this library from now on; none, the default,
// logs nothing. Call it at start-up, before the library is in use: it is
// not synchronised with records being written.
BRINDLECOT_CONTENT_EXPORT void set_log_sink(std::shared_ptr<LogSink> sink) noexcept;

}  // namespace brindlecot_content
