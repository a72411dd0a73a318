// SPDX-License-Identifier: MIT
// One run of brindlecot-zev: mount PATH as the catalog tool does, then list,
// extract, explain or check.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "buffered_output.hpp"
#include "cli.hpp"

namespace zev_inspector {

using brindlecot_tools::BufferedOutput;

// About a second: long enough that quick work never draws a progress line.
inline constexpr std::chrono::milliseconds kProgressDelay{1000};

// Where a run writes and how it shows texts: names and messages are escaped
// for a terminal only when that stream is one.
struct Streams {
  BufferedOutput& out;
  // Messages for standard error, each a whole line.
  std::vector<std::string>& errors;
  bool out_is_terminal = false;
  bool err_is_terminal = false;
  // How long `check` works before it shows progress on a terminal.
  std::chrono::milliseconds progress_delay = kProgressDelay;
};

// The delay that BRINDLECOT_ZEV_PROGRESS_DELAY_MS sets, a whole number of
// milliseconds; unset or anything else is the default.
[[nodiscard]] std::chrono::milliseconds progress_delay_from(const char* value);

// Runs the parsed command; returns the exit status. Messages are collected in
// streams.errors, already in the "brindlecot-zev: ..." form.
[[nodiscard]] int run(const ZevCli& cli, Streams& streams);

// The whole process: parsing, the run, the messages. Returns the exit status.
int run_main(int argc, char** argv);

}  // namespace zev_inspector
