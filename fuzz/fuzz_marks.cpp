// SPDX-License-Identifier: MIT
// A stack of one to four archives spelled by the input (fuzz_support.hpp,
// decode_stack), mounted from memory in that order, and the marks `ls`
// shows for it (StackIndex::of) checked entry by entry against the
// resolver, the rule stated as the ls tests state it:
// - an entry serves exactly when its archive's own lookup of its key lands
//   on its record (by position, whatever the other copies hold) and the
//   resolver serves the key from that archive; the resolver's serving copy
//   is then that very record;
// - an entry is hidden exactly when the resolver serves its key from
//   another archive (so one archive alone hides nothing);
// - distinct keys are the keys the archives' walks meet, and the hidden
//   count is the number of hidden entries.
// The stacks have keys repeated within a span and across archives, records
// copied whole, fallbacks, empty spans, archives without spans, and spans out
// of file id order, where the search may miss copies or all of them.
#include <cinttypes>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brindlecot_content/repository.hpp"
#include "brindlecot_content/stack_index.hpp"
#include "brindlecot_dat/archive.hpp"
#include "brindlecot_dat/lib.hpp"
#include "fuzz_support.hpp"

namespace {

using brindlecot_content::repository::SourceList;
using brindlecot_content::repository::StackIndex;
using brindlecot_dat::KeyHolders;
using brindlecot_dat::LayeredResourceResolver;
using brindlecot_dat::ResourceCopy;
using brindlecot_dat::archive::ZevReader;

using Key = std::pair<std::string, std::uint32_t>;

char mark(bool serves, bool hidden) { return serves ? 's' : hidden ? 'h' : '-'; }

// The stack as the walks read it, for the report of a mismatch.
void print_stack(const SourceList& sources, const StackIndex& marks) {
  for (std::size_t a = 0; a < sources.size(); ++a) {
    const ZevReader& reader = *sources.archive(a);
    (void)std::fprintf(stderr, "archive %zu:\n", a);
    for (const auto& itemOrErr : reader.entries()) {
      if (!itemOrErr) break;
      const ResourceCopy& item = *itemOrErr;
      const std::string label(reader.namespaces().label(item.namespace_index));
      (void)std::fprintf(stderr, "  %3" PRIu32 "  %s:0x%08" PRIX32 " type %" PRIu32 "%s  %c\n",
                         item.position, label.c_str(), item.entry.file_id, item.entry.type_id,
                         item.is_fallback() ? " fallback" : "",
                         mark(marks.serves(a, item.position), marks.hidden(a, item.position)));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SourceList sources;
  for (const auto& image : brindlecot_fuzz::decode_stack({data, size})) {
    auto readerOrErr =
        ZevReader::from_source(std::make_unique<brindlecot_fuzz::OwnedInputFile>(image.bytes()));
    // The decoder lays out only valid archives.
    FUZZ_CHECK(readerOrErr.has_value());
    std::shared_ptr<const ZevReader> reader = std::move(*readerOrErr);
    sources.push_back(std::move(reader), std::to_string(sources.size()) + ".zev");
  }
  // Reads from memory cannot fail, so neither can the marks.
  const auto marksOrErr = StackIndex::of(sources);
  FUZZ_CHECK(marksOrErr.has_value());
  const StackIndex& marks = *marksOrErr;

  const LayeredResourceResolver resolver(sources.handles());
  // The resolver's answer for each key the walks meet.
  std::map<Key, KeyHolders> keys;
  std::uint64_t hidden = 0;
  for (std::size_t a = 0; a < sources.size(); ++a) {
    const ZevReader& reader = *sources.archive(a);
    for (const auto& itemOrErr : reader.entries()) {
      FUZZ_CHECK(itemOrErr.has_value());
      const ResourceCopy& item = *itemOrErr;
      const std::string label(reader.namespaces().label(item.namespace_index));
      const std::uint32_t id = item.entry.file_id;
      auto [at, added] = keys.try_emplace(Key{label, id});
      if (added) {
        at->second = resolver.find_holding_sources({label, id});
        // The lookup that serves a key one source at a time agrees.
        const auto& h = at->second;
        FUZZ_CHECK(resolver.find_serving_source({label, id}) ==
                   (h.serving ? std::optional(h.holders[*h.serving]) : std::nullopt));
      }
      const KeyHolders& holders = at->second;
      const ResourceCopy* serving = holders.serving ? &holders.holders[*holders.serving] : nullptr;

      const auto found = reader.find_entry_in_namespace(label, id);
      const bool answers = found && found->position == item.position;
      const bool serves = answers && serving != nullptr && serving->source == a;
      const bool hides = serving != nullptr && serving->source != a;
      // The resolver reports where the serving archive's lookup landed.
      if (serving != nullptr && serving->source == a) {
        FUZZ_CHECK(found && serving->position == found->position);
      }
      hidden += hides ? 1 : 0;

      const bool marked_serves = marks.serves(a, item.position);
      const bool marked_hidden = marks.hidden(a, item.position);
      if (marked_serves != serves || marked_hidden != hides) {
        print_stack(sources, marks);
        (void)std::fprintf(stderr,
                           "archive %zu record %" PRIu32 " (%s:0x%08" PRIX32
                           "): marked '%c', the resolver says '%c'\n",
                           a, item.position, label.c_str(), id, mark(marked_serves, marked_hidden),
                           mark(serves, hides));
      }
      FUZZ_CHECK(marked_serves == serves);
      FUZZ_CHECK(marked_hidden == hides);
    }
  }
  const StackIndex::Counts& counts = marks.counts();
  if (counts.distinct_keys != keys.size() || counts.hidden != hidden) {
    print_stack(sources, marks);
    (void)std::fprintf(stderr,
                       "counted %" PRIu64 " distinct keys and %" PRIu64
                       " hidden copies; the walks meet %zu keys and the resolver hides %" PRIu64
                       "\n",
                       counts.distinct_keys, counts.hidden, keys.size(), hidden);
  }
  FUZZ_CHECK(counts.distinct_keys == keys.size());
  FUZZ_CHECK(counts.hidden == hidden);
  return 0;
}
