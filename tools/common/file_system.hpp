// SPDX-License-Identifier: MIT
// What the tools ask of the file system: names as bytes, which file a name
// stands for, open folders that later names are made relative to, and files
// read whole. Each system defines these in a file of its own under
// platform/, which CMake picks.
//
// On Windows a name is UTF-16: the tools show, sort and compare its UTF-8
// form (an unpaired surrogate as U+FFFD), and open the file by its real name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brindlecot_dat/expected.hpp"
#include "brindlecot_dat/native_handle.hpp"
#include "brindlecot_dat/safe_output.hpp"

namespace brindlecot_tools {

// The path whose bytes, as brindlecot_dat::utils::path_bytes gives them, are
// `bytes`: on POSIX those bytes, on Windows the UTF-16 form of UTF-8 (each
// invalid sequence as U+FFFD).
[[nodiscard]] std::filesystem::path path_of_bytes(std::string_view bytes);

// Which file a name stands for, and the file at a path (links followed), as
// the library's safe output compares them.
using brindlecot_dat::utils::FileIdentity;
using brindlecot_dat::utils::identity_of;
// The file standard input reads, when it is one (not a pipe or a terminal).
[[nodiscard]] std::optional<FileIdentity> identity_of_stdin();

// What a name stands for, a link not followed, as the library tells it
// (Folder::examine never gives kMissing: a missing name is its error).
using Found = brindlecot_dat::utils::NameFound;

// Failures of the calls below that name a system error carry its code, as
// last_os_error() gives it; os_reason() words it.
template <class T>
using OsResult = brindlecot_dat::Expected<T, int>;

// The words of the refusals that are no system error.
// A symbolic link (any reparse point on Windows) met where a folder goes.
inline constexpr std::string_view kLinkReason = "is a symbolic link; not followed";
// A name that Windows keeps for a device (CON, NUL, COM1, ...) or cannot
// hold as a folder's name.
inline constexpr std::string_view kDeviceNameReason =
    "is a name Windows keeps for a device; refusing to make it";

// The names in a folder (not "." and ".."), in no order: each as path_bytes
// gives it, and the path to it.
[[nodiscard]] OsResult<std::vector<std::pair<std::string, std::filesystem::path>>> folder_entries(
    const std::filesystem::path& folder);

// A file of the system's temporary folder that no name reaches and that
// goes when it is closed, open for reading and writing at positions: for
// what must be made whole before it goes where nothing can seek (a pipe).
// Closed with the library's File that takes the handle.
[[nodiscard]] OsResult<brindlecot_dat::utils::NativeHandle> anonymous_file();

// An open folder, which names are made relative to: what lies inside it
// stays inside it however its path changes. Closed when the object goes.
class Folder {
 public:
  Folder() noexcept;
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  // The folder at `path` (the current one when empty), links followed, as
  // any path the user gives is. A failure is its reason.
  [[nodiscard]] static brindlecot_dat::Expected<Folder, std::string> open(
      const std::filesystem::path& path);
  // Another object for the same folder.
  [[nodiscard]] brindlecot_dat::Expected<Folder, std::string> duplicate() const;
  // The folder `component` (one name) in this one, made when missing. A
  // link is never followed (kLinkReason), and a name Windows keeps for a
  // device is never made there (kDeviceNameReason).
  [[nodiscard]] brindlecot_dat::Expected<Folder, std::string> child(
      const std::string& component) const;
  // The folder as the library's calls relative to a directory take it.
  [[nodiscard]] brindlecot_dat::utils::DirectoryHandle directory() const noexcept;

  // For a reader that stays inside the folder whatever is swapped in it
  // meanwhile: names are opened relative to this folder, never by a path
  // found again, and a link is never followed.
  // The names in the folder (not "." and ".."), in no order: each as
  // path_bytes gives it, and as the system names it.
  [[nodiscard]] OsResult<std::vector<std::pair<std::string, std::filesystem::path>>> names() const;
  // What `name` in this folder stands for, a link not followed.
  [[nodiscard]] OsResult<Found> examine(const std::filesystem::path& name) const;
  // The folder `name` in this one, never made, never through a link.
  [[nodiscard]] OsResult<Folder> open_folder(const std::filesystem::path& name) const;
  // Which folder this is.
  [[nodiscard]] OsResult<FileIdentity> identity() const;

  // Takes an open handle (a descriptor on POSIX) of the folder, and, where
  // the system opens names by full path (Windows), its full path.
  Folder(brindlecot_dat::utils::NativeHandle handle, std::filesystem::path path) noexcept
      : handle_(handle), path_(std::move(path)) {}

 private:
  // Closed: -1 on POSIX, null on Windows (Folder() sets it).
  brindlecot_dat::utils::NativeHandle handle_;
  // Empty where names are opened relative to the handle.
  std::filesystem::path path_;
};

// A file read as pack reads a folder's files: a link is never followed, and
// opening never waits (a FIFO put in a file's place).
class InputFile {
 public:
  [[nodiscard]] static OsResult<InputFile> open(const std::filesystem::path& path);
  // The file `name` in `folder`, a link never followed.
  [[nodiscard]] static OsResult<InputFile> open_in(const Folder& folder,
                                                   const std::filesystem::path& name);
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&&) = delete;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // The size of a regular file; a failure (also for any other file) is a code.
  [[nodiscard]] OsResult<std::uint64_t> regular_size() const;
  // Which file this is.
  [[nodiscard]] OsResult<FileIdentity> identity() const;
  // Reads at most `buffer.size()` bytes; 0 at the end.
  [[nodiscard]] OsResult<std::size_t> read(std::span<char> buffer) const;

 private:
  explicit InputFile(brindlecot_dat::utils::NativeHandle handle) noexcept : handle_(handle) {}
  brindlecot_dat::utils::NativeHandle handle_;
};

}  // namespace brindlecot_tools
