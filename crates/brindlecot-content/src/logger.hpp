// SPDX-License-Identifier: MIT
// How the content library writes a record: to the sink the application set
// (brindlecot_content/log.hpp), when the sink wants it.
#pragma once

#include <string_view>
#include <utility>

#include "brindlecot_content/log.hpp"

namespace brindlecot_content {

// The sink set_log_sink set; none when it has not been called.
LogSink* log_sink() noexcept;

// Whether the sink wants records of `level` for `target`.
inline bool log_enabled(std::string_view target, LogLevel level) {
  const LogSink* sink = log_sink();
  return sink != nullptr && sink->enabled(target, level);
}

// Writes a record of `target` at `level` when the sink wants it; `message`
// builds its text, and is called only then.
template <class Message>
void log_record(std::string_view target, LogLevel level, Message&& message) {
  LogSink* sink = log_sink();
  if (sink != nullptr && sink->enabled(target, level)) {
    sink->write(target, level, std::forward<Message>(message)());
  }
}

}  // namespace brindlecot_content
