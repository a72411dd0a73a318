// SPDX-License-Identifier: MIT
// Memory that the dat library manages itself: whole mappings, and the
// memory of one read handed out from one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <type_traits>
#include <utility>
#include "brindlecot_dat/export.hpp"

// Defined when this build runs under AddressSanitizer, which sees only its
// own allocations: the code that manages memory itself, and the tests that
// must allow for the sanitizer's bookkeeping, test it here alone.
#if defined(__SANITIZE_ADDRESS__)
#define BRINDLECOT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRINDLECOT_ASAN 1
#endif
#endif

namespace brindlecot_dat::utils {

#ifdef BRINDLECOT_ASAN
inline constexpr bool kUnderAsan = true;
#else
inline constexpr bool kUnderAsan = false;
#endif

// Buffers and read memory from this size on get a mapping of their own;
// below it, malloc's reuse of small blocks serves better than whole pages.
inline constexpr std::size_t kOwnMappingFrom = std::size_t{256} * 1024;

// One anonymous private mapping, unmapped when destroyed. The kernel
// commits its pages only as they are first written, so a large mapping costs
// address space until it is used. It starts on a 2 MiB boundary, its length
// is rounded up to whole 2 MiB, and it is advised for transparent huge
// pages: writing it costs one page fault per 2 MiB rather than one per
// 4 KiB, which on our machines costs more than decoding a large table.
// On Windows it is committed memory (VirtualAlloc), whose pages likewise
// cost nothing until written, with no such advice to give.
// Throws std::bad_alloc when the mapping cannot be made.
class BRINDLECOT_DAT_EXPORT Mapping {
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
BRINDLECOT_DAT_EXPORT void poison_memory(const void* start, std::size_t size) noexcept;
BRINDLECOT_DAT_EXPORT void unpoison_memory(const void* start, std::size_t size) noexcept;

// The memory of one read: blocks handed out in order from one mapping sized
// up front, and from the heap once that is used up; nothing is freed until
// the whole is destroyed. Suits arrays that are built once and kept as long
// as the read's result. A small size needs no mapping of its own: the heap
// serves it all.
class BRINDLECOT_DAT_EXPORT ReadMemory final : public std::pmr::memory_resource {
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

}  // namespace brindlecot_dat::utils
