// SPDX-License-Identifier: MIT
#include "json_writer.hpp"

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "skip.hpp"

namespace {

using brindlecot_tools::append_json_string;
using brindlecot_tools::JsonArray;
using brindlecot_tools::JsonLines;
using brindlecot_tools::JsonObject;

// Gives the tests one finished JSON string for a text. append_json_string adds to a buffer, so a
// fresh one is made here for the call and nothing carries over between cases. The flag defaults to
// the form meant for a file; passing true asks for the terminal form.
std::string json(std::string_view text, bool terminal = false) {
  std::string out;
  append_json_string(out, text, terminal);
  return out;
}

TEST(JsonWriter, EscapesWhatJsonAndATerminalNeed) {
  using namespace std::string_literals;
  // The texts are std::string so that a NUL written with the s suffix is kept as part of the text.
  const struct {
    std::string_view name;
    std::string text;
    std::string file;
    std::string terminal;
  } cases[] = {
      {"plain", "eor/portal", R"("eor/portal")", R"("eor/portal")"},
      {"UTF-8 letters", "caf\xc3\xa9 \xe4\xb9\xbe", "\"caf\xc3\xa9 \xe4\xb9\xbe\"",
       "\"caf\xc3\xa9 \xe4\xb9\xbe\""},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")"},
      {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")", R"("\b\f\n\r\t")"},
      {"other C0, NUL", "\x1b[1m\0"s, R"("\u001b[1m\u0000")", R"("\u001b[1m\u0000")"},
      {"DEL, C1, RLO, isolate", "\x7f\xc2\x9b\xe2\x80\xae\xe2\x81\xa6",
       R"("\u007f\u009b\u202e\u2066")", R"("\u007f\u009b\u202e\u2066")"},
      // Shown as nothing: escaped only for a terminal.
      {"zero-width, LRM, separators", "a\xe2\x80\x8b\xe2\x80\x8e\xe2\x80\xa8",
       "\"a\xe2\x80\x8b\xe2\x80\x8e\xe2\x80\xa8\"", R"("a\u200b\u200e\u2028")"},
      {"invalid UTF-8 becomes U+FFFD",
       "a\xff"
       "b",
       "\"a\xef\xbf\xbd"
       "b\"",
       "\"a\xef\xbf\xbd"
       "b\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json(c.text), c.file) << c.name;
    EXPECT_EQ(json(c.text, true), c.terminal) << c.name;
  }
}

// Members come out in call order, with commas placed between them. The number is 2^64 - 1, so it
// must be written from an unsigned 64-bit value with no loss, and raw puts its text in without
// quotes.
TEST(JsonWriter, ObjectsInTheOrderWritten) {
  std::string out;
  JsonObject(out)
      .string("archive", "a\"b")
      .number("size", 18446744073709551615ULL)
      .boolean("ok", false)
      .null("reason")
      .raw("holders", "[]")
      .close();
  EXPECT_EQ(out, R"({"archive":"a\"b","size":18446744073709551615,"ok":false,"reason":null,)"
                 R"("holders":[]})");
}

// A name of any length, though the tools' own are short words.
TEST(JsonWriter, LongMemberNames) {
  const std::string name(60, 'n');
  std::string out;
  JsonObject(out).number(name, 1).number(name + "n", 2).boolean("ok", true).close();
  EXPECT_EQ(out, "{\"" + name + "\":1,\"" + name + "n\":2,\"ok\":true}");
}

// Nested containers on lines: each opens where its member's name ends,
// and only an empty one closes on the line it opened on.
TEST(JsonWriter, ContainersOnLines) {
  std::string out;
  JsonObject top(out, JsonLines{0});
  top.string("name", "a").nested("list");
  JsonArray list(out, JsonLines{1});
  list.element();
  JsonObject first(out, JsonLines{2});
  first.number("n", 1).nested("empty");
  JsonArray(out, JsonLines{3}).close();
  first.close();
  list.element();
  JsonObject(out).number("n", 2).boolean("ok", true).close();
  list.element();
  JsonObject(out, JsonLines{2}).close();
  list.close();
  top.nested("none");
  JsonArray(out, JsonLines{1}).close();
  top.close();
  EXPECT_EQ(out,
            "{\n"
            "  \"name\": \"a\",\n"
            "  \"list\": [\n"
            "    {\n"
            "      \"n\": 1,\n"
            "      \"empty\": []\n"
            "    },\n"
            "    {\"n\":2,\"ok\":true},\n"
            "    {}\n"
            "  ],\n"
            "  \"none\": []\n"
            "}");
  std::string line;
  JsonArray one_line(line);
  for (const char* name : {"x", "y"}) {
    one_line.element();
    JsonObject(line).string("name", name).close();
  }
  one_line.close();
  EXPECT_EQ(line, R"([{"name":"x"},{"name":"y"}])");
}

// Members written once without braces, then taken by many objects.
TEST(JsonWriter, MembersWithoutBraces) {
  std::string shared;
  JsonObject::members_only(shared).string("source", "a.zev").number("n", 3).close();
  EXPECT_EQ(shared, R"("source":"a.zev","n":3)");
  std::string out;
  JsonObject(out).number("id", 1).members(shared).members("").boolean("ok", false).close();
  EXPECT_EQ(out, R"({"id":1,"source":"a.zev","n":3,"ok":false})");
  std::string alone;
  JsonObject(alone).members(shared).close();
  EXPECT_EQ(alone, R"({"source":"a.zev","n":3})");
}

TEST(JsonWriter, Base64) {
  const struct {
    std::string_view bytes;
    std::string_view text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foobar", "Zm9vYmFy"},
      {std::string_view("\xff\xfe\xfd\x00", 4), "//79AA=="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(brindlecot_tools::base64(c.bytes), c.text);
    EXPECT_EQ(brindlecot_tools::from_base64(c.text), std::string(c.bytes)) << c.text;
  }
}

// Only what base64() can have written reads back.
TEST(JsonWriter, Base64ThatBase64DidNotWrite) {
  for (const std::string_view text :
       {"Zg=", "Zg", "Zm9", "Z===", "Zh==", "Zm9=", "Zg==Zm9v", "Zm=v", "Zm9v\n", "Zm9-", "=Zm9"}) {
    EXPECT_EQ(brindlecot_tools::from_base64(text), std::nullopt) << text;
  }
}

// A file name in UTF-8 (on Windows, from UTF-16) is written as it is.
TEST(JsonWriter, FileNamesInUtf8AreWrittenAsTheyAre) {
  std::string out;
  JsonObject(out).path("archive", std::filesystem::path(u8"d/caf\u00e9.zev")).close();
  EXPECT_EQ(out, "{\"archive\":\"d/caf\xc3\xa9.zev\"}");
}

// A file name that is not UTF-8 is shown with U+FFFD, and its bytes are
// given in base64 beside it, so that a script can still open the file.
TEST(JsonWriter, FileNamesThatAreNotUtf8CarryTheirBytes) {
  BRINDLECOT_SKIP_ON_WINDOWS(brindlecot_fixtures::posix_only::kNonUtf8);
  std::string out;
  // The valid name gets no base64 member. In the other, ff is shown as ef bf bd, while "ad" and ff
  // encode to "YWT/", so decoding gives the stored bytes back.
  JsonObject(out).path("archive", "d/caf\xc3\xa9.zev").path("output", "d/bad\xff.zev").close();
  EXPECT_EQ(out,
            "{\"archive\":\"d/caf\xc3\xa9.zev\",\"output\":\"d/bad\xef\xbf\xbd.zev\","
            "\"output_base64\":\"ZC9iYWT/Lnpldg==\"}");
}

}  // namespace
