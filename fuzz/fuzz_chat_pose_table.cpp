// SPDX-License-Identifier: MIT
// Arbitrary bytes as a chat pose table file, then the soul-emote catalog
// built from whatever decodes.
//
// Properties: the decoder agrees with a second, plain reading of the layout
// written here (same table, same end position, or both fail); a failure
// leaves the cursor at 0 and carries one of the frame chains the decoder
// documents over a short-read cause; every text is valid UTF-8. The catalog
// has one entry per distinct key, walks in strictly ascending unsigned byte
// order, and resolves exactly the table's tokens to the table's poses and
// emote texts. The catalog decoded straight from the bytes (the tool's path)
// is the same catalog, or fails with the same error.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brindlecot_content/soul_emote.hpp"
#include "brindlecot_dat/file_type/chat_pose_table.hpp"
#include "fuzz_support.hpp"

namespace {

using brindlecot_content::soul_emote::SoulEmoteCatalog;
using brindlecot_dat::DecodeError;
using brindlecot_dat::IoError;
using brindlecot_dat::file_type::chat_pose_table::ChatEmoteData;
using brindlecot_dat::file_type::chat_pose_table::ChatPoseTable;
using brindlecot_dat::utils::ByteBuffer;
using brindlecot_dat::utils::ByteCursor;
using brindlecot_fuzz::is_valid_utf8;
using brindlecot_fuzz::unsigned_less;

// __FILE__ as the library records it, relative to the source root.
constexpr std::string_view kDecoderSource =
    "crates/brindlecot-dat/src/file_type/chat_pose_table.cpp";

// The layout read the simplest way: a position that only moves forward, a
// check before every read, and the 4-byte padding after every string.
class PlainReader {
 public:
  explicit PlainReader(std::span<const std::uint8_t> input) : input_(input) {}
  std::size_t position() const { return position_; }

  bool u16(std::uint16_t& value) {
    if (!has(2)) return false;
    value = brindlecot_fuzz::load_le<std::uint16_t>(input_, position_);
    position_ += 2;
    return true;
  }
  bool u32(std::uint32_t& value) {
    if (!has(4)) return false;
    value = brindlecot_fuzz::load_le<std::uint32_t>(input_, position_);
    position_ += 4;
    return true;
  }
  bool padded_text(std::string& text) {
    std::uint16_t length = 0;
    if (!u16(length) || !has(length)) return false;
    text = brindlecot_dat::utils::decode_client_text(input_.subspan(position_, length));
    position_ = (position_ + length + 3) / 4 * 4;
    return true;
  }

 private:
  bool has(std::size_t n) const {
    return position_ <= input_.size() && input_.size() - position_ >= n;
  }
  std::span<const std::uint8_t> input_;
  std::size_t position_ = 0;
};

std::optional<ChatPoseTable> plain_decode(std::span<const std::uint8_t> input, std::size_t& end) {
  PlainReader in(input);
  ChatPoseTable table{};
  std::uint16_t count = 0;
  std::uint16_t skipped = 0;
  if (!in.u32(table.id) || !in.u16(count) || !in.u16(skipped)) return std::nullopt;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string token;
    std::string pose;
    if (!in.padded_text(token) || !in.padded_text(pose)) return std::nullopt;
    table.chat_pose_hash[token] = pose;  // the later entry wins
  }
  if (!in.u16(count) || !in.u16(skipped)) return std::nullopt;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string pose;
    ChatEmoteData data;
    if (!in.padded_text(pose) || !in.padded_text(data.my_emote) ||
        !in.padded_text(data.other_emote)) {
      return std::nullopt;
    }
    table.chat_emote_hash[pose] = data;
  }
  end = in.position();
  return table;
}

bool frame_is(const brindlecot_dat::error::ContextFrame& frame, std::string_view message) {
  return frame.message == message && frame.file == kDecoderSource && frame.line > 0;
}

void check_failure(const DecodeError& error, std::size_t size) {
  const auto* io = std::get_if<IoError>(&error.cause());
  FUZZ_CHECK(io != nullptr && io->kind() == IoError::Kind::UnexpectedEof &&
             io->message() == "failed to fill whole buffer");
  const auto& frames = error.frames();
  FUZZ_CHECK(frames.size() == 1 || frames.size() == 2);
  const auto& outer = frames.back();
  if (size < 4) {
    FUZZ_CHECK(frames.size() == 1 && frame_is(outer, "While parsing field 'id' in ChatPoseTable"));
  } else if (size < 8) {
    FUZZ_CHECK(frames.size() == 1 &&
               frame_is(outer, "While parsing field 'chat_pose_hash' in ChatPoseTable"));
  } else if (frames.size() == 1) {
    FUZZ_CHECK(frame_is(outer, "While parsing field 'chat_pose_hash' in ChatPoseTable") ||
               frame_is(outer, "While parsing field 'chat_emote_hash' in ChatPoseTable"));
  } else {
    FUZZ_CHECK(frame_is(frames[0], "While parsing field 'my_emote' in ChatEmoteData") ||
               frame_is(frames[0], "While parsing field 'other_emote' in ChatEmoteData"));
    FUZZ_CHECK(frame_is(outer, "While parsing field 'chat_emote_hash' in ChatPoseTable"));
  }
  FUZZ_CHECK(!error.display().empty());
}

void check_texts(const ChatPoseTable& table) {
  for (const auto& [token, pose] : table.chat_pose_hash) {
    FUZZ_CHECK(is_valid_utf8(token) && is_valid_utf8(pose));
  }
  for (const auto& [pose, data] : table.chat_emote_hash) {
    FUZZ_CHECK(is_valid_utf8(pose) && is_valid_utf8(data.my_emote) &&
               is_valid_utf8(data.other_emote));
  }
}

