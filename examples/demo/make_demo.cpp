// SPDX-License-Identifier: MIT
// Remakes the demo archives from their text sources:
//
//   make_demo <directory with chat_pose_table*.txt> <output directory>
//
// core.zev    three namespaces; the current table, zstd-compressed
// legacy.zev  one namespace; an older table as a fallback entry
// extras.zev  one namespace; an unrelated resource
//
// core.zev has the most namespaces, so it is mounted first and its table
// wins; legacy.zev's copy serves only when no other archive has the table.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive_builder.hpp"
#include "chat_pose_table_builder.hpp"

namespace {

using namespace brindlecot_fixtures;

constexpr std::uint32_t kChatPoseId = 0x0E000007;

// Windows-1252 bytes 0x80..0x9F by code point; 0 marks the five bytes that
// map to C1 controls, which the sources never need.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::vector<char32_t> code_points(const std::string& utf8) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    const int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (int k = 1; k < len; ++k)
      cp =
          (cp << 6) | (static_cast<unsigned char>(utf8.at(i + static_cast<std::size_t>(k))) & 0x3F);
    out.push_back(cp);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

Bytes to_cp1252(const std::string& utf8) {
  Bytes out;
  for (const char32_t cp : code_points(utf8)) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out.push_back(static_cast<std::uint8_t>(cp));
      continue;
    }
    bool found = false;
    for (std::uint8_t i = 0; i < 32 && !found; ++i) {
      if (kCp1252High[i] == cp && cp != 0) {
        out.push_back(static_cast<std::uint8_t>(0x80 + i));
        found = true;
      }
    }
    if (!found) throw std::runtime_error("not representable in windows-1252: " + utf8);
  }
  return out;
}

// A field of the text source as the bytes to store.
Bytes field_bytes(const std::string& field) {
  if (field.rfind("cp1252:", 0) == 0) return to_cp1252(field.substr(7));
  if (field.rfind("utf8:", 0) == 0) {
    Bytes out{0xEF, 0xBB, 0xBF};
    const std::string text = field.substr(5);
    out.insert(out.end(), text.begin(), text.end());
    return out;
  }
  for (const char c : field) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      throw std::runtime_error("non-ASCII field needs a cp1252: or utf8: marker: " + field);
    }
  }
  return to_bytes(field);
}

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  return fields;
}

Bytes table_from_source(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  ChatPoseTableBuilder table;
  std::string section;
  int line_no = 0;
  for (std::string line; std::getline(in, line);) {
    ++line_no;
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      section = line;
      continue;
    }
    const auto fields = split_tabs(line);
    const auto where = path + ":" + std::to_string(line_no);
    if (section == "[tokens]" && fields.size() == 2) {
      table.raw_pose(field_bytes(fields[0]), field_bytes(fields[1]));
    } else if (section == "[poses]" && fields.size() == 3) {
      table.raw_emote(field_bytes(fields[0]), field_bytes(fields[1]), field_bytes(fields[2]));
    } else {
      throw std::runtime_error(where + ": expected a tokens line (2 fields) or poses line (3)");
    }
  }
  return table.build();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    (void)std::fputs("usage: make_demo SOURCE_DIR OUTPUT_DIR\n", stderr);
    return 2;
  }
  try {
    const std::string source = argv[1];
    const std::filesystem::path output = argv[2];
    const Bytes current = table_from_source(source + "/chat_pose_table.txt");
    const Bytes old = table_from_source(source + "/chat_pose_table_old.txt");

    // Forged: the committed core.zev holds frames without a checksum, which
    // the writer would add.
    write_file(output / "core.zev",
               forge_archive({{"eor/portal", kChatPoseId, current, /*compress=*/true},
                              {"eor/ui", 0x06000001, to_bytes("Soul emotes\nChat\nSettings\n")},
                              {"eor/sound", 0x0A000001, Bytes(256, 0x80), /*compress=*/true}})
                   .bytes());
    write_file(output / "legacy.zev",
               make_archive({{"eor/portal", kChatPoseId, old, false, /*fallback=*/true}}).bytes());
    write_file(output / "extras.zev",
               make_archive({{"eor/ui", 0x06000002, to_bytes("Extra strings\n")}}).bytes());
  } catch (const std::exception& e) {
    (void)std::fprintf(stderr, "make_demo: %s\n", e.what());
    return 1;
  }
  return 0;
}
