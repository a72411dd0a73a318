// SPDX-License-Identifier: MIT
// Owned byte buffers, and allocations whose size a file decided.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "brindlecot_dat/error.hpp"
#include "brindlecot_dat/export.hpp"
#include "brindlecot_dat/memory.hpp"

namespace brindlecot_dat::utils {

// An owned byte buffer of fixed length. Unlike std::vector it can be created
// without zero-filling, so that a buffer which a library is about to write
// (a decompression target) costs address space, not page faults: a large
// buffer is a Mapping of its own, a small one comes from malloc.
class BRINDLECOT_DAT_EXPORT ByteBuffer {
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
[[nodiscard]] BRINDLECOT_DAT_EXPORT IoResult<std::invoke_result_t<Allocate>> try_allocate(
    Allocate&& allocate) {
  try {
    return std::forward<Allocate>(allocate)();
  } catch (const std::bad_alloc&) {
    return tl::make_unexpected(IoError::from_errno(ENOMEM));
  }
}

// An uninitialized buffer of `size` bytes, or the out-of-memory error.
[[nodiscard]] BRINDLECOT_DAT_EXPORT inline IoResult<ByteBuffer> try_buffer(std::size_t size) {
  return try_allocate([size] { return ByteBuffer::uninitialized(size); });
}

}  // namespace brindlecot_dat::utils
