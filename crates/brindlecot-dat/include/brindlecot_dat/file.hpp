// SPDX-License-Identifier: MIT
// Positional reads of files: the only way archive code touches one.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "brindlecot_dat/error.hpp"
#include "brindlecot_dat/export.hpp"
#include "brindlecot_dat/native_handle.hpp"

namespace brindlecot_dat::utils {

// The two positional file operations, the only way archive code touches a
// file. Positional reads never use or move a shared file position.
class BRINDLECOT_DAT_EXPORT FileExtPolyfill {
 public:
  FileExtPolyfill() = default;
  FileExtPolyfill(const FileExtPolyfill&) = delete;
  FileExtPolyfill& operator=(const FileExtPolyfill&) = delete;
  FileExtPolyfill(FileExtPolyfill&&) = delete;
  FileExtPolyfill& operator=(FileExtPolyfill&&) = delete;
  virtual ~FileExtPolyfill() = default;

  // The length from the file's status.
  virtual IoResult<std::uint64_t> len_compat() const = 0;
  // Fills all of `buffer` from `offset`, or fails; a short file gives
  // "failed to fill whole buffer".
  virtual IoResult<void> read_exact_at_compat(std::span<std::uint8_t> buffer,
                                              std::uint64_t offset) const = 0;
};

// The read-exact loop, over any positional read primitive with pread's
// contract (bytes read, 0 at end of file, -1 with errno set).
template <class PositionalRead>
BRINDLECOT_DAT_EXPORT IoResult<void> read_exact_at_with(PositionalRead&& read_at,
                                                        std::span<std::uint8_t> buffer,
                                                        std::uint64_t offset) {
  while (!buffer.empty()) {
    const auto n = read_at(buffer, offset);
    if (n < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      return tl::make_unexpected(IoError::from_errno(err));
    }
    if (n == 0) return tl::make_unexpected(IoError::unexpected_eof());
    const auto got = static_cast<std::size_t>(n);
    buffer = buffer.subspan(got);
    offset += got;
  }
  return {};
}

// A file open for reading, closed when destroyed. Others may read, write,
// rename or delete it meanwhile, as they may on POSIX systems.
class BRINDLECOT_DAT_EXPORT File final : public FileExtPolyfill {
 public:
  static IoResult<std::unique_ptr<File>> open_read_only(const std::filesystem::path& path);
  // `name` relative to the open directory `dir`: the whole path may be
  // longer than the system takes in one call.
  static IoResult<std::unique_ptr<File>> open_read_only_at(DirectoryHandle dir,
                                                           const std::filesystem::path& name);
  explicit File(NativeHandle handle) noexcept : handle_(handle) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&&) = delete;
  File& operator=(File&&) = delete;
  ~File() override;

  IoResult<std::uint64_t> len_compat() const override;
  IoResult<void> read_exact_at_compat(std::span<std::uint8_t> buffer,
                                      std::uint64_t offset) const override;

 private:
  NativeHandle handle_;
};

// Writes every byte of `bytes` at `file`'s own position (standard output,
// a pipe, a terminal), retrying when interrupted and waiting while a pipe
// its reader made non-blocking is full: the one stream write of the library
// and the tools.
[[nodiscard]] BRINDLECOT_DAT_EXPORT IoResult<void> write_all(NativeHandle file,
                                                             std::span<const std::uint8_t> bytes);

}  // namespace brindlecot_dat::utils
