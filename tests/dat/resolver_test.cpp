// SPDX-License-Identifier: MIT
#include <map>

#include <gtest/gtest.h>

#include "brindlecot_dat/lib.hpp"

namespace {

using brindlecot_dat::DatError;
using brindlecot_dat::LayeredResourceResolver;
using brindlecot_dat::ResourceCopy;
using brindlecot_dat::ResourceKey;
using brindlecot_dat::ResourceMetadata;
using brindlecot_dat::ResourceSource;
using brindlecot_dat::Result;
using brindlecot_dat::utils::ByteBuffer;

// A source holding at most one resource, counting how often it is asked.
class FakeSource final : public ResourceSource {
 public:
  // What a fake holds. With fail_read set, lookups still succeed and only reading the content
  // fails, so a source can be chosen first and fail afterwards.
  struct Held {
    std::uint32_t file_id;
    bool fallback;
    std::string content;
    bool fail_read = false;
  };
  // Without a value the fake holds nothing: its lookups find no copy and its reads return
  // NotFound.
  explicit FakeSource(std::optional<Held> held) : held_(std::move(held)) {}

  // Counts the call before looking at the key, so misses are counted as well; the tests rely on
  // this to see which sources were asked.
  Result<ByteBuffer> get_file_by_key(ResourceKey key) const override {
    ++file_calls;
    if (!holds(key)) return tl::make_unexpected(DatError(DatError::NotFound{key.file_id}));
    if (held_->fail_read) return tl::make_unexpected(DatError(DatError::Corruption{"broken"}));
    return ByteBuffer(std::span(reinterpret_cast<const std::uint8_t*>(held_->content.data()),
                                held_->content.size()));
  }
  // Leaves the copy's source index unset, since a source does not know its place in a resolver's
  // list. The tests below expect the resolver to fill it in.
  std::optional<ResourceCopy> find_by_key(ResourceKey key) const override {
    ++lookup_calls;
    if (!holds(key)) return std::nullopt;
    ResourceCopy copy;
    copy.position = kPosition;
    copy.entry.file_id = held_->file_id;
    copy.entry.size = static_cast<std::uint32_t>(held_->content.size());
    copy.entry.flags = held_->fallback ? brindlecot_dat::archive::ZevEntry::kFlagFallback : 0;
    return copy;
  }
  // Does not depend on what is held: even an empty fake reports the namespace "ns".
  bool has_namespace(std::string_view label) const override { return label == "ns"; }

  // Where each fake keeps its one resource, as an archive's lookup reports it.
  static constexpr std::uint32_t kPosition = 7;
  // Mutable because the overridden queries are const, and public so that the tests can read the
  // counts.
  mutable int file_calls = 0;
  mutable int lookup_calls = 0;

 private:
  // Tests held_ first, so the callers above may dereference it once this has returned true.
  bool holds(ResourceKey key) const {
    return held_ && key.namespace_ == "ns" && key.file_id == held_->file_id;
  }
  std::optional<Held> held_;
};

constexpr std::uint32_t kId = 0x0E000007;
const ResourceKey kKey{"ns", kId};

// A resolver over fakes, together with the fakes themselves. Both share the same objects, so the
// counters show what the resolver asked, and index i means the same source in `fakes` and in the
// resolver's list.
struct Stack {
  std::vector<std::shared_ptr<FakeSource>> fakes;
  // Starts with no sources, because the list is only put together in the constructor's body, and
  // is replaced there.
  LayeredResourceResolver resolver{{}};

