#include "brindlecot_dat/utils.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#if defined(__SANITIZE_ADDRESS__)
#define BRINDLECOT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRINDLECOT_ASAN 1
#endif
#endif
#ifdef BRINDLECOT_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace brindlecot_dat::utils {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} * 1024 * 1024;
// Buffers and read memory from this size on get a mapping of their own;
// below it, malloc's reuse of small blocks serves better than whole pages.
constexpr std::size_t kMapFrom = std::size_t{256} * 1024;

}  // namespace

void poison_memory(const void* start, std::size_t size) noexcept {
#ifdef BRINDLECOT_ASAN
  ASAN_POISON_MEMORY_REGION(start, size);
#else
  (void)start;
  (void)size;
#endif
}

void unpoison_memory(const void* start, std::size_t size) noexcept {
#ifdef BRINDLECOT_ASAN
  ASAN_UNPOISON_MEMORY_REGION(start, size);
#else
  (void)start;
  (void)size;
#endif
}

Mapping::Mapping(std::size_t size) {
  if (size == 0) return;
  if (size > std::numeric_limits<std::size_t>::max() - 2 * kHugePage) throw std::bad_alloc();
  const std::size_t length = (size + kHugePage - 1) / kHugePage * kHugePage;
  // One huge page more than needed, so that an aligned start fits; the
  // unaligned ends are unmapped again.
  const std::size_t padded = length + kHugePage;
  void* const raw =
      ::mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  auto* const start = static_cast<std::uint8_t*>(raw);
  const std::size_t lead =
      (kHugePage - reinterpret_cast<std::uintptr_t>(raw) % kHugePage) % kHugePage;
  if (lead != 0) ::munmap(start, lead);
  if (padded - lead - length != 0) ::munmap(start + lead + length, padded - lead - length);
  data_ = start + lead;
  length_ = length;
  // Only advice: where huge pages are off or scarce, small pages serve.
  (void)::madvise(data_, length_, MADV_HUGEPAGE);
}

Mapping& Mapping::operator=(Mapping&& other) noexcept {
  if (this != &other) {
    Mapping old(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    length_ = std::exchange(other.length_, 0);
  }
  return *this;
}

Mapping::~Mapping() {
  if (data_ == nullptr) return;
  // Whatever was poisoned in it must not stay so for a later mapping at the
  // same addresses.
  unpoison_memory(data_, length_);
  ::munmap(data_, length_);
}

ReadMemory::ReadMemory(std::size_t size)
    : mapping_(size >= kMapFrom ? Mapping(size) : Mapping()),
      blocks_(mapping_.data(), mapping_.length(), std::pmr::new_delete_resource()) {
  // Off limits until handed out, so that an overrun of one array into the
  // unused rest is caught as it would be on the heap.
  poison_memory(mapping_.data(), mapping_.length());
}

void* ReadMemory::do_allocate(std::size_t bytes, std::size_t alignment) {
  void* const block = blocks_.allocate(bytes, alignment);
  unpoison_memory(block, bytes);
  return block;
}

void ByteBuffer::FreeBlock::operator()(std::uint8_t* block) const noexcept {
  std::free(block);  // NOLINT(cppcoreguidelines-no-malloc)
}

ByteBuffer ByteBuffer::uninitialized(std::size_t size) {
  // Left unwritten: the caller fills it.
  ByteBuffer buffer;
  if (size >= kMapFrom) {
    buffer.mapping_ = Mapping(size);
    buffer.data_ = buffer.mapping_.data();
    // The rest of the mapping past `size` is not the buffer's.
    poison_memory(buffer.data_ + size, buffer.mapping_.length() - size);
  } else if (size != 0) {
    void* const block = std::malloc(size);  // NOLINT(cppcoreguidelines-no-malloc)
    if (block == nullptr) throw std::bad_alloc();
    buffer.heap_.reset(static_cast<std::uint8_t*>(block));
    buffer.data_ = buffer.heap_.get();
  }
  buffer.size_ = size;
  return buffer;
}

ByteBuffer::ByteBuffer(std::span<const std::uint8_t> bytes)
    : ByteBuffer(uninitialized(bytes.size())) {
  if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other) {
  if (this != &other) *this = ByteBuffer(other.span());
  return *this;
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
