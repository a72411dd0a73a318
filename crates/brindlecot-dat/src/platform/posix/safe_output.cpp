// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "brindlecot_dat/safe_output.hpp"
#include "platform/beyond_posix.hpp"
#include "platform/platform.hpp"
#include "platform/safe_output_parts.hpp"

namespace brindlecot_dat {
namespace platform {

unsigned long process_id() noexcept { return static_cast<unsigned long>(::getpid()); }

IoError folder_error() { return IoError::from_errno(EISDIR); }

bool is_open(utils::NativeHandle file) noexcept { return file >= 0; }

IoError closed_file_error() { return IoError::from_errno(EBADF); }

bool standard_output_at(const std::filesystem::path& path) {
  struct stat named {};
  struct stat out {};
  // A regular file is written as one, through its temporary file, even
  // when standard output goes to it.
  if (::lstat(path.c_str(), &named) != 0 || S_ISREG(named.st_mode)) return false;
  if (::stat(path.c_str(), &named) != 0 || ::fstat(STDOUT_FILENO, &out) != 0) return false;
  return named.st_dev == out.st_dev && named.st_ino == out.st_ino;
}

}  // namespace platform

namespace utils {
namespace {

using platform::Found;

tl::unexpected<OutputError> failure(int err) {
  return tl::make_unexpected(OutputError(IoError::from_errno(err)));
}

// The temporary files that exist, for the signal handler: a fixed table,
// since the handler may neither allocate nor lock. Each thread writing holds
// at most one file at a time: room for the most threads a pool runs, and
// more.
constexpr std::size_t kSlots = 1024;
// Room for the longest name temporary_name() makes, whatever the process id.
constexpr std::size_t kTempNameMax = platform::kTemporaryNameMax + 1;
// kCreating: the file is being made, and the handler waits until it is
// listed (or not made), so that no file appears after the handler ran.
enum SlotState : int { kFree = 0, kBusy = 1, kCreating = 2, kListed = 3 };
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

struct Slot {
  std::atomic<int> state{kFree};
  int dir_fd = -1;
  std::array<char, kTempNameMax> name{};
};
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables): read by a signal handler
std::array<Slot, kSlots> g_slots;
// Set by the handler before it removes anything: no file is made after.
std::atomic<bool> g_stopping{false};
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

extern "C" void remove_temporaries(int signal_number) {
  const int saved = errno;
  g_stopping.store(true);
  for (Slot& slot : g_slots) {
    // The thread making it has the signals blocked meanwhile, so it is
    // another thread than this one, and its open() returns.
    while (slot.state.load() == kCreating) {
    }
    if (slot.state.load() == kListed) (void)::unlinkat(slot.dir_fd, slot.name.data(), 0);
  }
  errno = saved;
  // SA_RESETHAND has put the default action back: once this returns, the
  // signal ends the process as it would have without us.
  (void)::raise(signal_number);
}

constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};

// Once, before the first temporary file, for each signal whose action is
// the default: one the program handles or ignores (nohup) stays so.
void install_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const int signal_number : kSignals) {
      struct sigaction old {};
      if (::sigaction(signal_number, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 ||
          old.sa_handler != SIG_DFL) {
        continue;
      }
      struct sigaction action {};
      action.sa_handler = remove_temporaries;
      ::sigemptyset(&action.sa_mask);
      for (const int other : kSignals) ::sigaddset(&action.sa_mask, other);
      action.sa_flags = static_cast<int>(SA_RESETHAND);
      (void)::sigaction(signal_number, &action, nullptr);
    }
  });
}

