// SPDX-License-Identifier: MIT
#include "bench_data.hpp"

#include <array>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

namespace brindlecot_bench {
namespace {

using brindlecot_fixtures::ChatPoseTableBuilder;
using brindlecot_fixtures::EntryRecord;
using brindlecot_fixtures::label_field;
using brindlecot_fixtures::NamespaceRecord;

// SplitMix64: std's distributions differ between standard libraries, and
// the inputs must be the same bytes everywhere.
class Rng {
 public:
  // Every seed is usable, zero included, because next() adds its constant before it mixes.
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    // The state moves by a fixed odd step and wraps modulo 2^64, so it passes through every 64-bit
    // value before it repeats. Only the mixed copy z is returned; the stored state stays a plain
    // counter.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform enough in [0, n) for picking words.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  // Uses up one draw whatever the answer, so adding or removing a call shifts everything generated
  // after it. n must not be zero, as below() takes a remainder by it.
  bool one_in(std::size_t n) { return below(n) == 0; }

 private:
  std::uint64_t state_;
};

// Order and count matter as much as the contents: word() picks by index modulo the array size, so
// inserting a syllable changes the generated words. Each syllable starts with a lower-case ASCII
// letter, which the capitalising in distinct_words() relies on.
constexpr std::array<std::string_view, 48> kSyllables = {
    "wa",  "ve",  "bo",  "cla", "pa",  "lau", "gh",  "da",  "nce", "shr", "ug",  "no",
    "d",   "poi", "nt",  "sa",  "lu",  "te",  "kne", "el",  "pr",  "ay",  "fle", "x",
    "yaw", "n",   "che", "er",  "sal", "cry", "sob", "hi",  "he",  "llo", "gr",  "in",
    "wi",  "nk",  "sm",  "ile", "fro", "wn",  "ta",  "unt", "ro",  "ar",  "mo",  "ck"};

constexpr std::array<std::string_view, 24> kVerbs = {
    "wave", "bow",    "cheer", "clap", "laugh", "point", "kneel",  "pray",
    "flex", "yawn",   "grin",  "wink", "smile", "frown", "taunt",  "roar",
    "mock", "salute", "shrug", "nod",  "dance", "sigh",  "beckon", "stretch"};

constexpr std::array<std::string_view, 24> kPhrases = {"",
                                                       "gracefully",
                                                       "at everyone",
                                                       "with a flourish",
                                                       "out loud",
                                                       "a little jig",
                                                       "in quiet meditation",
                                                       "smartly",
                                                       "in prayer",
                                                       "to the crowd",
                                                       "at the sky",
                                                       "under their breath",
                                                       "with great enthusiasm",
                                                       "without a word",
                                                       "towards the horizon",
                                                       "while humming a tune",
                                                       "and looks around",
                                                       "in disbelief",
                                                       "half-heartedly",
                                                       "with both hands raised high",
                                                       "at nobody in particular",
                                                       "for a moment",
                                                       "politely",
                                                       "like nobody is watching"};

// A word of two to four syllables, 3 to about 12 bytes.
std::string word(Rng& rng) {
  std::string out;
  const std::size_t parts = 2 + rng.below(3);
  for (std::size_t i = 0; i < parts; ++i) out += kSyllables[rng.below(kSyllables.size())];
  return out;
}

// Distinct words; every 50th or so gets a non-ASCII letter.
std::vector<std::string> distinct_words(Rng& rng, std::size_t count, bool capitalise) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> out;
  out.reserve(count);
  // A repeated word is dropped and drawn again, so this ends only if count distinct words exist.
  // Two to four picks from 48 syllables give 2,304 + 110,592 + 5,308,416 sequences, far above the
  // 65,535 asked for here, even though some sequences spell the same word.
  while (out.size() < count) {
    std::string w = word(rng);
    // The test short-circuits: with capitalise set, the one-in-20 draw is not made, so the two
    // modes advance the generator differently. The arithmetic holds for lower-case ASCII only: 'w'
    // is 119 - 97 + 65 = 87, 'W'.
    if (capitalise || rng.one_in(20)) w[0] = static_cast<char>(w[0] - 'a' + 'A');
    if (rng.one_in(50)) w += "\xC3\xA9";  // é
    // insert() stores its own copy of the word, so w can still be moved into the result
    // afterwards.
    if (seen.insert(w).second) out.push_back(std::move(w));
  }
  return out;
}

// Makes three draws, for verb, phrase and ending, whichever person is asked for. The same picks
// give "You wave gracefully." or "waves gracefully."; the second form has no subject.
std::string sentence(Rng& rng, bool first_person) {
  const std::string_view verb = kVerbs[rng.below(kVerbs.size())];
  const std::string_view phrase = kPhrases[rng.below(kPhrases.size())];
  std::string out = first_person ? fmt::format("You {}", verb) : fmt::format("{}s", verb);
  // The space belongs to the phrase, so an empty phrase leaves none before the ending.
  if (!phrase.empty()) out += fmt::format(" {}", phrase);
  out += rng.one_in(50) ? "\xE2\x80\xA6" : ".";  // … or a full stop
  return out;
}

}  // namespace

Bytes largest_chat_pose_table() {
  // One generator feeds all the steps below, so their order is part of the result: one more draw
  // while making tokens would change the poses and texts too.
  Rng rng(0x0E000007);
  const std::vector<std::string> tokens = distinct_words(rng, kMaxTableEntries, false);
  const std::vector<std::string> poses = distinct_words(rng, kMaxTableEntries, true);

  ChatPoseTableBuilder table;
  table.poses.reserve(kMaxTableEntries);
  table.emotes.reserve(kMaxTableEntries);
  // Poses are drawn with replacement, so several tokens can share a pose and some poses may have
  // no token.
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    // Pose names are capitalised and tokens mostly not, so a lower-case
    // pose name is never a key of the pose map.
    std::string pose = rng.one_in(100) ? word(rng) : poses[rng.below(poses.size())];
    table.pose(tokens[i], pose);
  }
  for (const std::string& pose : poses) {
    table.emote(pose, sentence(rng, true), sentence(rng, false));
  }
  return table.build();
}

