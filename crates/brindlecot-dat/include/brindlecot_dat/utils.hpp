// Shared helpers of the dat library: owned byte buffers, positional file
// reads, lossy display of paths, UTF-8 validation, and the byte cursor with
// the length-prefixed string reader used by client data decoders.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <memory_resource>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "brindlecot_dat/error.hpp"

namespace brindlecot_dat::utils {

// One anonymous private mapping, unmapped when destroyed. The kernel
// commits its pages only as they are first written, so a large mapping costs
// address space until it is used. It starts on a 2 MiB boundary, its length
// is rounded up to whole 2 MiB, and it is advised for transparent huge
// pages: writing it costs one page fault per 2 MiB rather than one per
// 4 KiB, which on our machines costs more than decoding a large table.
// Throws std::bad_alloc when the mapping cannot be made.
class Mapping {
 public:
  Mapping() = default;
  explicit Mapping(std::size_t size);
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  Mapping(Mapping&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), length_(std::exchange(other.length_, 0)) {}
  Mapping& operator=(Mapping&& other) noexcept;
  ~Mapping();

  std::uint8_t* data() const noexcept { return data_; }
  // The whole length mapped, at least the size asked for.
  std::size_t length() const noexcept { return length_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t length_ = 0;
};

// Marks memory that we manage inside a mapping as off limits, or usable
// again, for AddressSanitizer, which sees only its own allocations; nothing
// in other builds.
void poison_memory(const void* start, std::size_t size) noexcept;
void unpoison_memory(const void* start, std::size_t size) noexcept;

// The memory of one read: blocks handed out in order from one mapping sized
// up front, and from the heap once that is used up; nothing is freed until
// the whole is destroyed. Suits arrays that are built once and kept as long
// as the read's result. A small size needs no mapping of its own: the heap
// serves it all.
class ReadMemory final : public std::pmr::memory_resource {
 public:
  explicit ReadMemory(std::size_t size);
  ReadMemory(const ReadMemory&) = delete;
  ReadMemory& operator=(const ReadMemory&) = delete;
  ReadMemory(ReadMemory&&) = delete;
  ReadMemory& operator=(ReadMemory&&) = delete;
  ~ReadMemory() override = default;

  // An array of n objects of a trivially destructible type T, not
  // constructed; it lives as long as this memory.
  template <class T>
  T* allocate_array(std::size_t n) {
    static_assert(std::is_trivially_destructible_v<T>);
    return std::pmr::polymorphic_allocator<T>(this).allocate(n);
  }

  // The length of the mapping, 0 when there is none.
  std::size_t mapped() const noexcept { return mapping_.length(); }

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void* /*block*/, std::size_t /*bytes*/, std::size_t /*alignment*/) override {}
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }

  // Declared first: the blocks handed out lie in it, so it goes last.
  Mapping mapping_;
  std::pmr::monotonic_buffer_resource blocks_;
};

// An owned byte buffer of fixed length. Unlike std::vector it can be created
// without zero-filling, so that a buffer which a library is about to write
// (a decompression target) costs address space, not page faults: a large
// buffer is a Mapping of its own, a small one comes from malloc.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  // Contents are unspecified until written.
  static ByteBuffer uninitialized(std::size_t size);
  explicit ByteBuffer(std::span<const std::uint8_t> bytes);
  ByteBuffer(std::initializer_list<std::uint8_t> bytes)
      : ByteBuffer(std::span<const std::uint8_t>(bytes.begin(), bytes.size())) {}

  ByteBuffer(const ByteBuffer& other) : ByteBuffer(other.span()) {}
  ByteBuffer& operator=(const ByteBuffer& other);
  // A moved-from buffer is empty.
  ByteBuffer(ByteBuffer&& other) noexcept
      : mapping_(std::move(other.mapping_)),
        heap_(std::move(other.heap_)),
        data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)) {}
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    mapping_ = std::move(other.mapping_);
    heap_ = std::move(other.heap_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }
  ~ByteBuffer() = default;

  std::uint8_t* data() noexcept { return data_; }
  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::span<std::uint8_t> span() noexcept { return {data_, size_}; }
  std::span<const std::uint8_t> span() const noexcept { return {data_, size_}; }
  std::uint8_t* begin() noexcept { return data_; }
  std::uint8_t* end() noexcept { return data_ + size_; }
  const std::uint8_t* begin() const noexcept { return data_; }
  const std::uint8_t* end() const noexcept { return data_ + size_; }
  std::uint8_t operator[](std::size_t i) const noexcept { return data_[i]; }

  // Shortens the visible length; the allocation is kept.
  void truncate(std::size_t size) noexcept {
    if (size < size_) size_ = size;
  }
  std::vector<std::uint8_t> to_vector() const { return {begin(), end()}; }

  friend bool operator==(const ByteBuffer& a, const ByteBuffer& b) noexcept {
    return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data(), b.data(), a.size_) == 0);
  }

 private:
  struct FreeBlock {
    void operator()(std::uint8_t* block) const noexcept;
  };
  // The bytes are in one of these: a large buffer's mapping or a small
  // one's block from malloc.
  Mapping mapping_;
  std::unique_ptr<std::uint8_t[], FreeBlock> heap_;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Runs `allocate`, an allocation whose size a file decided, and turns a
