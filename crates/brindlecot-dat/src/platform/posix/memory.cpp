// SPDX-License-Identifier: MIT
#include <sys/mman.h>

#include <new>

#include "platform/beyond_posix.hpp"
#include "platform/platform.hpp"

namespace brindlecot_dat::platform {

std::uint8_t* map_pages(std::size_t length, std::size_t alignment) {
  // One alignment more than needed, so that an aligned start fits; the
  // unaligned ends are unmapped again.
  const std::size_t padded = length + alignment;
  void* const raw =
      ::mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  auto* const start = static_cast<std::uint8_t*>(raw);
  const std::size_t lead =
      (alignment - reinterpret_cast<std::uintptr_t>(raw) % alignment) % alignment;
  if (lead != 0) ::munmap(start, lead);
  if (padded - lead - length != 0) ::munmap(start + lead + length, padded - lead - length);
  advise_huge_pages(start + lead, length);
  return start + lead;
}

void unmap_pages(std::uint8_t* start, std::size_t length) noexcept { ::munmap(start, length); }

std::uint8_t* reserve_pages(std::size_t length) noexcept {
  // Untouched pages of an anonymous mapping take no memory.
  void* const at = ::mmap(nullptr, length, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return at == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(at);
}

// Pages are backed as they are first written.
bool commit_pages(std::uint8_t* /*start*/, std::size_t /*length*/) noexcept { return true; }

void decommit_pages(std::uint8_t* start, std::size_t length) noexcept {
  (void)::madvise(start, length, MADV_DONTNEED);
}

void unreserve_pages(std::uint8_t* start, std::size_t length) noexcept {
  (void)::munmap(start, length);
}

}  // namespace brindlecot_dat::platform
