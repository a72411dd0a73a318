// SPDX-License-Identifier: MIT
// One run of a program, as the tests start the built tools: no shell, the
// arguments' exact bytes, only the given environment, and stdout, stderr
// and the exit status kept. One implementation per platform
// (process_run_posix.cpp, process_run_windows.cpp).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brindlecot_fixtures {

struct ProcessRun {
  // The exit status; 128 and the signal's number for a run a signal ended.
  int status = -1;
  std::string out;
  std::string err;
};

struct RunOptions {
  // The child's whole environment, besides what the platform needs to start
  // a program at all: PATH on POSIX, SYSTEMROOT and its like on Windows.
  std::map<std::string, std::string> env{};
  // Given bytes on stdin; without them stdin is at its end from the start.
  std::optional<std::string> stdin_bytes{};
  // Empty: this process's working directory.
  std::filesystem::path working_directory{};
  // stdout or stderr a pipe whose reader has gone before the child starts,
  // as when the program after `|` has quit; nothing of it is kept.
  bool stdout_reader_gone = false;
  bool stderr_reader_gone = false;
};

// Runs `program` (made absolute from this process's working directory) with
// `args` after its own path as argv[0], and waits for it. stdout and stderr
// go to files, read back whole once it has ended, so that no output is too
// big to keep and a child sees the same regular files on every platform.
// Throws std::runtime_error when the program cannot be started, or when an
// argument cannot be passed on this platform (bytes that are not UTF-8, on
// Windows).
ProcessRun run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const RunOptions& options = {});

}  // namespace brindlecot_fixtures
