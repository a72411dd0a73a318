// Memory for the large arrays of a table read: mapped in whole huge pages
// and reused once freed.
//
// Fresh memory is what makes reading a large table slow: every page must be
// faulted in and zeroed by the kernel, and on the machines we measured that
// costs more than decoding the table. So a large block is mapped aligned to
// 2 MiB and advised for transparent huge pages (one fault per 2 MiB instead
// of one per 4 KiB, where the block covers whole huge pages), and a freed block is kept for the
// next large request instead of being returned, up to a bound: a read frees its compressed bytes,
// its decoding lists and its sort orders in turn, and each can become the next one's memory without
// being faulted in again.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "brindlecot_dat/utils.hpp"

namespace brindlecot_dat::utils {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} * 1024 * 1024;
// Smaller blocks come from malloc, which reuses them well on its own.
constexpr std::size_t kMapFrom = std::size_t{256} * 1024;
// Freed blocks kept for reuse, at most this much in all; larger blocks are
// returned at once.
constexpr std::size_t kKeepAtMost = std::size_t{64} * 1024 * 1024;

// ASan sees into malloc's blocks but not into our own mappings; under it
// every block comes from malloc, so overruns of large buffers stay caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMapLargeBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMapLargeBlocks = false;
#else
constexpr bool kMapLargeBlocks = true;
#endif
#else
constexpr bool kMapLargeBlocks = true;
#endif

// MADV_POPULATE_WRITE (Linux 5.14); older kernels refuse it, harmlessly.
#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;
#endif

bool is_mapped(std::size_t bytes) noexcept { return kMapLargeBlocks && bytes >= kMapFrom; }

// A block filled now takes whole small pages: it starts on a huge page
// boundary, so each whole 2 MiB of it can be a huge page, and the rest are
// small pages, all of them written. A block filled later takes whole huge
// pages: faulting a long tail in 4 KiB at a time costs more than the at most
// 2 MiB it may leave unused.
std::size_t mapped_length(std::size_t bytes, BulkUse use) noexcept {
  const std::size_t unit = use == BulkUse::kFilledNow ? std::size_t{4096} : kHugePage;
  return (bytes + unit - 1) / unit * unit;
}

struct FreeBlock {
  void* block;
  std::size_t length;
};

class BlockCache {
 public:
  // The smallest kept block that holds `length` bytes, cut to that length,
  // or null. `length` is a multiple of the page size, as all lengths here.
  void* take(std::size_t length) noexcept {
    const std::lock_guard lock(mutex_);
    std::size_t best = blocks_.size();
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
      if (blocks_[i].length >= length &&
          (best == blocks_.size() || blocks_[i].length < blocks_[best].length)) {
        best = i;
      }
    }
    if (best == blocks_.size()) return nullptr;
    const FreeBlock found = blocks_[best];
    kept_ -= found.length;
    blocks_[best] = blocks_.back();
    blocks_.pop_back();
    // A block is always freed with the length it was asked for, so a larger
    // one gives back its surplus now.
    if (found.length > length) {
      ::munmap(static_cast<char*>(found.block) + length, found.length - length);
    }
    return found.block;
  }

  // Keeps the block, or says no when that would pass the bound.
  bool keep(void* block, std::size_t length) noexcept {
    const std::lock_guard lock(mutex_);
    if (length > kKeepAtMost - kept_) return false;
    try {
      blocks_.push_back({block, length});
    } catch (const std::bad_alloc&) {
      return false;
    }
    kept_ += length;
    return true;
  }

 private:
  std::mutex mutex_;
  std::vector<FreeBlock> blocks_;
  std::size_t kept_ = 0;
};

// Never destroyed: blocks may be freed by static destructors that run after
// this would have been.
BlockCache& cache() {
  static auto* const blocks = new BlockCache();  // NOLINT(cppcoreguidelines-owning-memory)
  return *blocks;
}

void* map_block(std::size_t length, BulkUse use) {
  // Map one huge page more than needed, then unmap the unaligned ends.
  const std::size_t padded = length + kHugePage;
  void* const raw =
      ::mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  // Distance to the next huge page boundary, then the ends cut off.
  const std::size_t lead =
      (kHugePage - reinterpret_cast<std::uintptr_t>(raw) % kHugePage) % kHugePage;
  char* const start = static_cast<char*>(raw);
  char* const block = start + lead;
  if (lead != 0) ::munmap(start, lead);
  const std::size_t tail = padded - lead - length;
  if (tail != 0) ::munmap(block + length, tail);
  // Only advice: where huge pages are off or scarce, small pages serve, and
  // where the kernel cannot fault a block in at once, writing it does.
  (void)::madvise(block, length, MADV_HUGEPAGE);
  if (use == BulkUse::kFilledNow) (void)::madvise(block, length, kPopulateWrite);
  return block;
}

}  // namespace

void* allocate_bulk(std::size_t bytes, BulkUse use) {
  if (!is_mapped(bytes)) {
    void* const block = std::malloc(bytes == 0 ? 1 : bytes);  // NOLINT(cppcoreguidelines-no-malloc)
    if (block == nullptr) throw std::bad_alloc();
    return block;
  }
  if (bytes > std::size_t(-1) - 2 * kHugePage) throw std::bad_alloc();
  const std::size_t length = mapped_length(bytes, use);
  if (void* const reused = cache().take(length)) return reused;
  return map_block(length, use);
}

void deallocate_bulk(void* block, std::size_t bytes, BulkUse use) noexcept {
  if (block == nullptr) return;
  if (!is_mapped(bytes)) {
    std::free(block);  // NOLINT(cppcoreguidelines-no-malloc)
    return;
  }
  const std::size_t length = mapped_length(bytes, use);
  if (!cache().keep(block, length)) ::munmap(block, length);
}

}  // namespace brindlecot_dat::utils
