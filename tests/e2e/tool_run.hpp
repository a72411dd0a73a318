// SPDX-License-Identifier: MIT
// One run of an executable for the end-to-end tests: how it is started and
// what is kept of it.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive_builder.hpp"

namespace brindlecot_e2e {

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// The whole file, as bytes.
inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The argument and environment vectors of one run of a tool (brindlecot-tools
// unless `program` says otherwise): its path and `args`, and only `env` plus
// PATH. Built whole before a fork, so that the child only makes system calls.
class ExecVectors {
 public:
  ExecVectors(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
              const char* program = BRINDLECOT_TOOL_PATH)
      : argv_s_{program}, env_s_{"PATH=/usr/bin:/bin"} {
    argv_s_.insert(argv_s_.end(), args.begin(), args.end());
    for (const auto& [name, value] : env) {
      env_s_.push_back(name + '=');
      env_s_.back() += value;
    }
    argv_ = pointers(argv_s_);
    envp_ = pointers(env_s_);
  }
  ExecVectors(const ExecVectors&) = delete;
  ExecVectors& operator=(const ExecVectors&) = delete;
  ExecVectors(ExecVectors&&) = delete;
  ExecVectors& operator=(ExecVectors&&) = delete;
  ~ExecVectors() = default;

  const char* path() const noexcept { return argv_[0]; }
  char* const* argv() const noexcept { return argv_.data(); }
  char* const* envp() const noexcept { return envp_.data(); }

 private:
  static std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
  }

  std::vector<std::string> argv_s_;
  std::vector<std::string> env_s_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

// Runs `program` (brindlecot-tools unless said otherwise) with only the given
// environment (plus PATH). stdout goes to `stdout_fd` or `stdout_path` when
// given, else to a capture file.
inline ToolRun run_tool(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env = {},
                        const std::optional<std::string>& stdout_path = std::nullopt,
                        int stdout_fd = -1, const char* program = BRINDLECOT_TOOL_PATH) {
  const brindlecot_fixtures::TempDir capture;
  const std::string out_path = stdout_path.value_or((capture.path() / "out").string());
  const std::string err_path = (capture.path() / "err").string();

  const ExecVectors exec(args, env, program);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, exec.path(), &actions, nullptr, exec.argv(), exec.envp());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0) << "cannot start " << exec.path();
  ToolRun run;
  int wstatus = 0;
  if (rc == 0 && waitpid(pid, &wstatus, 0) == pid) {
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  }
  if (stdout_fd < 0 && !stdout_path) run.out = slurp(out_path);
  run.err = slurp(err_path);
  return run;
}

}  // namespace brindlecot_e2e