// The signals blocked on this thread while it lives, so that the handler
// never runs on a thread in the middle of making a file.
class SignalsBlocked {
 public:
  SignalsBlocked() noexcept {
    sigset_t blocked;
    ::sigemptyset(&blocked);
    for (const int signal_number : kSignals) ::sigaddset(&blocked, signal_number);
    (void)::pthread_sigmask(SIG_BLOCK, &blocked, &old_);
  }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;
  SignalsBlocked(SignalsBlocked&&) = delete;
  SignalsBlocked& operator=(SignalsBlocked&&) = delete;
  ~SignalsBlocked() { (void)::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_{};
};

// Makes the temporary file `name` in `dir_fd` and lists it for the handler,
// as one step for the handler: a file made before it ran is removed by it,
// and none is made once it ran (EINTR then). Sets `slot` to its entry, -1
// when every slot is taken (the file is then still removed on every failure
// but a signal).
int create_listed(int dir_fd, const std::string& name, int& slot) {
  if (name.size() >= kTempNameMax) return -ENAMETOOLONG;
  const SignalsBlocked blocked;
  slot = -1;
  for (std::size_t i = 0; i < kSlots && slot < 0; ++i) {
    int expected = kFree;
    if (g_slots[i].state.compare_exchange_strong(expected, kBusy, std::memory_order_acquire)) {
      slot = static_cast<int>(i);
    }
  }
  Slot* const entry = slot >= 0 ? &g_slots[static_cast<std::size_t>(slot)] : nullptr;
  if (entry != nullptr) {
    entry->dir_fd = dir_fd;
    std::memcpy(entry->name.data(), name.data(), name.size());
    entry->name[name.size()] = '\0';
    // Seen by the handler, or the handler's flag seen here: never neither.
    entry->state.store(kCreating);
  }
  if (g_stopping.load()) {
    if (entry != nullptr) entry->state.store(kFree);
    slot = -1;
    return -EINTR;
  }
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
  const int fd =
      ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  const int err = errno;
  if (entry != nullptr) entry->state.store(fd >= 0 ? kListed : kFree);
  if (fd < 0) {
    slot = -1;
    return -err;
  }
  return fd;
}

void unlist_temporary(int slot) {
  if (slot >= 0)
    g_slots[static_cast<std::size_t>(slot)].state.store(kFree, std::memory_order_release);
}

// Moves `temp` to `name` without replacing anything there: the system's own
// call where it has one, else (a system or file system without it) a hard
// link and an unlink, else, where there are no hard links either, a check
// followed by a rename (a file that appears between the two is lost).
int rename_no_replace(int dir_fd, const char* temp, const char* name) {
  if (const auto done = platform::rename_without_replacing(dir_fd, temp, name)) return *done;
  if (::linkat(dir_fd, temp, dir_fd, name, 0) == 0) {
    (void)::unlinkat(dir_fd, temp, 0);
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP) return errno;
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(dir_fd, temp, dir_fd, name) == 0 ? 0 : errno;
}

// A directory opened only to name files in it.
const int kDirectoryFlags = platform::kNamingOnlyOpenFlag | O_DIRECTORY | O_CLOEXEC;

// What stands at `name` in `dir_fd`, a link not followed.
NameFound::Kind kind_of(const struct stat& s) noexcept {
  using Kind = NameFound::Kind;
  return S_ISREG(s.st_mode)   ? Kind::kFile
         : S_ISDIR(s.st_mode) ? Kind::kFolder
         : S_ISLNK(s.st_mode) ? Kind::kLink
                              : Kind::kOther;
}

IoResult<Found> examine(int dir_fd, const std::filesystem::path& name) {
  const auto nameOrErr = examine_name(dir_fd, name);
  if (!nameOrErr) return tl::make_unexpected(nameOrErr.error());
  Found found{nameOrErr->kind, nameOrErr->identity};
  struct stat target {};
  if (found.kind == Found::Kind::kLink && ::fstatat(dir_fd, name.c_str(), &target, 0) == 0) {
    found.target = kind_of(target);
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      struct stat stream {};
      if (::fstat(fd, &stream) == 0 && stream.st_dev == target.st_dev &&
          stream.st_ino == target.st_ino) {
        found.standard_stream = true;
      }
    }
  }
  return found;
}

