// SPDX-License-Identifier: MIT
// Walks a sequence that hands out its elements by position, `sequence[i]`,
// as values made when asked for rather than stored ones: the namespace
// spans of an archive, their labels, the catalog's entries by rank.
//
// std::views::iota piped into std::views::transform does this job, but
// Debian 12's default clang (14) cannot compile libstdc++ 12's <ranges>, and
// this header is compiled by its users' compilers; hence this one iterator.
#pragma once

#include <cstddef>
#include <iterator>

namespace brindlecot_dat::utils {

// A forward iterator over positions of `Sequence`, which names its element
// type `value_type` and gives element i by `operator[](i) const`. The
// sequence must outlive the iterator.
template <class Sequence>
class PositionIterator {
 public:
  using value_type = typename Sequence::value_type;
  using difference_type = std::ptrdiff_t;
  using iterator_concept = std::forward_iterator_tag;

  PositionIterator() = default;
  PositionIterator(const Sequence* sequence, std::size_t position) noexcept
      : sequence_(sequence), position_(position) {}

  value_type operator*() const { return (*sequence_)[position_]; }
  PositionIterator& operator++() noexcept {
    ++position_;
    return *this;
  }
  // Not const, whatever cert-dcl21-cpp says: std::forward_iterator asks
  // that it++ give the iterator's own type.
  PositionIterator operator++(int) noexcept {  // NOLINT(cert-dcl21-cpp)
    PositionIterator before = *this;
    ++position_;
    return before;
  }
  friend bool operator==(const PositionIterator& a, const PositionIterator& b) noexcept {
    return a.position_ == b.position_;
  }

 private:
  const Sequence* sequence_ = nullptr;
  std::size_t position_ = 0;
};

}  // namespace brindlecot_dat::utils
