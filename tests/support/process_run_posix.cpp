// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "archive_builder.hpp"
#include "posix_child.hpp"
#include "process_run.hpp"

namespace brindlecot_fixtures {

namespace {

// A child that hangs (a FIFO opened blocking, say) is ended by SIGALRM and
// fails its test instead of stalling the run.
constexpr unsigned kHangGuardSeconds = 120;

// Builds the null-terminated array that exec calls take: two texts give three entries, the last
// null. The entries point into `texts`, which must outlive the result and not be changed
// meanwhile.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// posix_spawn's file actions and attributes, released however the start ends.
struct SpawnSetUp {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  SpawnSetUp() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  // A copy would have both objects destroy the same actions and attributes.
  SpawnSetUp(const SpawnSetUp&) = delete;
  SpawnSetUp& operator=(const SpawnSetUp&) = delete;
  SpawnSetUp(SpawnSetUp&&) = delete;
  SpawnSetUp& operator=(SpawnSetUp&&) = delete;
  ~SpawnSetUp() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
};

}  // namespace

ExecVectors::ExecVectors(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env)
    : argv_s_{program}, env_s_{"PATH=/usr/bin:/bin"} {
  // The program is already the first element, so the caller's arguments start at argv[1].
  argv_s_.insert(argv_s_.end(), args.begin(), args.end());
  // Each pair becomes one "name=value" text, so A with value b is passed as "A=b".
  for (const auto& [name, value] : env) {
    env_s_.push_back(name + '=');
    env_s_.back() += value;
  }
  // Pointers are taken only once both vectors are complete: a later push_back could move the
  // strings and leave the pointers dangling.
  argv_ = pointers(argv_s_);
  envp_ = pointers(env_s_);
}

pid_t start_child(const ChildStart& start) {
  // Everything is built before fork: the child only makes system calls.
  const ExecVectors exec(start.program, start.args, start.env);
  // Close-on-exec keeps this descriptor out of programs started elsewhere in the process; the
  // child here gets its stdin through dup2 instead.
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int in_fd = start.stdin_fd >= 0 ? start.stdin_fd : null_fd;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // dup2's copies do not carry close-on-exec, so the streams survive execve while the originals
    // go. A stdout_fd or stderr_fd left at -1 makes dup2 fail and the child end with 126, which is
    // why run_child fills them in first.
    if (::dup2(in_fd, STDIN_FILENO) < 0 || ::dup2(start.stdout_fd, STDOUT_FILENO) < 0 ||
        ::dup2(start.stderr_fd, STDERR_FILENO) < 0) {
      ::_exit(126);
    }
    ::close_range(3, ~0U, 0);
    (void)::signal(SIGPIPE, SIG_DFL);
    // Limits are set before the identity changes, as raising a hard limit takes a privilege that
    // setuid may give up.
    for (const ChildLimit& l : start.limits) {
      const rlimit limit{l.soft, l.hard};
      if (::setrlimit(l.resource, &limit) != 0) ::_exit(126);
    }
    // The group goes first: once setuid has dropped root, setgid to another group would be
    // refused. One number serves as both user and group.
    if (start.user && (::setgid(*start.user) != 0 || ::setuid(*start.user) != 0)) ::_exit(126);
    ::alarm(kHangGuardSeconds);
    ::execve(exec.path(), exec.argv(), exec.envp());
    ::_exit(127);
  }
  // Only the parent gets here, since each path through the child's branch ends in execve or _exit.
  if (null_fd >= 0) ::close(null_fd);
  return pid;
}