  explicit Stack(std::vector<std::optional<FakeSource::Held>> held) {
    std::vector<std::shared_ptr<const ResourceSource>> sources;
    for (auto& h : held) {
      fakes.push_back(std::make_shared<FakeSource>(std::move(h)));
      sources.push_back(fakes.back());
    }
    resolver = LayeredResourceResolver(std::move(sources));
  }
  // Returns the content served, or the error's message behind "error: ". It runs a real query and
  // so raises the counters.
  std::string file() const {
    auto bytesOrErr = resolver.get_file_by_key(kKey);
    return bytesOrErr ? std::string(bytesOrErr->begin(), bytesOrErr->end())
                      : "error: " + bytesOrErr.error().message();
  }
  // Counts in list order, accumulated since the stack was built.
  std::vector<int> lookup_calls() const {
    std::vector<int> calls;
    for (const auto& f : fakes) calls.push_back(f->lookup_calls);
    return calls;
  }
  std::vector<int> file_calls() const {
    std::vector<int> calls;
    for (const auto& f : fakes) calls.push_back(f->file_calls);
    return calls;
  }
};

const std::optional<FakeSource::Held> kNone;
// The order of the parameters differs from that of Held's fields; both flags are bool, so swapping
// them would compile unnoticed.
FakeSource::Held held(const char* content, bool fallback = false, bool fail = false) {
  return {kId, fallback, content, fail};
}

TEST(LayeredResourceResolver, NoSources) {
  const LayeredResourceResolver resolver({});
  EXPECT_EQ(resolver.get_metadata_by_key(kKey), std::nullopt);
  auto bytesOrErr = resolver.get_file_by_key(kKey);
  ASSERT_FALSE(bytesOrErr);
  // The ID is printed as eight uppercase hex digits with the leading zero kept.
  EXPECT_EQ(bytesOrErr.error().message(), "File ID 0E000007 not found in provider");
}

// Which source serves the key, and which sources each query asks: the first
// non-fallback entry wins and ends the search, else the first fallback one;
// the chosen source's error comes back as it is.
TEST(LayeredResourceResolver, ChoosesOneSourceAndAsksNoMoreThanItNeeds) {
  // Both lists of calls need one number for each source in the stack, as they are compared whole.
  struct Case {
    const char* name;
    std::vector<std::optional<FakeSource::Held>> stack;
    std::string file;
    std::vector<int> lookup_calls;  // by the file lookup
    std::vector<int> file_calls;
    std::optional<ResourceMetadata> metadata;
  };
  // In the second case the first source's fallback is only remembered, the second source misses
  // and the third ends the search: three lookups, but one read, from the third. A broken fallback
  // still lets the later source be looked up, yet that source is never read in its place.
  const Case cases[] = {
      {"first non-fallback wins, later sources are not asked",
       {kNone, held("two"), held("three")},
       "two",
       {1, 1, 0},
       {0, 1, 0},
       ResourceMetadata{kId, 3, false}},
      {"a non-fallback beats an earlier fallback",
       {held("first", true), kNone, held("third")},
       "third",
       {1, 1, 1},
       {0, 0, 1},
       ResourceMetadata{kId, 5, false}},
      {"only fallbacks: the first one",
       {kNone, held("two", true), held("three", true)},
       "two",
       {1, 1, 1},
       {0, 1, 0},
       ResourceMetadata{kId, 3, true}},
      {"the chosen source's error is not masked",
       {held("broken", false, true), held("good")},
       "error: Corruption detected: broken",
       {1, 0},
       {1, 0},
       ResourceMetadata{kId, 6, false}},
      {"nor that of a chosen fallback",
       {held("broken", true, true), held("also", true)},
       "error: Corruption detected: broken",
       {1, 1},
       {1, 0},
       ResourceMetadata{kId, 6, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new stack for each case, so the counters start from zero.
    Stack s(c.stack);
    EXPECT_EQ(s.file(), c.file);
    EXPECT_EQ(s.lookup_calls(), c.lookup_calls);
    EXPECT_EQ(s.file_calls(), c.file_calls);
    // The metadata query asks the same sources again, and no file.
    EXPECT_EQ(s.resolver.get_metadata_by_key(kKey), c.metadata);
    // The counters accumulate, so a second query that stops at the same source doubles them: {1,
    // 1, 0} becomes {2, 2, 0}. Metadata comes from the lookup alone, which is why a source whose
    // read fails still reports its size.
    std::vector<int> twice = c.lookup_calls;
    for (int& calls : twice) calls *= 2;
    EXPECT_EQ(s.lookup_calls(), twice);
    EXPECT_EQ(s.file_calls(), c.file_calls);
  }
}

TEST(LayeredResourceResolver, AbsentKeyIsNotFoundWithItsFileId) {
  Stack s({kNone, kNone});
  auto bytesOrErr = s.resolver.get_file_by_key({"ns", 0xABC});
  ASSERT_FALSE(bytesOrErr);
  ASSERT_NE(bytesOrErr.error().get_if<DatError::NotFound>(), nullptr);
  EXPECT_EQ(bytesOrErr.error().get_if<DatError::NotFound>()->file_id, 0xABCU);
  // A fake would return the same NotFound if it were read, so only the counts show that the
  // resolver made the error itself once no lookup had found the key.
  EXPECT_EQ(s.file_calls(), (std::vector<int>{0, 0}));
}

// Existence and metadata are what the one lookup answers, one call each.
TEST(ResourceSource, ExistsAndMetadataAreTheLookups) {
  // FakeSource defines neither of the two queries used here; they come from the base class and go
  // through find_by_key, as the counter shows.
  const FakeSource source(held("x", true));
  EXPECT_TRUE(source.exists_by_key(kKey));
  EXPECT_EQ(source.lookup_calls, 1);
  EXPECT_EQ(source.get_metadata_by_key(kKey), (ResourceMetadata{kId, 1, true}));
  EXPECT_EQ(source.lookup_calls, 2);
  EXPECT_FALSE(source.exists_by_key({"ns", kId + 1}));
  EXPECT_EQ(source.get_metadata_by_key({"ns", kId + 1}), std::nullopt);
}

// The copy a fake in the stack reports, at `source` in the resolver's list.
ResourceCopy copy_in(std::size_t source, std::uint32_t size, bool fallback) {
  ResourceCopy copy;
  copy.source = source;
  copy.position = FakeSource::kPosition;
  copy.entry.file_id = kId;
  copy.entry.size = size;
  copy.entry.flags = fallback ? brindlecot_dat::archive::ZevEntry::kFlagFallback : 0;
  return copy;
}

// The serving copy is the one the source's lookup returned, with the
// source's position in the list: nothing of it is lost or remade.
TEST(LayeredResourceResolver, ServingSourceIsTheOneTheLookupsChoose) {
  const struct {
    const char* name;
    std::vector<std::optional<FakeSource::Held>> held;
    std::optional<ResourceCopy> served;
    std::vector<int> lookup_calls;
  } cases[] = {
      {"no source", {}, std::nullopt, {}},
      {"absent everywhere", {kNone, kNone}, std::nullopt, {1, 1}},
      {"first regular entry", {kNone, held("two"), held("three")}, copy_in(1, 3, false), {1, 1, 0}},
      {"regular after a fallback",
       {held("first", true), kNone, held("third")},
       copy_in(2, 5, false),
       {1, 1, 1}},
      {"only fallbacks",
       {kNone, held("two", true), held("three", true)},
       copy_in(1, 3, true),
       {1, 1, 1}},
  };
  for (const auto& c : cases) {
    Stack s(c.held);
    EXPECT_EQ(s.resolver.find_serving_source(kKey), c.served) << c.name;
    EXPECT_EQ(s.lookup_calls(), c.lookup_calls) << c.name;
    // Choosing a source must not read any content. With no sources this compares two empty lists.
    EXPECT_EQ(s.file_calls(), std::vector<int>(c.held.size(), 0)) << c.name;
  }
}

}  // namespace

namespace {

// Every stack of three sources in which each is absent, a regular holder or
// a fallback holder: all holders are listed in order, each with the copy its
// lookup returned, and the one marked as serving is the one the resolver's
// own lookups serve from.
TEST(LayeredResourceResolverHolders, AgreeWithTheLookupsOnEveryStackOfThree) {
  // The order matters: the values 0, 1 and 2 are the base-3 digits decoded below.
  enum Kind { kAbsent, kRegular, kFallback };
  for (int code = 0; code < 27; ++code) {
    std::vector<std::optional<FakeSource::Held>> stack;
    std::vector<ResourceCopy> expected;
    // Reads `code` as three base-3 digits, the lowest for the first source. Code 5 is 2 + 1 * 3,
    // so the first source is a fallback holder, the second a regular one and the third absent; 27
    // codes cover every combination.
    for (int i = 0, c = code; i < 3; ++i, c /= 3) {
      const auto kind = static_cast<Kind>(c % 3);
      if (kind == kAbsent) {
        stack.push_back(kNone);
        continue;
      }
      // Contents of 1, 2 and 3 bytes give each source a size of its own, so a copy taken from the
      // wrong source would show.
      const std::string content(static_cast<std::size_t>(i) + 1, 'x');
      stack.push_back(FakeSource::Held{kId, kind == kFallback, content});
      expected.push_back(copy_in(static_cast<std::size_t>(i), static_cast<std::uint32_t>(i) + 1,
                                 kind == kFallback));
    }
    const Stack s(std::move(stack));
    const auto found = s.resolver.find_holding_sources(kKey);
    SCOPED_TRACE(code);
    EXPECT_EQ(found.holders, expected);
    const auto served = s.resolver.find_serving_source(kKey);
    // Stops the test on a mismatch, since both values are dereferenced below once `served` is
    // known to be set.
    ASSERT_EQ(found.serving.has_value(), served.has_value());
    if (!served) continue;
    // `serving` is an index into the holders, not into the resolver's sources. With code 9 only
    // the third source holds the key, so `serving` is 0 while the copy's source is 2.
    EXPECT_EQ(found.holders[*found.serving], *served);
    EXPECT_EQ(s.resolver.get_metadata_by_key(kKey), served->metadata());
  }
}

TEST(LayeredResourceResolverHolders, ServingHolder) {
  // Source and size stay zero, because only the fallback flag is meant to decide the choice here.
  const auto holder = [](bool fallback) { return copy_in(0, 0, fallback); };
  struct Case {
    std::vector<ResourceCopy> holders;
    std::optional<std::size_t> serving;
  };
  // The first regular holder wins wherever it stands, so fallback, regular, regular gives 1. With
  // fallbacks alone it is index 0, and an empty list has no serving holder.
  const Case cases[] = {
      {{}, std::nullopt},
      {{holder(false)}, 0},
      {{holder(true)}, 0},
      {{holder(true), holder(true)}, 0},
      {{holder(true), holder(false), holder(false)}, 1},
      {{holder(true), holder(true), holder(false)}, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LayeredResourceResolver::serving_holder(c.holders), c.serving);
  }
}

}  // namespace
