// SPDX-License-Identifier: MIT
#include "logger.hpp"

#include <string>

#include <spdlog/spdlog.h>

namespace brindlecot_content {

std::shared_ptr<spdlog::logger> logger_for(std::string_view target) {
  const auto application_default = spdlog::default_logger();
  std::string_view name = target;
  while (true) {
    auto logger = spdlog::get(std::string(name));
    if (logger != nullptr && logger != application_default) {
      // An enclosing target's logger lends its level and sinks; the record
      // still names its own target.
      return name.size() == target.size() ? logger : logger->clone(std::string(target));
    }
    if (name.empty()) return nullptr;
    const std::size_t separator = name.rfind("::");
    name = separator == std::string_view::npos ? std::string_view() : name.substr(0, separator);
  }
}

}  // namespace brindlecot_content
