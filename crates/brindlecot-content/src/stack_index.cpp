// SPDX-License-Identifier: MIT
#include "brindlecot_content/stack_index.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>

#include "brindlecot_dat/archive.hpp"
#include "brindlecot_dat/lib.hpp"

namespace brindlecot_content::repository {
namespace {

using brindlecot_dat::LayeredResourceResolver;
using brindlecot_dat::ResourceCopy;
using brindlecot_dat::archive::ZevEntryWalk;
using brindlecot_dat::archive::ZevReader;
using Failure = StackIndex::Failure;

template <class T>
using Outcome = tl::expected<T, Failure>;

// Consecutive records of one file id in a span out of file id order. A span
// is kept as its runs, sorted by file id, so a forged index that is mostly
// one repeated record (a hole in a sparse file) costs a few runs.
struct Run {
  std::uint32_t file_id;
  std::uint32_t start;
  std::uint32_t count;
};

// What one archive's index looks like before it is merged: which spans are
// out of file id order, and those spans as sorted runs, in span order.
struct SpanOrder {
  std::vector<bool> unsorted;
  std::vector<std::vector<Run>> runs;
};

Outcome<SpanOrder> span_order(const ZevReader& reader, std::size_t archive) {
  SpanOrder order;
  order.unsorted.assign(reader.namespaces().size(), false);
  bool any_unsorted = false;
  // The span and file id of the previous entry; no span has this position.
  std::size_t previous_ns = order.unsorted.size();
  std::uint32_t previous_id = 0;
  for (const auto& itemOrErr : reader.entries()) {
    if (!itemOrErr) return tl::make_unexpected(Failure{archive, itemOrErr.error().message()});
    const std::size_t ns = itemOrErr->namespace_index;
    const std::uint32_t id = itemOrErr->entry.file_id;
    if (previous_ns == ns && previous_id > id) {
      order.unsorted[ns] = true;
      any_unsorted = true;
    }
    previous_ns = ns;
    previous_id = id;
  }
  if (!any_unsorted) return order;
  std::optional<std::size_t> current;
  const auto sort_current = [&order] {
    std::sort(order.runs.back().begin(), order.runs.back().end(), [](const Run& a, const Run& b) {
      return std::tie(a.file_id, a.start) < std::tie(b.file_id, b.start);
    });
  };
  for (const auto& itemOrErr : reader.entries()) {
    if (!itemOrErr) return tl::make_unexpected(Failure{archive, itemOrErr.error().message()});
    const std::size_t ns = itemOrErr->namespace_index;
    const std::uint32_t position = itemOrErr->position;
    const std::uint32_t file_id = itemOrErr->entry.file_id;
    if (!order.unsorted[ns]) continue;
    if (current != ns) {
      if (current) sort_current();
      current = ns;
      order.runs.emplace_back();
    }
    std::vector<Run>& runs = order.runs.back();
    if (!runs.empty() && runs.back().file_id == file_id &&
        runs.back().start + runs.back().count == position) {
      ++runs.back().count;
    } else {
      runs.push_back(Run{file_id, position, 1});
    }
  }
  if (current) sort_current();
  return order;
}

// Every copy one archive holds of one key: positions [begin, end) when they
// lie together in the index, else these runs.
struct Group {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  std::span<const Run> runs;

  bool holds(std::uint32_t position) const {
    if (runs.empty()) return position >= begin && position < end;
    return std::any_of(runs.begin(), runs.end(), [position](const Run& run) {
      return position >= run.start && position - run.start < run.count;
    });
  }

  template <class F>
  void for_each_position(F f) const {
    if (runs.empty()) {
      for (std::uint32_t p = begin; p != end; ++p) f(p);
      return;
    }
    for (const Run& run : runs) {
      for (std::uint32_t k = 0; k != run.count; ++k) f(run.start + k);
    }
  }
};

// One archive's entries in key order (label, file id, then position): the
// walk's own order in a span sorted by file id, a span out of order through
// its sorted runs.
class KeyCursor {
 public:
  KeyCursor(const ZevReader& reader, std::size_t archive, SpanOrder order)
      : reader_(reader), archive_(archive), order_(std::move(order)), walk_(reader.entries()) {}
  KeyCursor(const KeyCursor&) = delete;
  KeyCursor& operator=(const KeyCursor&) = delete;
  KeyCursor(KeyCursor&&) = delete;
  KeyCursor& operator=(KeyCursor&&) = delete;
  ~KeyCursor() = default;

  Outcome<void> start() {
    it_ = walk_.begin();
    return settle();
  }
  bool done() const noexcept { return done_; }
  std::size_t archive() const noexcept { return archive_; }
  std::string_view label() const noexcept { return reader_.namespaces().label(ns_); }
  std::uint32_t file_id() const noexcept {
    return runs_ != nullptr ? (*runs_)[run_].file_id : (*it_)->entry.file_id;
  }

  // Takes every copy of the current key and moves on to the next key. The
  // copy the archive answers a lookup of the key with, if any (the search
  // may miss every copy in a span out of order), is added to `answers`.
  Outcome<Group> take(std::vector<ResourceCopy>& answers) {
    return runs_ != nullptr ? take_runs(answers) : take_walked(answers);
  }