ArchiveImage table_archive(const Bytes& table) {
  using brindlecot_fixtures::Entry;
  std::vector<Entry> entries;
  entries.push_back({kChatPoseNamespace, kChatPoseId, table, true, false});
  // Neighbours, so that the lookup is not the only record of its span.
  for (std::uint32_t i = 0; i < 32; ++i) {
    // These ids run from 0x0E000100 to 0x0E00011F, all above the table's 0x0E000007, which makes
    // the table the lowest of 33 ids in its namespace.
    entries.push_back(
        {kChatPoseNamespace, 0x0E000100 + i, brindlecot_fixtures::to_bytes("x"), false, false});
    entries.push_back(
        {"eor/cell", 0x01000000 + i, brindlecot_fixtures::to_bytes("cell"), false, false});
  }
  // Forged: the measured figures (docs/performance.md) are those of these
  // exact bytes, frames without a checksum.
  return brindlecot_fixtures::forge_archive(std::move(entries), {"eor/sound"});
}

ArchiveImage many_namespaces_archive(std::uint32_t namespace_count) {
  ArchiveImage image;
  // One byte serves all entries: each record below points at offset 24, where the data begins.
  image.data = {'x'};
  image.namespaces.reserve(namespace_count);
  image.entries.reserve(namespace_count);
  for (std::uint32_t i = 0; i < namespace_count; ++i) {
    // Zero-padded numbers sort in label order, as the format requires.
    const auto field = label_field(fmt::format("content/ns{:08}", i));
    // Namespace i starts at entry index i and spans one entry, so both lists must grow in step.
    // The eight digits keep label order up to 100,000,000 namespaces; a ninth digit would sort too
    // early.
    image.namespaces.push_back(NamespaceRecord{field, i, 1});
    EntryRecord entry;
    entry.field = field;
    entry.file_id = 1;
    entry.offset = 24;
    entry.size = 1;
    entry.comp_size = 1;
    image.entries.push_back(entry);
  }
  // Call this once the records are complete. Code that wants a false header count, such as
  // count-max-sparse in make_bounds_inputs.cpp, sets it after this call.
  image.sync();
  return image;
}

ArchiveImage one_span_archive(std::string_view label, std::uint32_t count, std::uint32_t first_id,
                              std::uint32_t step, const Bytes& data) {
  ArchiveImage image;
  image.data = data;
  const auto field = label_field(label);
  image.namespaces.push_back(NamespaceRecord{field, 0, count});
  image.entries.resize(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    EntryRecord& entry = image.entries[i];
    entry.field = field;
    // Unsigned 32-bit arithmetic: ids ascend only while step is not zero and first_id + step *
    // (count - 1) fits 32 bits. With first_id 2 and step 2, entries 0, 1 and 2 get ids 2, 4 and 6.
    entry.file_id = first_id + step * i;
    entry.offset = 24;
    // The data must be smaller than 4 GiB for its length to survive the cast.
    entry.size = static_cast<std::uint32_t>(data.size());
    entry.comp_size = entry.size;
  }
  image.sync();
  return image;
}

ArchiveImage span_archive(std::uint32_t entry_count) {
  // Entry i gets id 2 * (i + 1), the formula lookup_keys() in benchmarks.cpp uses for present
  // keys; its absent keys, 2 * i + 1, fall between them.
  return one_span_archive(kSpanNamespace, entry_count, 2, 2, {});
}

Bytes text_content(std::size_t size, std::uint64_t seed) {
  Rng rng(seed);
  // A vocabulary of a few thousand words per entry, as a page of prose
  // repeats its words: zstd finds the repeats, not one long match.
  std::vector<std::string> vocabulary;
  vocabulary.reserve(16384);
  // Built in full on every call, even for a tiny size. Words may repeat here, unlike in
  // distinct_words().
  for (std::size_t i = 0; i < 16384; ++i) vocabulary.push_back(word(rng));
  std::string text;
  // The spare 64 bytes cover the last piece's overshoot. The longest is "You stretch with both
  // hands raised high" with an ellipsis, 42 bytes, plus one separator, so text ends at most 42
  // bytes past size.
  text.reserve(size + 64);
  while (text.size() < size) {
    if (rng.one_in(8)) {
      text += sentence(rng, rng.one_in(2));
    } else {
      text += vocabulary[rng.below(vocabulary.size())];
    }
    text += rng.one_in(12) ? '\n' : ' ';
  }
  // Cuts by bytes to the exact length, in the middle of a word if need be.
  text.resize(size);
  return Bytes(text.begin(), text.end());
}

ArchiveImage text_archive(std::uint32_t entry_count, std::size_t entry_size, std::uint64_t seed) {
  std::vector<brindlecot_fixtures::Entry> entries;
  entries.reserve(entry_count);
  for (std::uint32_t id = 1; id <= entry_count; ++id) {
    // The multiplier keeps runs with neighbouring seeds apart: seed 1 starts at 1000004, which
    // seed 0 would reach only at id 1,000,004.
    entries.push_back(
        {kTextNamespace, id, text_content(entry_size, seed * 1000003 + id), true, false});
  }
  return brindlecot_fixtures::make_archive(std::move(entries));
}

}  // namespace brindlecot_bench
