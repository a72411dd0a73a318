// SPDX-License-Identifier: MIT
// Mappings and the memory of one read.
#include "brindlecot_dat/memory.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <limits>
#include <new>

#ifdef BRINDLECOT_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace brindlecot_dat::utils {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} * 1024 * 1024;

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
    : mapping_(size >= kOwnMappingFrom ? Mapping(size) : Mapping()),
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

}  // namespace brindlecot_dat::utils