 private:
  Failure failure(std::string message) const { return Failure{archive_, std::move(message)}; }
  bool at_end() const { return it_ == walk_.end(); }
  Outcome<void> advance() {
    ++it_;
    if (!at_end() && !*it_) return tl::make_unexpected(failure((*it_).error().message()));
    return {};
  }
  // The walk is at a new item (or its end): enters its span.
  Outcome<void> settle() {
    if (at_end()) {
      done_ = true;
      return {};
    }
    if (!*it_) return tl::make_unexpected(failure((*it_).error().message()));
    ns_ = (*it_)->namespace_index;
    runs_ = order_.unsorted[ns_] ? &order_.runs[next_runs_++] : nullptr;
    run_ = 0;
    return {};
  }
  // The copy of the current key that the archive's lookup lands on, when it
  // is one of `group`'s: the reader says where it landed, so the copies are
  // told apart by position, whatever their records hold.
  void look_up(std::uint32_t file_id, const Group& group,
               std::vector<ResourceCopy>& answers) const {
    const auto copyOrErr = reader_.find_entry_in_namespace(label(), file_id);
    if (copyOrErr && group.holds(copyOrErr->position)) answer(*copyOrErr, answers);
  }
  void answer(const ResourceCopy& copy, std::vector<ResourceCopy>& answers) const {
    answers.push_back(copy);
    answers.back().source = archive_;
  }

  Outcome<Group> take_walked(std::vector<ResourceCopy>& answers) {
    const ResourceCopy first = **it_;
    Group group;
    group.begin = first.position;
    group.end = first.position + 1;
    const auto same_key = [&] {
      return !at_end() && (*it_)->namespace_index == first.namespace_index &&
             (*it_)->entry.file_id == first.entry.file_id;
    };
    if (auto moved = advance(); !moved) return tl::make_unexpected(moved.error());
    if (!same_key()) {
      // One copy in a sorted span: the search cannot miss it.
      answer(first, answers);
    } else {
      while (same_key()) {
        group.end = (*it_)->position + 1;
        if (auto moved = advance(); !moved) return tl::make_unexpected(moved.error());
      }
      look_up(first.entry.file_id, group, answers);
    }
    if (auto settled = settle(); !settled) return tl::make_unexpected(settled.error());
    return group;
  }

  Outcome<Group> take_runs(std::vector<ResourceCopy>& answers) {
    const std::vector<Run>& runs = *runs_;
    const std::uint32_t id = runs[run_].file_id;
    const std::size_t first = run_;
    while (run_ < runs.size() && runs[run_].file_id == id) ++run_;
    Group group;
    group.runs = std::span(runs).subspan(first, run_ - first);
    // The search may miss every copy here; the one it lands on is among them.
    look_up(id, group, answers);
    if (run_ == runs.size()) {
      // The span is done: past its records in the walk.
      while (!at_end() && (*it_)->namespace_index == ns_) {
        if (auto moved = advance(); !moved) return tl::make_unexpected(moved.error());
      }
      if (auto settled = settle(); !settled) return tl::make_unexpected(settled.error());
    }
    return group;
  }

