// SPDX-License-Identifier: MIT
// Mappings and the memory of one read.
#include "brindlecot_dat/memory.hpp"

#include <cstdint>
#include <limits>
#include <new>

#include "platform/platform.hpp"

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
  data_ = platform::map_pages(length, kHugePage);
  length_ = length;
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
  platform::unmap_pages(data_, length_);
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
