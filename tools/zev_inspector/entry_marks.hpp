// SPDX-License-Identifier: MIT
// Which copy of each key the mounted stack serves, which copies another
// archive hides, and which no lookup can reach: what `ls` shows for every
// entry, worked out before its first line with three bits per entry (two
// for a single archive) as the only per-entry memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "brindlecot_content/repository.hpp"
#include "brindlecot_dat/expected.hpp"

namespace zev_inspector {

class EntryMarks {
 public:
  // For the summary line.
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

  // Reads every archive's entry index (twice, three times with a span out
  // of file id order) and marks each entry. The serving rule is the
  // resolver's (LayeredResourceResolver::serving_holder), applied to the
  // copy each archive answers a lookup of the key with: where a key has one
  // copy in a span in order, that copy; else the one at the position the
  // archive's own lookup reports.
  [[nodiscard]] static tl::expected<EntryMarks, Failure> of(
      const brindlecot_content::repository::SourceList& sources);

  bool serves(std::size_t archive, std::uint32_t position) const {
    return serves_[archive][position];
  }
  // Held by an archive other than the one whose copy serves.
  bool hidden(std::size_t archive, std::uint32_t position) const {
    return !hidden_.empty() && hidden_[archive][position];
  }
  // A copy its own archive's lookup never lands on (a second copy of a key,
  // or a key its span's file id order hides from the search): it can never
  // be served.
  bool unreachable(std::size_t archive, std::uint32_t position) const {
    return unreachable_[archive][position];
  }
  const Counts& counts() const noexcept { return counts_; }

 private:
  EntryMarks() = default;

  // Per archive, one bit per record of its index. One archive hides
  // nothing, so alone it has no hidden bits.
  std::vector<std::vector<bool>> serves_;
  std::vector<std::vector<bool>> hidden_;
  std::vector<std::vector<bool>> unreachable_;
  Counts counts_;
};

}  // namespace zev_inspector