  const ZevReader& reader_;
  std::size_t archive_;
  SpanOrder order_;
  ZevEntryWalk walk_;
  ZevEntryWalk::iterator it_;
  std::size_t ns_ = 0;
  const std::vector<Run>* runs_ = nullptr;
  std::size_t run_ = 0;
  std::size_t next_runs_ = 0;
  bool done_ = false;
};

}  // namespace

namespace {

// Each span's first pair out of order, by span; none for a sorted span. An
// empty list when the walk fails: the walk's caller reports that.
std::vector<std::optional<OutOfOrder>> spans_out_of_order(const ZevReader& reader) {
  std::vector<std::optional<OutOfOrder>> out(reader.namespaces().size());
  std::optional<ResourceCopy> previous;
  for (const auto& itemOrErr : reader.entries()) {
    if (!itemOrErr) return {};
    if (previous && previous->namespace_index == itemOrErr->namespace_index &&
        previous->entry.file_id > itemOrErr->entry.file_id && !out[itemOrErr->namespace_index]) {
      out[itemOrErr->namespace_index] =
          OutOfOrder{previous->entry.file_id, itemOrErr->entry.file_id, itemOrErr->position};
    }
    previous = *itemOrErr;
  }
  return out;
}

}  // namespace

ArchiveLookupRules::ArchiveLookupRules(const ZevReader& reader)
    : reader_(&reader), out_of_order_(spans_out_of_order(reader)) {}

std::optional<ResourceCopy> ArchiveLookupRules::lookup(const ResourceCopy& copy) const {
  return reader_->find_by_key(
      {reader_->namespaces().label(copy.namespace_index), copy.entry.file_id});
}

void ArchiveLookupRules::next(const ResourceCopy& copy, std::vector<Unreached>& unreached) {
  const std::size_t ns = copy.namespace_index;
  const std::uint32_t id = copy.entry.file_id;
  const bool repeats =
      previous_ && previous_->namespace_index == ns && previous_->entry.file_id == id;
  if (out_of_order(ns)) {
    // The search may land anywhere in the span, or nowhere: each record
    // is looked up.
    const auto found = lookup(copy);
    if (!found) {
      unreached.push_back({copy, std::nullopt});
    } else if (found->position != copy.position) {
      unreached.push_back({copy, found->position});
    }
  } else if (repeats) {
    if (!group_served_) {
      const auto found = lookup(copy);
      group_served_ = found ? found->position : copy.position;
      // The first copy of the group was passed before the repeat showed.
      if (*group_served_ != previous_->position) unreached.push_back({*previous_, group_served_});
    }
    if (*group_served_ != copy.position) unreached.push_back({copy, group_served_});
  }
  if (!repeats) group_served_.reset();
  previous_ = copy;
}

tl::expected<StackIndex, Failure> StackIndex::of(const SourceList& sources) {
  StackIndex marks;
  std::vector<std::unique_ptr<KeyCursor>> cursors;
  cursors.reserve(sources.size());
  marks.serves_.reserve(sources.size());
  marks.unreachable_.reserve(sources.size());
  if (sources.size() > 1) marks.hidden_.reserve(sources.size());
  for (std::size_t a = 0; a < sources.size(); ++a) {
    const ZevReader& reader = *sources.archive(a);
    auto orderOrErr = span_order(reader, a);
    if (!orderOrErr) return tl::make_unexpected(std::move(orderOrErr.error()));
    cursors.push_back(std::make_unique<KeyCursor>(reader, a, std::move(*orderOrErr)));
    marks.serves_.emplace_back(reader.header().entry_count, false);
    marks.unreachable_.emplace_back(reader.header().entry_count, false);
    if (sources.size() > 1) marks.hidden_.emplace_back(reader.header().entry_count, false);
    // The copies no lookup reaches, by the archive's own rules.
    ArchiveLookupRules rules(reader);
    std::vector<ArchiveLookupRules::Unreached> unreached;
    std::vector<bool>& bits = marks.unreachable_.back();
    for (const auto& itemOrErr : reader.entries()) {
      if (!itemOrErr) return tl::make_unexpected(Failure{a, itemOrErr.error().message()});
      unreached.clear();
      rules.next(*itemOrErr, unreached);
      for (const auto& u : unreached) {
        if (bits[u.copy.position]) continue;
        bits[u.copy.position] = true;
        ++marks.counts_.unreachable;
      }
    }
  }

  // A k-way merge in key order; ties in archive order, so that each key's
  // copies come out in precedence order.
  const auto later = [&cursors](std::size_t a, std::size_t b) {
    const KeyCursor& x = *cursors[a];
    const KeyCursor& y = *cursors[b];
    return std::make_tuple(x.label(), x.file_id(), a) > std::make_tuple(y.label(), y.file_id(), b);
  };
  std::vector<std::size_t> heap;
  heap.reserve(cursors.size());
  for (std::size_t a = 0; a < cursors.size(); ++a) {
    if (auto started = cursors[a]->start(); !started) return tl::make_unexpected(started.error());
    if (!cursors[a]->done()) {
      heap.push_back(a);
      std::push_heap(heap.begin(), heap.end(), later);
    }
  }
  std::vector<std::size_t> holding;
  std::vector<Group> groups;
  // The copy each holding archive answers a lookup of the key with, in
  // precedence order: what the resolver would be given.
  std::vector<ResourceCopy> answers;
  while (!heap.empty()) {
    holding.clear();
    const std::string_view label = cursors[heap.front()]->label();
    const std::uint32_t file_id = cursors[heap.front()]->file_id();
    while (!heap.empty() && cursors[heap.front()]->file_id() == file_id &&
           cursors[heap.front()]->label() == label) {
      std::pop_heap(heap.begin(), heap.end(), later);
      holding.push_back(heap.back());
      heap.pop_back();
    }
    ++marks.counts_.distinct_keys;
    groups.clear();
    answers.clear();
    for (const std::size_t a : holding) {
      auto groupOrErr = cursors[a]->take(answers);
      if (!groupOrErr) return tl::make_unexpected(std::move(groupOrErr.error()));
      groups.push_back(*groupOrErr);
    }
    if (!answers.empty()) ++marks.counts_.reachable_keys;
    if (const auto serving = LayeredResourceResolver::serving_holder(answers)) {
      const ResourceCopy& served = answers[*serving];
      marks.serves_[served.source][served.position] = true;
      for (std::size_t g = 0; g < groups.size(); ++g) {
        if (holding[g] == served.source) continue;
        std::vector<bool>& hidden = marks.hidden_[holding[g]];
        groups[g].for_each_position([&](std::uint32_t p) {
          hidden[p] = true;
          ++marks.counts_.hidden;
        });
      }
    }
    for (const std::size_t a : holding) {
      if (!cursors[a]->done()) {
        heap.push_back(a);
        std::push_heap(heap.begin(), heap.end(), later);
      }
    }
  }
  return marks;
}

}  // namespace brindlecot_content::repository
