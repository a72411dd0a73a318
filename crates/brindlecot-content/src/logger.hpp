// SPDX-License-Identifier: MIT
// How the content library finds a logger for its records. It configures
// nothing: an application registers loggers in spdlog's registry, and a
// record of target T goes to the one registered under T or else under the
// nearest target enclosing T by "::" path, the last being the root, the
// empty name. So a logger registered for "brindlecot_content", or for the
// root, receives the records of every module below it, including modules
// the application has never heard of.
#pragma once

#include <memory>
#include <string_view>

#include <spdlog/logger.h>

namespace brindlecot_content {

// The logger for records of `target`, under the target's own name; none when
// no logger is registered for it or any target enclosing it, and then
// nothing is logged. spdlog's default logger is never used, even when it is
// registered under the root name: it belongs to the application, which has
// not asked for library records there.
std::shared_ptr<spdlog::logger> logger_for(std::string_view target);

}  // namespace brindlecot_content
