// SPDX-License-Identifier: MIT
// brindlecot-zev run as a child process, with limits set before exec.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archive_builder.hpp"

namespace brindlecot_zev_tests {

struct ZevRun {
  int status = -1;
  std::string out;
  std::string err;
};

struct SoftLimit {
  int resource;
  rlim_t value;
};

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The names in a folder, "." and ".." aside.
inline std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

// Starts the built brindlecot-zev with `args`, stdin from /dev/null, stdout
// and stderr to the given descriptors, and the given soft limits.
inline pid_t start_zev(const std::vector<std::string>& args, int out_fd, int err_fd,
                       const std::vector<SoftLimit>& limits = {}) {
  // Everything is built before fork: the child only makes system calls.
  std::vector<std::string> texts{BRINDLECOT_ZEV_PATH};
  texts.insert(texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(texts.size() + 1);
  for (std::string& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);
  std::string path_env = "PATH=/usr/bin:/bin";
  char* envp[] = {path_env.data(), nullptr};
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::dup2(null_fd, STDIN_FILENO) < 0 || ::dup2(out_fd, STDOUT_FILENO) < 0 ||
        ::dup2(err_fd, STDERR_FILENO) < 0) {
      ::_exit(126);
    }
    for (const SoftLimit& l : limits) {
      rlimit limit{};
      if (::getrlimit(l.resource, &limit) != 0) ::_exit(126);
      limit.rlim_cur = l.value;
      if (::setrlimit(l.resource, &limit) != 0) ::_exit(126);
    }
    ::alarm(120);
    ::execve(argv[0], argv.data(), envp);
    ::_exit(127);
  }
  ::close(null_fd);
  return pid;
}

// The exit status, or 128 and the signal that ended it.
inline int wait_zev(pid_t pid) {
  int wstatus = 0;
  if (pid <= 0 || ::waitpid(pid, &wstatus, 0) != pid) return -1;
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// Runs the built brindlecot-zev with `args`, stdout and stderr captured.
inline ZevRun run_zev(const std::vector<std::string>& args,
                      const std::vector<SoftLimit>& limits = {}) {
  const brindlecot_fixtures::TempDir capture;
  const auto out_path = capture.path() / "out";
  const auto err_path = capture.path() / "err";
  const int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  const pid_t pid = start_zev(args, out_fd, err_fd, limits);
  ::close(out_fd);
  ::close(err_fd);
  ZevRun run;
  run.status = wait_zev(pid);
  run.out = slurp(out_path);
  run.err = slurp(err_path);
  return run;
}

}  // namespace brindlecot_zev_tests
