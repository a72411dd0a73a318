// SPDX-License-Identifier: MIT
// One run of brindlecot-zev: mount PATH as the catalog tool does, then list,
// extract, explain or check.
#pragma once

#include <string>
#include <vector>

#include "buffered_output.hpp"
#include "cli.hpp"

namespace zev_inspector {

using brindlecot_tools::BufferedOutput;

// Where a run writes and how it shows texts: names and messages are escaped
// for a terminal only when that stream is one.
struct Streams {
  BufferedOutput& out;
  // Messages for standard error, each a whole line.
  std::vector<std::string>& errors;
  bool out_is_terminal = false;
  bool err_is_terminal = false;
};

// Runs the parsed command; returns the exit status. Messages are collected in
// streams.errors, already in the "brindlecot-zev: ..." form.
[[nodiscard]] int run(const ZevCli& cli, Streams& streams);

// The whole process: parsing, the run, the messages. Returns the exit status.
int run_main(int argc, char** argv);

}  // namespace zev_inspector
