#include "brindlecot_dat/utils.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

namespace brindlecot_dat::utils {

ByteBuffer ByteBuffer::uninitialized(std::size_t size) {
  ByteBuffer buffer;
  if (size != 0) {
    // Left unwritten: no page is touched here, so a buffer that a library
    // is about to fill costs address space until it is filled.
    buffer.data_ = std::unique_ptr<std::uint8_t[], BulkRelease>(
        static_cast<std::uint8_t*>(allocate_bulk(size, BulkUse::kFilledLater)), BulkRelease{size});
  }
  buffer.size_ = size;
  return buffer;
}

ByteBuffer::ByteBuffer(std::span<const std::uint8_t> bytes)
    : ByteBuffer(uninitialized(bytes.size())) {
  if (!bytes.empty()) std::memcpy(data_.get(), bytes.data(), bytes.size());
}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other) {
  if (this != &other) *this = ByteBuffer(other.span());
  return *this;
}

std::string_view TextArena::store(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > free_size_) {
    // A large text gets a block of its own, so that the current block's
    // free space is not abandoned for it.
    const bool own_block = text.size() > kBlockSize / 4;
    const std::size_t size = own_block ? text.size() : kBlockSize;
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): owned by blocks_ at once
    blocks_.emplace_back(new char[size]);
    held_ += size;
    if (own_block) {
      std::memcpy(blocks_.back().get(), text.data(), text.size());
      return {blocks_.back().get(), text.size()};
    }
    free_ = blocks_.back().get();
    free_size_ = size;
  }
  char* const at = free_;
  std::memcpy(at, text.data(), text.size());
  free_ += text.size();
  free_size_ -= text.size();
  return {at, text.size()};
}

IoResult<std::unique_ptr<File>> File::open_read_only(const std::filesystem::path& path) {
  return open_read_only_at(AT_FDCWD, path);
}

IoResult<std::unique_ptr<File>> File::open_read_only_at(int dir_fd,
                                                        const std::filesystem::path& name) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer forever.
  // It changes nothing for regular files, and a FIFO then fails at its
  // first positional read like any other file that is no archive.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  int fd = -1;
  do {
    fd = ::openat(dir_fd, name.c_str(), kFlags);  // NOLINT(cppcoreguidelines-pro-type-vararg)
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return tl::make_unexpected(IoError::from_errno(errno));
  return std::make_unique<File>(fd);
}

File::~File() { ::close(fd_); }

IoResult<std::uint64_t> File::len_compat() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return tl::make_unexpected(IoError::from_errno(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

IoResult<void> File::read_exact_at_compat(std::span<std::uint8_t> buffer,
                                          std::uint64_t offset) const {
  return read_exact_at_with(
      [this](std::span<std::uint8_t> rest, std::uint64_t at) -> ssize_t {
        // Offsets beyond off_t cannot name a byte of any file.
        if (at > static_cast<std::uint64_t>(INT64_MAX)) {
          errno = EINVAL;
          return -1;
        }
        return ::pread(fd_, rest.data(), rest.size(), static_cast<off_t>(at));
      },
      buffer, offset);
}

namespace {

// Scans one UTF-8 sequence at `i`. Returns its length when well formed, or
// the negated length of its maximal valid prefix when it is not (at least 1),
// or 0 when the input ends before the sequence could be judged. The one
// statement of which byte sequences are UTF-8: validation, the lossy
// conversion and the client text decoder all read it from here.
int scan_utf8_sequence(std::string_view s, std::size_t i) noexcept {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(i);
  if (b0 < 0x80) return 1;
  int len = 0;
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    // Second-byte ranges that exclude overlong forms and surrogates.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;  // 80..C1 and F5..FF never start a sequence
  }
  for (int k = 1; k < len; ++k) {
    const std::size_t at = i + static_cast<std::size_t>(k);
    if (at >= s.size()) return 0;
    const std::uint8_t b = byte(at);
    const std::uint8_t min = k == 1 ? lo : std::uint8_t{0x80};
    const std::uint8_t max = k == 1 ? hi : std::uint8_t{0xBF};
    if (b < min || b > max) return -k;
  }
  return len;
}

}  // namespace

std::optional<Utf8Error> validate_utf8(std::string_view bytes) noexcept {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII are the common case in labels and paths.
    if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const int n = scan_utf8_sequence(bytes, i);
    if (n == 0) return Utf8Error{i, std::nullopt};
    if (n < 0) return Utf8Error{i, static_cast<std::uint8_t>(-n)};
    i += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

std::string Utf8Error::description() const {
  if (error_len) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len, valid_up_to);
  }
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

std::string to_utf8_lossy(std::string_view bytes) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto err = validate_utf8(bytes);
    if (!err) {
      out += bytes;
      break;
    }
    out += bytes.substr(0, err->valid_up_to);
    out += kReplacement;
    // An unfinished sequence at the end is one replacement for all of it.
    const std::size_t skip = err->error_len ? *err->error_len : bytes.size() - err->valid_up_to;
    bytes.remove_prefix(err->valid_up_to + skip);
  }
  return out;
}

std::string display_path(const std::filesystem::path& path) { return to_utf8_lossy(path.native()); }

}  // namespace brindlecot_dat::utils