int wait_child(pid_t pid) {
  int wstatus = 0;
  pid_t waited = -1;
  // A signal handled by this process can interrupt waitpid before the child has ended, so the wait
  // is repeated on EINTR.
  do {
    waited = pid > 0 ? ::waitpid(pid, &wstatus, 0) : -1;
  } while (waited < 0 && errno == EINTR);
  if (waited != pid) return -1;
  // A child that exits with 3 gives 3; one ended by SIGALRM, number 14 on Linux, gives 128 + 14 =
  // 142.
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

ProcessRun run_child(const ChildStart& start) {
  const TempDir capture;
  const auto out_path = capture.path() / "out";
  const auto err_path = capture.path() / "err";
  const auto open_capture = [](const std::filesystem::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  };
  // The descriptors are filled in on a copy, so `start` still shows by its -1 which streams were
  // opened here and have to be closed and read back.
  ChildStart captured = start;
  if (start.stdout_fd < 0) captured.stdout_fd = open_capture(out_path);
  if (start.stderr_fd < 0) captured.stderr_fd = open_capture(err_path);
  ProcessRun run;
  run.status = wait_child(start_child(captured));
  if (start.stdout_fd < 0) {
    ::close(captured.stdout_fd);
    run.out = read_file(out_path);
  }
  if (start.stderr_fd < 0) {
    ::close(captured.stderr_fd);
    run.err = read_file(err_path);
  }
  return run;
}

ProcessRun run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const RunOptions& options) {
  const TempDir capture;
  const std::string in_path = options.stdin_bytes
                                  ? capture.write("in", to_bytes(*options.stdin_bytes)).string()
                                  : std::string("/dev/null");
  const std::string out_path = (capture.path() / "out").string();
  const std::string err_path = (capture.path() / "err").string();
  // The program is made absolute here because the child may change directory before it is
  // executed, and a relative path would then be looked up from there.
  const ExecVectors exec(std::filesystem::absolute(program).string(), args, options.env);

  SpawnSetUp set_up;
  // File actions run in the child in the order they are added.
  posix_spawn_file_actions_addopen(&set_up.actions, STDIN_FILENO, in_path.c_str(), O_RDONLY, 0);
  // A pipe with no reader: its write end, for as many streams as ask.
  int gone[2] = {-1, -1};
  if (options.stdout_reader_gone || options.stderr_reader_gone) {
    // Both ends are close-on-exec; the child keeps only the copies that adddup2 puts on its
    // streams.
    if (::pipe2(gone, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    ::close(gone[0]);
  }
  const auto output = [&](int fd, const std::string& path, bool reader_gone) {
    if (reader_gone) {
      posix_spawn_file_actions_adddup2(&set_up.actions, gone[1], fd);
    } else {
      posix_spawn_file_actions_addopen(&set_up.actions, fd, path.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
  };
  output(STDOUT_FILENO, out_path, options.stdout_reader_gone);
  output(STDERR_FILENO, err_path, options.stderr_reader_gone);
  if (!options.working_directory.empty()) {
    // Added after the opens, so the stream paths are resolved before the directory changes.
    posix_spawn_file_actions_addchdir_np(&set_up.actions, options.working_directory.c_str());
  }
  // SIGPIPE at its default and nothing blocked, whatever this process does.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // An ignored signal stays ignored across exec, so without this a parent that ignores SIGPIPE
  // would change how the child meets a closed pipe.
  posix_spawnattr_setsigdefault(&set_up.attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&set_up.attributes, &none);
  // The signal set and the mask take effect only when their flags are set.
  posix_spawnattr_setflags(&set_up.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, exec.path(), &set_up.actions, &set_up.attributes, exec.argv(),
                               exec.envp());
  if (gone[1] >= 0) ::close(gone[1]);
  // posix_spawn returns its error number, so the message is made from `rc` and not from errno.
  if (rc != 0) {
    throw std::runtime_error("cannot start " + std::string(exec.path()) + ": " + std::strerror(rc));
  }
  ProcessRun run;
  run.status = wait_child(pid);
  // A stream whose reader was gone went to the pipe and has no file to read.
  if (!options.stdout_reader_gone) run.out = read_file(out_path);
  if (!options.stderr_reader_gone) run.err = read_file(err_path);
  return run;
}

}  // namespace brindlecot_fixtures
