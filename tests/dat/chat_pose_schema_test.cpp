// SPDX-License-Identifier: MIT
// The chat pose table document's JSON Schema, docs/chat-pose-table.schema.json,
// held to the writer and the reader: the members it names are the ones
// to_document writes, the ones it requires are the ones read_document cannot
// do without, and its constants and limits are the reader's and the encoder's.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "brindlecot_dat/file_type/chat_pose_document.hpp"
#include "brindlecot_dat/file_type/chat_pose_table_edit.hpp"

namespace {

namespace cpt = brindlecot_dat::file_type::chat_pose_table;
using nlohmann::json;

std::string read_source(const std::string& name) {
  const std::string path = std::string(BRINDLECOT_SOURCE_DIR) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

json load_schema() { return json::parse(read_source("docs/chat-pose-table.schema.json")); }

const json& schema() {
  static const json loaded = load_schema();
  return loaded;
}

// A subschema with every "#/$defs/..." it refers to merged in, its own
// keywords first.
json flattened(const json& node) {
  json out = node;
  out.erase("$ref");
  if (node.contains("$ref")) {
    const std::string ref = node.at("$ref");
    constexpr std::string_view kDefs = "#/$defs/";
    if (ref.rfind(kDefs, 0) != 0) throw std::runtime_error("a reference outside $defs: " + ref);
    const json target = flattened(schema().at("$defs").at(ref.substr(kDefs.size())));
    for (const auto& [key, value] : target.items()) {
      if (!out.contains(key)) out[key] = value;
    }
  }
  return out;
}

std::set<std::string> keys(const json& object) {
  std::set<std::string> names;
  for (const auto& [key, value] : object.items()) names.insert(key);
  return names;
}

// The three kinds of object, as JSON pointers into a document and their schemas.
std::vector<std::pair<std::string, json>> objects() {
  const json& properties = schema().at("properties");
  return {{"", schema()},
          {"/chat_pose_hash/0", flattened(properties.at("chat_pose_hash").at("items"))},
          {"/chat_emote_hash/0", flattened(properties.at("chat_emote_hash").at("items"))}};
}

cpt::EditableString kept(std::string text) {
  cpt::EditableString s(std::move(text));
  s.stored = std::vector<std::uint8_t>{0xEF, 0xBB, 0xBF, 'x'};
  s.padding = {0x01};
  return s;
}

// A table with every optional part the document can hold, trailing bytes and
// missing padding both (which the reader refuses together).
cpt::EditableChatPoseTable full_table() {
  cpt::EditableChatPoseTable t;
  t.id = 7;
  t.chat_pose_word = 1;
  t.chat_emote_word = 2;
  t.chat_pose_entries.push_back({.token = kept("wave"), .pose = kept("Wave"), .discarded = true});
  t.chat_emote_entries.push_back({.pose = kept("Wave"),
                                  .my_emote = kept("You wave."),
                                  .other_emote = kept("waves."),
                                  .discarded = true});
  t.trailing = {0xAA};
  t.missing_padding = 1;
  return t;
}

cpt::EditablePoseEntry pose_entry(std::string token) {
  return {.token = std::move(token), .pose = std::string("Wave")};
}

json full_document() { return json::parse(cpt::to_document(full_table())); }

bool readable(const json& document) { return cpt::read_document(document.dump()).has_value(); }

TEST(ChatPoseSchema, NamesExactlyTheMembersTheWriterWrites) {
  const json document = full_document();
  for (const auto& [pointer, object_schema] : objects()) {
    EXPECT_EQ(keys(document.at(json::json_pointer(pointer))), keys(object_schema.at("properties")))
        << "at \"" << pointer << "\"";
    EXPECT_EQ(object_schema.at("additionalProperties"), false) << "at \"" << pointer << "\"";
  }
}

TEST(ChatPoseSchema, RequiresExactlyWhatTheReaderCannotDoWithout) {
  // Both together are refused, as the schema's "not" says.
  json document = full_document();
  EXPECT_FALSE(readable(document));
  EXPECT_EQ(schema().at("not").at("required"), (json{"missing_padding", "trailing"}));
  document.erase("missing_padding");
  ASSERT_TRUE(readable(document)) << cpt::read_document(document.dump()).error().display();

  for (const auto& [pointer, object_schema] : objects()) {
    const json& required = object_schema.at("required");
    for (const std::string& name : keys(object_schema.at("properties"))) {
      json without = document;
      without[json::json_pointer(pointer)].erase(name);
      const bool is_required = std::find(required.begin(), required.end(), name) != required.end();
      EXPECT_EQ(readable(without), !is_required) << "\"" << pointer << "\" without " << name;
    }
  }
}

TEST(ChatPoseSchema, ConstantsAndLimitsAreTheReaders) {
  const json& properties = schema().at("properties");
  EXPECT_EQ(properties.at("format").at("const"), std::string(cpt::kDocumentFormat));
  EXPECT_EQ(properties.at("version").at("const"), cpt::kDocumentVersion);

  // Neither of the two that go not together, so that each is tried alone.
  json document = full_document();
  document.erase("trailing");
  document.erase("missing_padding");
  ASSERT_TRUE(readable(document));
  for (const auto& [pointer, object_schema] : objects()) {
    for (const auto& [name, member] : object_schema.at("properties").items()) {
      const json property = flattened(member);
      json changed = document;
      json& value = changed[json::json_pointer(pointer)][name];
      const auto accepts = [&](json v) {
        value = std::move(v);
        return readable(changed);
      };
      if (property.contains("maximum")) {
        const std::int64_t most = property.at("maximum");
        const std::int64_t least = property.at("minimum");
        EXPECT_TRUE(accepts(most)) << name;
        EXPECT_TRUE(accepts(least)) << name;
        EXPECT_FALSE(accepts(most + 1)) << name;
        EXPECT_FALSE(accepts(least - 1)) << name;
      }
      if (property.contains("pattern")) {
        const std::regex pattern(property.at("pattern").get<std::string>());
        for (const char* hex : {"", "00aB", "0", "0g", "00 "}) {
          EXPECT_EQ(accepts(hex), std::regex_search(hex, pattern))
              << name << " = \"" << hex << "\"";
        }
        if (property.contains("maxLength")) {
          const std::size_t most = property.at("maxLength");
          EXPECT_TRUE(accepts(std::string(most, 'f'))) << name;
          EXPECT_FALSE(accepts(std::string(most + 2, 'f'))) << name;
        }
      }
    }
  }
}

// What the reader takes but the encoder refuses, as the schema bounds it: a
// list's entries and a text's length (at least one byte a character).
TEST(ChatPoseSchema, ListAndTextLimitsAreTheEncoders) {
  const json& properties = schema().at("properties");
  const std::size_t entries = properties.at("chat_pose_hash").at("maxItems");
  EXPECT_EQ(properties.at("chat_emote_hash").at("maxItems"), entries);
  cpt::EditableChatPoseTable table;
  for (std::size_t i = 0; i < entries; ++i) {
    table.chat_pose_entries.push_back(pose_entry(std::to_string(i)));
  }
  EXPECT_TRUE(table.encode().has_value());
  table.chat_pose_entries.push_back(pose_entry("one more"));
  EXPECT_FALSE(table.encode().has_value());

  const json pose_entry_schema = objects()[1].second;
  const std::size_t most =
      flattened(pose_entry_schema.at("properties").at("token")).at("maxLength");
  cpt::EditableChatPoseTable one;
  one.chat_pose_entries.push_back(pose_entry(std::string(most, 'a')));
  EXPECT_TRUE(one.encode().has_value());
  one.chat_pose_entries[0].token = std::string(most + 1, 'a');
  EXPECT_FALSE(one.encode().has_value());
}

// The example of docs/chat-pose-table-document.md, its first JSON block, is a
// document as the writer writes it: read, encoded, decoded and written again,
// it is the same text.
TEST(ChatPoseSchema, ThePagesExampleIsStable) {
  const std::string page = read_source("docs/chat-pose-table-document.md");
  const std::string open = "```json\n";
  const std::size_t start = page.find(open);
  ASSERT_NE(start, std::string::npos);
  const std::size_t end = page.find("```", start + open.size());
  ASSERT_NE(end, std::string::npos);
  const std::string example = page.substr(start + open.size(), end - start - open.size());

  const auto document = cpt::read_document(example);
  ASSERT_TRUE(document.has_value()) << document.error().display();
  const auto bytes = document->encode();
  ASSERT_TRUE(bytes.has_value()) << bytes.error().display();
  const auto table = cpt::EditableChatPoseTable::read(bytes->span());
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(cpt::to_document(*table), example);
}

}  // namespace
