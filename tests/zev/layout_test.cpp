// SPDX-License-Identifier: MIT
// The folder layout of extract and pack: labels to paths and back, key file
// names, archive folders.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive_builder.hpp"
#include "brindlecot_dat/lib.hpp"
#include "layout.hpp"
#include "platform.hpp"

namespace {

namespace layout = zev_inspector::layout;
using namespace std::string_literals;
using brindlecot_fixtures::kOnWindows;
using brindlecot_fixtures::utf8_path;

// Each row is checked both ways, so the two columns must be exact inverses. A slash separates only
// when it stands alone between two non-empty parts; leading, trailing and doubled slashes are
// escaped, because a bare one would leave an empty component. Dots are escaped at a component's
// start or end and spaces at its end, but neither in between: "a\\..\\b" keeps its dots since the
// component starts with 'a'.
TEST(ZevLayout, LabelsAndTheirPaths) {
  const struct {
    std::string label;
    std::string path;
  } cases[] = {
      {"eor/portal", "eor/portal"},
      {"a/b/c", "a/b/c"},
      {"n", "n"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"../x", "%2E%2E/x"},
      {"a/../b", "a/%2E%2E/b"},
      {".hidden", "%2Ehidden"},
      {"a.b", "a.b"},
      {"a.", "a%2E"},
      {"a ", "a%20"},
      {" a", " a"},
      {"a b", "a b"},
      {"/a", "%2Fa"},
      {"a/", "a%2F"},
      {"/", "%2F"},
      {"//", "%2F%2F"},
      {"a//b", "a%2F%2Fb"},
      {"a///b/c", "a%2F%2F%2Fb/c"},
      {"\\", "%5C"},
      {"a\\..\\b", "a%5C..%5Cb"},
      {"%", "%25"},
      {"%2F", "%252F"},
      {"\x01\x1F\x7F\t\n", "%01%1F%7F%09%0A"},
      {"<>:\"|?*", "%3C%3E%3A%22%7C%3F%2A"},
      {"C:/x", "C%3A/x"},
      {"caf\xC3\xA9/\xE2\x82\xAC", "caf\xC3\xA9/\xE2\x82\xAC"},
      {"-_~!#$&'()+,;=@[]^`{}", "-_~!#$&'()+,;=@[]^`{}"},
      {".zev-manifest.json", "%2Ezev-manifest.json"},
      {std::string(32, 'x'), std::string(32, 'x')},
      {std::string(32, '.'), "%2E" + std::string(30, '.') + "%2E"},
      {std::string(32, '/'),
       [] {
         std::string p;
         // Each slash grows to three bytes, so a label of 32 bytes has a path of 96, which
         // label_of_path must still take.
         for (int i = 0; i < 32; ++i) p += "%2F";
         return p;
       }()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(layout::path_of_label(c.label), c.path) << c.label;
    EXPECT_EQ(layout::label_of_path(c.path), c.label) << c.path;
  }
}

// A malformed path yields nullopt instead of a best guess at a label. Length is judged after
// decoding: the last row has 30 + 1 + 3 = 34 bytes once its three escapes are read.
TEST(ZevLayout, PathsThatMapToNoLabel) {
  const std::string cases[] = {
      "",                                   // empty label
      "%",                                  // % at the end
      "a%2",                                // one digit
      "a%G0",                               // not hex
      "a%%41",                              // % after %
      "a%00b",                              // decoded NUL
      "%FF",                                // not UTF-8
      "%C3",                                // an unfinished sequence
      std::string(33, 'x'),                 // 33 bytes
      std::string(30, 'x') + "/%E2%82%AC",  // 34 bytes decoded
  };
  for (const auto& path : cases) EXPECT_EQ(layout::label_of_path(path), std::nullopt) << path;
  // Lower-case escapes decode as well as the upper-case ones written.
  EXPECT_EQ(layout::label_of_path("a%2fb%2e"), "a/b.");
}

// Names are written with eight upper-case digits, but read in either case. After the eighth digit
// only the end or a dot may follow, so an extension is ignored while "txt" without its dot is
// refused.
TEST(ZevLayout, KeyFileNames) {
  EXPECT_EQ(layout::file_name_of(0x0E000007), "0x0E000007");
  EXPECT_EQ(layout::file_name_of(0), "0x00000000");
  EXPECT_EQ(layout::file_name_of(0xFFFFFFFF), "0xFFFFFFFF");
  const struct {
    std::string name;
    // nullopt marks a name that is no key's file name.
    std::optional<std::uint32_t> id;
  } cases[] = {
      {"0x0E000007", 0x0E000007},     {"0x0e000007", 0x0E000007},
      {"0x0e000007.txt", 0x0E000007}, {"0xABCDEF01.", 0xABCDEF01},
      {"0xffffffff.a.b", 0xFFFFFFFF}, {"0x0E00007", std::nullopt},
      {"0x0E0000070", std::nullopt},  {"0x0E000007txt", std::nullopt},
      {"0X0E000007", std::nullopt},   {"0x0E00000G", std::nullopt},
      {"x0E000007", std::nullopt},    {"", std::nullopt},
      {" 0x0E000007", std::nullopt},  {"0x+E000007", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(layout::file_id_of(c.name), c.id) << c.name;
}

// Only the last part of the path counts, and one lower-case ".zev" is dropped if something stands
// before it. What is left is then escaped like a label: "..zev" leaves ".", which becomes "%2E",
// while ".zev" has nothing before the ending and stays whole as "%2Ezev".
TEST(ZevLayout, ArchiveFolders) {
  struct Case {
    std::string name;
    std::string folder;
  };
  std::vector<Case> cases = {
      {"CORE.zev", "CORE"},
      {"dir/CORE.zev", "CORE"},
      {"a.b.zev", "a.b"},
      {"x.ZEV", "x.ZEV"},
      {"x", "x"},
      {".zev", "%2Ezev"},
      {"..zev", "%2E"},
      {"a..zev", "a%2E"},
      {"caf\xC3\xA9.zev", "caf\xC3\xA9"},
  };
  // Names that only POSIX file systems hold: on Windows "a:" is a drive.
  if (!kOnWindows) {
    cases.push_back({"a:b.zev", "a%3Ab"});
    // Bytes that are not UTF-8 are still escaped one by one, although label_of_path refuses "%FF":
    // a folder name need not read back as a label.
    cases.push_back({"bad\xFF\xFEname.zev", "bad%FF%FEname"});
  }
  for (const auto& c : cases) {
    EXPECT_EQ(layout::folder_of_archive(utf8_path(c.name)), c.folder) << c.name;
  }
}

// The second form of a component: no letter or byte above 0x7F left bare,
// so that no two differ only in case or in Unicode form, and the same label
// read back.
TEST(ZevLayout, DistinctComponents) {
  const struct {
    std::string label;
    std::string distinct;
  } cases[] = {
      {"Eor", "%45%6F%72"},
      {"eor", "%65%6F%72"},
      {"CON", "%43%4F%4E"},
      {"a%b", "%61%25%62"},
      {"x.", "%78%2E"},
      {"caf\xC3\xA9", "%63%61%66%C3%A9"},
      {"cafe\xCC\x81", "%63%61%66%65%CC%81"},
      {"12_3", "12_3"},
  };
  for (const auto& c : cases) {
    // distinct_component takes an already escaped component, not the label. "a%b" arrives as
    // "a%25b" and must give "%61%25%62", so the existing escape is not escaped a second time.
    const std::string component = layout::path_of_label(c.label);
    EXPECT_EQ(layout::distinct_component(component), c.distinct) << c.label;
    EXPECT_EQ(layout::label_of_path(c.distinct), c.label) << c.label;
  }
}

// Random labels over the bytes that matter most (separators, dots, spaces,
// escapes, controls, multi-byte UTF-8): each maps back to itself, and its
// path never climbs, starts at the root, hides, or has an empty component.
TEST(ZevLayout, RandomLabelsRoundTripAndStayInside) {
  // The generator's sequence is fixed by the standard but the distributions' results are not, so
  // another standard library may draw other labels.
  std::mt19937 random(7);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same labels every run
  // Repeated entries weight the draw: a slash is 3 of 24, so runs of them come up often.
  // Multi-byte characters are whole pieces, which keeps each label valid UTF-8.
  const std::vector<std::string> pieces = {"/",
                                           "/",
                                           "/",
                                           ".",
                                           ".",
                                           "..",
                                           " ",
                                           "%",
                                           "\\",
                                           ":",
                                           "*",
                                           "\x01",
                                           "\x1F",
                                           "\x7F",
                                           "a",
                                           "b",
                                           "Z",
                                           "0",
                                           "-",
                                           "\xC3\xA9",
                                           "\xE2\x82\xAC",
                                           "\xF0\x9F\x98\x80",
                                           "%2F",
                                           "~"};
  std::size_t tried = 0;
  while (tried < 20000) {
    std::string label;
    const auto count = std::uniform_int_distribution<int>(1, 12)(random);
    for (int k = 0; k < count; ++k) {
      label += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
    }
    // Twelve pieces of four bytes would make 48 bytes, so a draw can be too long; refused labels
    // are dropped without counting towards the 20000.
    if (!brindlecot_dat::ResourceNamespace::new_(label)) continue;
    ++tried;
    const std::string path = layout::path_of_label(label);
    ASSERT_EQ(layout::label_of_path(path), label) << path;
    // front() is defined here: an empty path gives nullopt and would have failed the round trip
    // above.
    ASSERT_NE(path.front(), '/') << path;
    std::size_t start = 0;
    while (true) {
      // At the last component find returns npos, which min turns into the path's length.
      const std::size_t end = std::min(path.find('/', start), path.size());
      const std::string_view component(path.data() + start, end - start);
      // This must come before front() and back(), which are undefined on an empty view. It also
      // catches a trailing slash, which leaves start at the path's end.
      ASSERT_FALSE(component.empty()) << path;
      ASSERT_NE(component.front(), '.') << path;
      // Windows drops trailing dots and spaces from names, so a bare one would name another file.
      ASSERT_NE(component.back(), '.') << path;
      ASSERT_NE(component.back(), ' ') << path;
      ASSERT_EQ(component.find_first_of("\\<>:\"|?*\x7F"), std::string_view::npos) << path;
      // Without the cast, bytes of multi-byte characters would be negative where char is signed,
      // and fail.
      for (const char c : component) ASSERT_GE(static_cast<unsigned char>(c), 0x20) << path;
      if (end == path.size()) break;
      start = end + 1;
    }
  }
}

}  // namespace