template <class Map>
void check_ascending(const Map& map) {
  std::optional<std::string_view> previous;
  for (const auto& [key, value] : map) {
    if (previous) FUZZ_CHECK(unsigned_less(*previous, key));
    previous = key;
  }
}

// The same entries, texts and order in both catalogs.
void check_same_catalog(const SoulEmoteCatalog& a, const SoulEmoteCatalog& b) {
  FUZZ_CHECK(a.tokens().size() == b.tokens().size() && a.poses().size() == b.poses().size());
  for (auto i = a.tokens().begin(), j = b.tokens().begin(); i != a.tokens().end(); ++i, ++j) {
    const auto& [key_a, token_a] = *i;
    const auto& [key_b, token_b] = *j;
    FUZZ_CHECK(key_a == key_b && token_a.token == token_b.token && token_a.pose == token_b.pose &&
               token_a.pose_entry.has_value() == token_b.pose_entry.has_value());
  }
  for (auto i = a.poses().begin(), j = b.poses().begin(); i != a.poses().end(); ++i, ++j) {
    const auto& [key_a, pose_a] = *i;
    const auto& [key_b, pose_b] = *j;
    FUZZ_CHECK(key_a == key_b && pose_a.pose == pose_b.pose && pose_a.my_emote == pose_b.my_emote &&
               pose_a.other_emote == pose_b.other_emote);
  }
}

// resolve() must agree with looking the token and its pose up in the table.
void check_resolve(const SoulEmoteCatalog& catalog, const ChatPoseTable& table,
                   std::string_view token) {
  const auto resolution = catalog.resolve(token);
  const auto entry = table.chat_pose_hash.find(std::string(token));
  FUZZ_CHECK(resolution.has_value() == (entry != table.chat_pose_hash.end()));
  if (!resolution) return;
  FUZZ_CHECK(resolution->token == token && resolution->pose == entry->second);
  const auto pose = table.chat_emote_hash.find(entry->second);
  const bool has_pose = pose != table.chat_emote_hash.end();
  FUZZ_CHECK(resolution->my_emote.has_value() == has_pose &&
             resolution->other_emote.has_value() == has_pose);
  if (has_pose) {
    FUZZ_CHECK(*resolution->my_emote == pose->second.my_emote &&
               *resolution->other_emote == pose->second.other_emote);
  }
}

void check_catalog(const ChatPoseTable& table, const SoulEmoteCatalog& catalog,
                   std::span<const std::uint8_t> input) {
  FUZZ_CHECK(catalog.tokens().size() == table.chat_pose_hash.size());
  FUZZ_CHECK(catalog.poses().size() == table.chat_emote_hash.size());
  check_ascending(catalog.tokens());
  check_ascending(catalog.poses());
  for (const auto& [key, token] : catalog.tokens()) {
    FUZZ_CHECK(token.token == key);
    // The pose entry found at building is the one resolve would find.
    const auto pose = catalog.poses().find(token.pose);
    FUZZ_CHECK(token.pose_entry.has_value() == pose.has_value());
    if (pose) FUZZ_CHECK(token.pose_entry->other_emote.data() == pose->other_emote.data());
  }
  for (const auto& [key, pose] : catalog.poses()) {
    FUZZ_CHECK(pose.pose == key);
    const auto source = table.chat_emote_hash.find(std::string(key));
    FUZZ_CHECK(source != table.chat_emote_hash.end() && source->second.my_emote == pose.my_emote &&
               source->second.other_emote == pose.other_emote);
  }

  std::vector<std::string> probes;
  for (const auto& [token, pose] : table.chat_pose_hash) {
    probes.push_back(token);
    // Exact matching only: one byte more, or another case, is another token.
    probes.push_back(token + " ");
    if (!token.empty()) probes.push_back(token.substr(0, token.size() - 1));
    probes.push_back(pose);
    if (probes.size() > 256) break;
  }
  // Tokens straight from the input, which sometimes hit a key.
  for (const std::size_t n : {0UL, 1UL, 2UL, 3UL, 5UL, 8UL}) {
    if (n <= input.size()) probes.emplace_back(brindlecot_fuzz::as_text(input.last(n)));
  }
  for (const auto& token : probes) check_resolve(catalog, table, token);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  ByteCursor cursor{ByteBuffer(input)};
  auto tableOrErr = ChatPoseTable::decode(cursor);
  std::size_t plain_end = 0;
  const auto plain = plain_decode(input, plain_end);
  FUZZ_CHECK(tableOrErr.has_value() == plain.has_value());
  const auto directOrErr = SoulEmoteCatalog::from_table_bytes(ByteBuffer(input));
  FUZZ_CHECK(directOrErr.has_value() == tableOrErr.has_value());
  if (!tableOrErr) {
    FUZZ_CHECK(cursor.position() == 0);
    check_failure(tableOrErr.error(), size);
    FUZZ_CHECK(directOrErr.error().display() == tableOrErr.error().display());
    return 0;
  }
  FUZZ_CHECK(*tableOrErr == *plain);
  FUZZ_CHECK(cursor.position() == plain_end);
  check_texts(*tableOrErr);
  const SoulEmoteCatalog catalog = SoulEmoteCatalog::from_table(*tableOrErr);
  check_catalog(*tableOrErr, catalog, input);
  check_same_catalog(catalog, *directOrErr);
  return 0;
}
