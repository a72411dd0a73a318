// SPDX-License-Identifier: MIT
// The POSIX side of starting a child, shared by the portable runner and the
// tests that need what only POSIX has (resource limits, signals, descriptors
// of their own choosing for the child's streams). Not built on Windows.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "process_run.hpp"

namespace brindlecot_fixtures {

// The argument and environment vectors of one run: `program` as argv[0],
// then `args`; `env` plus PATH. Built whole before a fork, so that the child
// only makes system calls.
class ExecVectors {
 public:
  ExecVectors(const std::string& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env);
  ExecVectors(const ExecVectors&) = delete;
  ExecVectors& operator=(const ExecVectors&) = delete;
  ExecVectors(ExecVectors&&) = delete;
  ExecVectors& operator=(ExecVectors&&) = delete;
  ~ExecVectors() = default;

  const char* path() const noexcept { return argv_[0]; }
  char* const* argv() const noexcept { return argv_.data(); }
  char* const* envp() const noexcept { return envp_.data(); }

 private:
  std::vector<std::string> argv_s_;
  std::vector<std::string> env_s_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

struct ChildLimit {
  int resource;
  rlim_t soft;
  rlim_t hard;
};

// A child forked with its streams on the given descriptors (stdin -1: from
// /dev/null), no other descriptor, SIGPIPE at its default, the given limits,
// optionally another user's identity, and an alarm that ends it if it hangs.
struct ChildStart {
  std::string program;
  std::vector<std::string> args{};
  std::map<std::string, std::string> env{};
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  std::vector<ChildLimit> limits{};
  std::optional<uid_t> user{};
};

// The child's id, or -1 when it could not be forked. A child whose set-up
// fails ends with status 126, one that cannot exec with 127.
pid_t start_child(const ChildStart& start);

// The exit status, 128 and the signal's number for a run a signal ended,
// or -1 when `pid` is no child to wait for.
int wait_child(pid_t pid);

// start_child, waited for, with its stdout and stderr kept: each stream
// whose descriptor is -1 goes to a file read back once the child has ended;
// one given its descriptor is left empty in the result.
ProcessRun run_child(const ChildStart& start);

}  // namespace brindlecot_fixtures
