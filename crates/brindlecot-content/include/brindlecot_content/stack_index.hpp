// SPDX-License-Identifier: MIT
// What a lookup meets in a mounted stack: in each archive, the rules its
// lookups rely on (file ids in order within a namespace's span, one copy of
// a key) and the copies they leave unreached; across the stack, which copy
// of each key serves and which copies another archive hides. Every command
// that shows or takes copies by these rules asks here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brindlecot_content/export.hpp"
#include "brindlecot_content/repository.hpp"
#include "brindlecot_dat/archive.hpp"
#include "brindlecot_dat/expected.hpp"

namespace brindlecot_content::repository {

// The first pair of records out of file id order in a namespace span: a
// lookup's binary search relies on that order.
struct OutOfOrder {
  std::uint32_t before;
  std::uint32_t after;
  std::uint32_t position;  // of the record that breaks the order
};

// The rules one archive's lookups rely on, applied to its records in index
// order, as the archive's own lookup of each key answers: a copy it never
// lands on can never be served, by this archive or the stack.
class BRINDLECOT_CONTENT_EXPORT ArchiveLookupRules {
 public:
  // A copy its archive's lookup of its key never lands on.
  struct Unreached {
    brindlecot_dat::ResourceCopy copy;
    // The copy the lookup lands on instead; none when it finds none (the
    // span is out of file id order).
    std::optional<std::uint32_t> served;
  };

  // Reads the archive's index once for the spans out of order; when that
  // walk fails, every span is taken as in order (the walk's caller meets
  // the failure and reports it).
  explicit ArchiveLookupRules(const brindlecot_dat::archive::ZevReader& reader);

  // The span's first pair of records out of order; none for a sorted span.
  [[nodiscard]] std::optional<OutOfOrder> out_of_order(std::size_t span) const {
    return span < out_of_order_.size() ? out_of_order_[span] : std::nullopt;
  }

  // Takes the archive's next record, in index order, and appends the
  // copies now known to be unreached: this one, and, in a sorted span, the
  // first copy of a key held more than once, which shows only when the
  // second follows. In a sorted span only a key held more than once is
  // looked up.
  void next(const brindlecot_dat::ResourceCopy& copy, std::vector<Unreached>& unreached);

 private:
  std::optional<brindlecot_dat::ResourceCopy> lookup(
      const brindlecot_dat::ResourceCopy& copy) const;

  const brindlecot_dat::archive::ZevReader* reader_;
  std::vector<std::optional<OutOfOrder>> out_of_order_;
  std::optional<brindlecot_dat::ResourceCopy> previous_;
  // Where a lookup of the current run of one key lands.
  std::optional<std::uint32_t> group_served_;
};

// Which copy of each key the mounted stack serves, which copies another
// archive hides, and which no lookup can reach: worked out once for the
// whole stack with three bits per entry (two for a single archive) as the
// only per-entry memory.
class BRINDLECOT_CONTENT_EXPORT StackIndex {
 public:
  // For a summary.
  struct Counts {
    std::uint64_t distinct_keys = 0;
    // Keys that some archive's lookup finds.
    std::uint64_t reachable_keys = 0;
    std::uint64_t hidden = 0;
    std::uint64_t unreachable = 0;
  };
  // An entry walk or a record read that failed: the archive's position in
  // the stack and the reader's message.
  struct Failure {
    std::size_t archive;
    std::string message;
  };

  // Reads every archive's entry index (three times, four with a span out
  // of file id order) and marks each entry. A copy is unreached as
  // ArchiveLookupRules says; of the copies each archive's lookup lands on,
  // the one that serves is the resolver's choice
  // (LayeredResourceResolver::serving_holder).
  [[nodiscard]] static tl::expected<StackIndex, Failure> of(const SourceList& sources);

  [[nodiscard]] bool serves(std::size_t archive, std::uint32_t position) const {
    return serves_[archive][position];
  }
  // Held by an archive other than the one whose copy serves.
  [[nodiscard]] bool hidden(std::size_t archive, std::uint32_t position) const {
    return !hidden_.empty() && hidden_[archive][position];
  }
  // A copy its own archive's lookup never lands on (a second copy of a key,
  // or a key its span's file id order hides from the search): it can never
  // be served. Why, ArchiveLookupRules says as it walks the archive.
  [[nodiscard]] bool unreachable(std::size_t archive, std::uint32_t position) const {
    return unreachable_[archive][position];
  }
  [[nodiscard]] const Counts& counts() const noexcept { return counts_; }

 private:
  StackIndex() = default;

  // Per archive, one bit per record of its index. One archive hides
  // nothing, so alone it has no hidden bits.
  std::vector<std::vector<bool>> serves_;
  std::vector<std::vector<bool>> hidden_;
  std::vector<std::vector<bool>> unreachable_;
  Counts counts_;
};

}  // namespace brindlecot_content::repository
