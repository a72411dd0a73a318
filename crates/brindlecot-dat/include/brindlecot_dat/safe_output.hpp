// SPDX-License-Identifier: MIT
// A file written whole or not at all, never over what must stay: the
// archive writer's files (ZevWriter::create) and every file the tools write
// go through this.
//
// The bytes go to a temporary file beside the target (created new, never
// through a link; on POSIX mode 0666 less the umask), which is renamed into
// place only once every byte is written and the file closed. So the target
// is never seen half written, and whatever fails, or a SIGINT, SIGTERM or
// SIGHUP (Ctrl-C, Ctrl-Break or a closed console on Windows), leaves no
// temporary file behind. For the signals a handler is set up when the first
// file is started, and only for a signal whose action is still the
// default: a program's own handler, or a signal it ignores, is left alone.
//
// Refused, whatever is written: a target that is a folder (the system's
// error for one), another file that is not a regular file (a device, a
// FIFO, a socket: a rename would take its name away), and a target that is
// one of the files being read (same FileIdentity; a hard link to it too).
// Refused without `force`: a target that exists, also when it appears while
// the bytes are written (the final rename never replaces a file then). A
// symbolic link (any reparse point on Windows) is never written through:
// without `force` it is refused; with `force` the rename replaces the link
// itself, and the file it pointed at stays as it was (unless the rules keep
// links: then refused). A link to a device, a FIFO, a socket or a standard
// stream of the process (/dev/stdout, /dev/tty) is never replaced.
//
// The calls to the system are under src/platform/; the rules above
// are written once, in src/safe_output.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "brindlecot_dat/error.hpp"
#include "brindlecot_dat/expected.hpp"
#include "brindlecot_dat/export.hpp"
#include "brindlecot_dat/native_handle.hpp"

namespace brindlecot_dat::utils {

// Which file a name stands for, as the file system tells them apart (device
// and inode; volume serial number and file index on Windows).
struct BRINDLECOT_DAT_EXPORT FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// What a name in a directory stands for, a link not followed: the one
// answer the safe output and the tools' walks of folders go by.
struct BRINDLECOT_DAT_EXPORT NameFound {
  // kOther: a device, a FIFO, a socket (on Windows a device answers to a
  // name in any directory).
  enum class Kind { kMissing, kFile, kFolder, kLink, kOther } kind = Kind::kOther;
  FileIdentity identity;
  std::uint64_t size = 0;
};
[[nodiscard]] BRINDLECOT_DAT_EXPORT IoResult<NameFound> examine_name(
    DirectoryHandle dir, const std::filesystem::path& name);

// The file at `path`, links followed; none when it cannot be examined.
[[nodiscard]] BRINDLECOT_DAT_EXPORT std::optional<FileIdentity> identity_of(
    const std::filesystem::path& path);

struct BRINDLECOT_DAT_EXPORT OutputRules {
  // Replace an existing file (or symbolic link).
  bool force = false;
  // The files being read: never replaced, even with `force`. Looked at
  // again before the rename, so they must outlive the output.
  std::span<const FileIdentity> inputs = {};
  // False: a symbolic link is refused even with `force`, for a tree that a
  // link planted in it must not bend.
  bool replace_links = true;
};

template <class T>
using OutputResult = Expected<T, OutputError>;

class BRINDLECOT_DAT_EXPORT SafeOutput {
 public:
  // Starts a file `name` (one component) in the open directory `dir`, which
  // must stay open until commit() or destruction. Checks the target first,
  // so that a refusal costs no write.
  [[nodiscard]] static OutputResult<SafeOutput> create(DirectoryHandle dir,
                                                       const std::filesystem::path& name,
                                                       const OutputRules& rules);
  // The same for a path: its directory is opened (following symbolic links,
  // as any path a user gives is) and kept open by the object.
  [[nodiscard]] static OutputResult<SafeOutput> create(const std::filesystem::path& path,
                                                       const OutputRules& rules);

  SafeOutput(SafeOutput&& other) noexcept;
  SafeOutput& operator=(SafeOutput&&) = delete;
  SafeOutput(const SafeOutput&) = delete;
  SafeOutput& operator=(const SafeOutput&) = delete;
  // Removes the temporary file unless commit() succeeded.
  ~SafeOutput();

  // Appends `bytes`. A failure removes the temporary file.
  [[nodiscard]] OutputResult<void> write(std::string_view bytes);
  // The temporary file, open for writing at positions, for a writer that
  // writes at positions of its own (the archive writer puts the header
  // last, at offset 0). Open until commit().
  NativeHandle handle() const noexcept { return file_; }
  // Closes the temporary file and renames it into place. On failure the
  // temporary file is gone and the target as it was.
  [[nodiscard]] OutputResult<void> commit();

 private:
  // The directory is set by create(), as each system keeps it.
  SafeOutput(std::filesystem::path name, const OutputRules& rules, NativeHandle file,
             std::filesystem::path temp_name, int slot) noexcept;
  void discard() noexcept;

  HeldDirectory dir_;
  std::filesystem::path name_;
  bool force_;
  bool replace_links_;
  std::span<const FileIdentity> inputs_;
  // Closed: -1, or INVALID_HANDLE_VALUE on Windows.
  NativeHandle file_;
  // Where write() goes next.
  std::uint64_t written_ = 0;
  // Empty once renamed or removed.
  std::filesystem::path temp_name_;
  // Where the signal handler finds the temporary file; -1 when not listed.
  int slot_;
};

// Whether a writer given `path` writes to the process's standard output,
// as it stands, rather than to a file: "-", or a name that is not itself a
// regular file (a link such as /dev/stdout, the terminal's device) for the
// file standard output is. SafeOutput never replaces such a link.
[[nodiscard]] BRINDLECOT_DAT_EXPORT bool names_standard_output(const std::filesystem::path& path);

// The whole of `bytes` as the file `name` in `dir`, or as `path`.
[[nodiscard]] BRINDLECOT_DAT_EXPORT OutputResult<void> write_file_whole(
    DirectoryHandle dir, const std::filesystem::path& name, std::string_view bytes,
    const OutputRules& rules);
[[nodiscard]] BRINDLECOT_DAT_EXPORT OutputResult<void> write_file_whole(
    const std::filesystem::path& path, std::string_view bytes, const OutputRules& rules);

}  // namespace brindlecot_dat::utils
