// SPDX-License-Identifier: MIT
// What both tools' command lines share: the help layout, usage errors and
// the outcome of parsing that ends the run without any work.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace CLI {
class App;
}

namespace brindlecot_tools {

// The exit status of a rejected command line (and of a refused request).
inline constexpr int kUsageErrorStatus = 2;

// Parsing ends the run without doing any work: help or version (status 0,
// text for stdout) or a rejected command line (status 2, text for stderr).
struct CliExit {
  int status = 0;
  std::string out;
  std::string err;
};

// Gives `app` (and every command under it) the tools' help layout: the
// about text, the usage line, then "Arguments:", "Options:" and "Commands:"
// in two aligned columns within 80, whatever option group an argument was
// declared in; "-h, --help" with a space after the comma; the value name
// without "REQUIRED" or "=default" (the default shows in the help text).
// Also sets the version flag and the footer that credits the authors.
void set_up_app(CLI::App& app, std::string_view command_name);

// A rejected command line in the GNU layout: "NAME: reason" and a line
// pointing at --help.
[[nodiscard]] std::string usage_error(std::string_view command_name, std::string_view reason);

// A word in the place of a command that is none of `commands`: it is named,
// with the nearest command suggested when one is near enough to be a typo.
[[nodiscard]] std::string unknown_command_reason(std::string_view word,
                                                 std::span<const std::string_view> commands);

}  // namespace brindlecot_tools
