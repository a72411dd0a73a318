// SPDX-License-Identifier: MIT
#include "logger.hpp"

#include <memory>

namespace brindlecot_content {
namespace {

// The application's, kept alive here as long as it is set.
std::shared_ptr<LogSink>& installed_sink() noexcept {
  static std::shared_ptr<LogSink> sink;
  return sink;
}

}  // namespace

void set_log_sink(std::shared_ptr<LogSink> sink) noexcept { installed_sink() = std::move(sink); }

LogSink* log_sink() noexcept { return installed_sink().get(); }

}  // namespace brindlecot_content
