// SPDX-License-Identifier: MIT
// One run of a tool as a process: set-up before anything is written, the
// out-of-memory net around the run, and what lost output means at the end.
// Both tools start and end through these, so their processes behave alike.
#pragma once

#include <functional>
#include <string_view>

#include "buffered_output.hpp"
#include "terminal_text.hpp"

namespace brindlecot_tools {

// How the standard streams show texts from archives, decided once at start.
struct StreamForms {
  TextForm out = TextForm::kAsStored;
  TextForm err = TextForm::kAsStored;
};

// Before anything is written: a closed pipe and a file grown past its limit
// show up as failed writes, instead of a signal killing the process unheard;
// as many files as the system allows may be open, since every archive of a
// directory stays open (prepare_system). Returns the streams' forms: a
// terminal is shown texts escaped, pipes and files get them as they stand.
StreamForms prepare_process();

// The form of a descriptor: escaped on a terminal, as stored elsewhere.
[[nodiscard]] TextForm text_form_of(int fd);

// Runs `run` and returns its status; running out of memory anywhere in it
// ends the run with `out_of_memory_report` on stderr and status 1, never an
// abort. The report is made by the caller before, so that giving it
// allocates nothing.
int run_guarded(std::string_view out_of_memory_report, const std::function<int()>& run);

// Flushes `out` and says what its lost output means: 0 when everything was
// written, or when whoever closed the pipe has all they wanted: say
// nothing more. Any other lost output is its system code (os_reason), which
// must not look like success.
[[nodiscard]] int lost_output(BufferedOutput& out);

}  // namespace brindlecot_tools