// failure to get the memory into the system's out-of-memory error. A forged
// size then fails like any other bad archive, with a report, instead of
// ending the process; every such allocation goes through here.
template <class Allocate>
[[nodiscard]] IoResult<std::invoke_result_t<Allocate>> try_allocate(Allocate&& allocate) {
  try {
    return std::forward<Allocate>(allocate)();
  } catch (const std::bad_alloc&) {
    return tl::make_unexpected(IoError::from_errno(ENOMEM));
  }
}

// An uninitialized buffer of `size` bytes, or the out-of-memory error.
[[nodiscard]] inline IoResult<ByteBuffer> try_buffer(std::size_t size) {
  return try_allocate([size] { return ByteBuffer::uninitialized(size); });
}

// The two positional file operations, the only way archive code touches a
// file. Positional reads never use or move a shared file position.
class FileExtPolyfill {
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
IoResult<void> read_exact_at_with(PositionalRead&& read_at, std::span<std::uint8_t> buffer,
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

// A read-only file descriptor, closed when destroyed.
class File final : public FileExtPolyfill {
 public:
  static IoResult<std::unique_ptr<File>> open_read_only(
      const std::filesystem::path& path);
  // `name` relative to the open directory `dir_fd`: the whole path may be
  // longer than the system takes in one call.
  static IoResult<std::unique_ptr<File>> open_read_only_at(
      int dir_fd, const std::filesystem::path& name);
  explicit File(int fd) noexcept : fd_(fd) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&&) = delete;
  File& operator=(File&&) = delete;
  ~File() override;

  IoResult<std::uint64_t> len_compat() const override;
  IoResult<void> read_exact_at_compat(std::span<std::uint8_t> buffer,
                                      std::uint64_t offset) const override;

 private:
  int fd_;
};

// A path as text: its bytes as UTF-8, each invalid sequence shown as U+FFFD.
std::string display_path(const std::filesystem::path& path);

// Where UTF-8 validation failed: the valid prefix's length, and the length of
// the invalid sequence (1 to 3), or none when the input ends inside a sequence.
struct Utf8Error {
  std::size_t valid_up_to;
  std::optional<std::uint8_t> error_len;
  // "invalid utf-8 sequence of N bytes from index I" or
  // "incomplete utf-8 byte sequence from index I".
  std::string description() const;
  friend bool operator==(const Utf8Error&, const Utf8Error&) = default;
};
std::optional<Utf8Error> validate_utf8(std::string_view bytes) noexcept;
// Each maximal invalid subpart becomes one U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// An owned client data file with a read position. The position may pass the
// end of the buffer (the padding step does that); reads then find 0 bytes.
class ByteCursor {
 public:
  explicit ByteCursor(ByteBuffer buffer, std::uint64_t position = 0)
      : buffer_(std::move(buffer)), position_(position) {}

  std::uint64_t position() const noexcept { return position_; }
  void set_position(std::uint64_t position) noexcept { position_ = position; }
  std::span<const std::uint8_t> buffer() const noexcept { return buffer_.span(); }
  std::uint64_t remaining() const noexcept {
    const std::uint64_t len = buffer_.size();
    return len - (position_ < len ? position_ : len);
  }

  // Takes the next n bytes, or fails with "failed to fill whole buffer" and
  // leaves the position unchanged.
  DecodeResult<std::span<const std::uint8_t>> read_bytes(std::uint64_t n);
  DecodeResult<std::uint16_t> read_u16();
  DecodeResult<std::uint32_t> read_u32();

 private:
  ByteBuffer buffer_;
  std::uint64_t position_;
};

// Reads a string with a little-endian length prefix of `width` bytes (1, 2 or
// 4) and decodes its bytes to UTF-8 (see decode_client_text).
DecodeResult<std::string> read_pstring(ByteCursor& cursor, unsigned width);

// The bytes of the same string, not decoded: the same reads, position
// changes and failures as read_pstring.
DecodeResult<std::span<const std::uint8_t>> read_pstring_bytes(ByteCursor& cursor, unsigned width);

// The padding step after each string of a client data table: raise the
// position to the next multiple of 4. Reads nothing.
void pad_to_4(ByteCursor& cursor) noexcept;

// Decodes client data text: a UTF-8 or UTF-16 byte-order mark selects that
// encoding, otherwise windows-1252; malformed input becomes U+FFFD.
std::string decode_client_text(std::span<const std::uint8_t> bytes);
// What decode_client_text gives, as a view of the bytes themselves, when it
// is a run of them: ASCII without a mark, or valid UTF-8 after a UTF-8 mark.
// None when the text must be converted. Most client text is ASCII, so most
// texts need no copy at all.
std::optional<std::string_view> client_text_as_stored(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace brindlecot_dat::utils