std::optional<OutputError> refusal(int dir_fd, const std::filesystem::path& name,
                                   const OutputRules& rules) {
  const auto examine_name = [&] { return examine(dir_fd, name); };
  return platform::refusal(name, examine_name, rules);
}

}  // namespace

IoResult<NameFound> examine_name(DirectoryHandle dir, const std::filesystem::path& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return NameFound{NameFound::Kind::kMissing, {}, 0};
    return tl::make_unexpected(IoError::from_errno(errno));
  }
  return NameFound{kind_of(st), {st.st_dev, st.st_ino}, static_cast<std::uint64_t>(st.st_size)};
}

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

SafeOutput::SafeOutput(SafeOutput&& other) noexcept
    : dir_{other.dir_.fd, std::exchange(other.dir_.owned, false)},
      name_(std::move(other.name_)),
      force_(other.force_),
      replace_links_(other.replace_links_),
      inputs_(other.inputs_),
      file_(std::exchange(other.file_, -1)),
      written_(other.written_),
      temp_name_(std::move(other.temp_name_)),
      slot_(std::exchange(other.slot_, -1)) {
  other.temp_name_.clear();
}

SafeOutput::~SafeOutput() {
  discard();
  if (dir_.owned) (void)::close(dir_.fd);
}

void SafeOutput::discard() noexcept {
  if (file_ >= 0) (void)::close(file_);
  file_ = -1;
  if (!temp_name_.empty()) (void)::unlinkat(dir_.fd, temp_name_.c_str(), 0);
  temp_name_.clear();
  unlist_temporary(slot_);
  slot_ = -1;
}

OutputResult<SafeOutput> SafeOutput::create(DirectoryHandle dir, const std::filesystem::path& name,
                                            const OutputRules& rules) {
  if (auto refused = refusal(dir, name, rules)) return tl::make_unexpected(std::move(*refused));
  install_handlers();
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path temp = platform::temporary_name();
    int slot = -1;
    const int fd = create_listed(dir, temp.native(), slot);
    if (fd >= 0) {
      SafeOutput output(name, rules, fd, std::move(temp), slot);
      output.dir_.fd = dir;
      return output;
    }
    const int err = -fd;
    if (err != EEXIST || attempt == 100) return failure(err);
  }
}

OutputResult<SafeOutput> SafeOutput::create(const std::filesystem::path& path,
                                            const OutputRules& rules) {
  const std::filesystem::path parent = path.parent_path();
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
  const int dir = ::open(parent.empty() ? "." : parent.c_str(), kDirectoryFlags);
  if (dir < 0) return failure(errno);
  auto outputOrErr = create(dir, path.filename(), rules);
  if (!outputOrErr) {
    (void)::close(dir);
    return outputOrErr;
  }
  // The descriptor stays the same number: the handler's entry holds.
  outputOrErr->dir_.owned = true;
  return outputOrErr;
}

OutputResult<void> SafeOutput::commit() {
  if (file_ < 0) return failure(EBADF);
  // A write the file system deferred can still fail here (NFS, a quota).
  const int closed = ::close(file_);
  file_ = -1;
  if (closed != 0) {
    const int err = errno;
    discard();
    return failure(err);
  }
  int err = 0;
  if (force_) {
    // Looked at again: the target may have changed while the bytes went out.
    if (auto refused = refusal(dir_.fd, name_, {true, inputs_, replace_links_})) {
      discard();
      return tl::make_unexpected(std::move(*refused));
    }
    err = ::renameat(dir_.fd, temp_name_.c_str(), dir_.fd, name_.c_str()) == 0 ? 0 : errno;
  } else {
    err = rename_no_replace(dir_.fd, temp_name_.c_str(), name_.c_str());
  }
  if (err != 0) {
    discard();
    if (err == EEXIST) return tl::make_unexpected(OutputError(OutputRefusal::kExists));
    return failure(err);
  }
  temp_name_.clear();
  unlist_temporary(slot_);
  slot_ = -1;
  return {};
}

}  // namespace utils
}  // namespace brindlecot_dat
