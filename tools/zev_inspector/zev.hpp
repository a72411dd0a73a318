// SPDX-License-Identifier: MIT
// One run of brindlecot-zev: mount PATH as the catalog tool does, then list,
// extract, explain or check.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "buffered_output.hpp"
#include "cli.hpp"
#include "progress.hpp"

namespace zev_inspector {

using brindlecot_tools::BufferedOutput;
using brindlecot_tools::kProgressDelay;
using brindlecot_tools::progress_delay_from;

// Where a run writes. Standard output shows texts in its own form (escaped
// on a terminal); messages are escaped for a terminal when stderr is one.
struct Streams {
  BufferedOutput& out;
  // Messages for standard error, each a whole line.
  std::vector<std::string>& errors;
  bool err_is_terminal = false;
  // How long a command works before it shows progress on a terminal.
  std::chrono::milliseconds progress_delay = kProgressDelay;
  // Each message written to standard error as it is made, rather than
  // collected in `errors`: a run that is interrupted has shown everything
  // up to then.
  bool write_now = false;
  // The progress line on standard error while a command shows one: a
  // message takes it away first.
  brindlecot_tools::WorkProgress* progress = nullptr;
};

// Runs the parsed command; returns the exit status. Messages are collected in
// streams.errors, already in the "brindlecot-zev: ..." form.
[[nodiscard]] int run(const ZevCli& cli, Streams& streams);

// The whole process: parsing, the run, the messages. Returns the exit status.
int run_main(int argc, char** argv);

}  // namespace zev_inspector
