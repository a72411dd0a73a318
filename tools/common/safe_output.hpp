// SPDX-License-Identifier: MIT
// A file written whole or not at all: every file brindlecot-zev writes
// (cat -o, each file of extract, pack's archive) goes through this.
//
// The bytes go to a temporary file beside the target (created new, never
// through a link; on POSIX mode 0666 less the umask), which is renamed into
// place only once every byte is written and the file closed. So the target
// is never seen half written, and whatever fails, or a SIGINT, SIGTERM or
// SIGHUP (Ctrl-C, Ctrl-Break or a closed console on Windows), leaves no
// temporary file behind.
//
// Refused, whatever is written: a target that is a directory or another
// file that is not a regular file (a device, a FIFO, a socket: a rename
// would take its name away), and a target that is one of the files the
// command reads (same FileIdentity; a hard link to it too). Refused without
// `force`: a target that exists, also when it appears while the bytes are
// written (the final rename never replaces a file then). A symbolic link
// (any reparse point on Windows) is never written through: without `force`
// it is refused; with `force` the rename replaces the link itself, and the
// file it pointed at stays as it was (unless the rules keep links: then
// refused).
//
// Failures are a reason in the tools' form ("{message} (os error {code})"
// for a system error); the caller shows it with the final file's name.
//
// The parts that call the system live under platform/; the rules above are
// written once, here and in safe_output.cpp.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "brindlecot_dat/expected.hpp"
#include "brindlecot_dat/native_handle.hpp"
#include "file_system.hpp"

namespace brindlecot_tools {

struct OutputRules {
  // Replace an existing file (or symbolic link).
  bool force = false;
  // The files the command reads: never replaced, even with `force`.
  std::span<const FileIdentity> inputs;
  // False: a symbolic link is refused even with `force`, for a tree that a
  // link planted in it must not bend (extract).
  bool replace_links = true;
};

// The reasons of the refusals, one place for their words.
inline constexpr std::string_view kExistsReason = "already exists; use -f to overwrite";
inline constexpr std::string_view kSymlinkReason =
    "is a symbolic link; not written through; use -f to replace the link itself";
inline constexpr std::string_view kSpecialReason = "is not a regular file; refusing to replace it";
inline constexpr std::string_view kInputReason =
    "is a file this command reads; refusing to replace it";

using OutputResult = brindlecot_dat::Expected<void, std::string>;

class SafeOutput {
 public:
  // Starts a file `name` (one component) in the open folder `dir`, which
  // must stay open until commit() or destruction. Checks the target first,
  // so that a refusal costs no write.
  [[nodiscard]] static brindlecot_dat::Expected<SafeOutput, std::string> create(
      const Folder& dir, std::string name, const OutputRules& rules);
  // The same for a path: its folder is opened (following symbolic links, as
  // any path the user gives is) and kept open by the object.
  [[nodiscard]] static brindlecot_dat::Expected<SafeOutput, std::string> create(
      const std::filesystem::path& path, const OutputRules& rules);

  SafeOutput(SafeOutput&& other) noexcept;
  SafeOutput& operator=(SafeOutput&&) = delete;
  SafeOutput(const SafeOutput&) = delete;
  SafeOutput& operator=(const SafeOutput&) = delete;
  // Removes the temporary file unless commit() succeeded.
  ~SafeOutput();

  [[nodiscard]] OutputResult write(std::string_view bytes);
  // The temporary file (a descriptor, a HANDLE on Windows), for a writer
  // that writes at positions of its own (pack's archive writer puts the
  // header last, at offset 0). Open until commit().
  brindlecot_dat::utils::NativeHandle handle() const noexcept { return file_; }
  // Closes the temporary file and renames it into place. On failure the
  // temporary file is gone and the target as it was.
  [[nodiscard]] OutputResult commit();

 private:
  SafeOutput(const Folder* dir, std::string name, const OutputRules& rules,
             brindlecot_dat::utils::NativeHandle file, std::string temp_name, int slot) noexcept;
  const Folder& dir() const noexcept { return dir_ != nullptr ? *dir_ : own_dir_; }
  void discard() noexcept;

  // The caller's folder, or none when the object keeps its own.
  const Folder* dir_;
  Folder own_dir_;
  std::string name_;
  bool force_;
  bool replace_links_;
  std::span<const FileIdentity> inputs_;
  // -1 (INVALID_HANDLE_VALUE on Windows) once closed.
  brindlecot_dat::utils::NativeHandle file_;
  std::string temp_name_;
  // Where the signal handler finds the temporary file; -1 when not listed.
  int slot_;
};

// The whole of `bytes` as the file `name` in `dir`, or as `path`.
[[nodiscard]] OutputResult write_file_whole(const Folder& dir, std::string name,
                                            std::string_view bytes, const OutputRules& rules);
[[nodiscard]] OutputResult write_file_whole(const std::filesystem::path& path,
                                            std::string_view bytes, const OutputRules& rules);

}  // namespace brindlecot_tools
