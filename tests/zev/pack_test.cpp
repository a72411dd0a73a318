// SPDX-License-Identifier: MIT
// `brindlecot-zev pack`, run as the executable: what it packs opens and
// reads back, the same folder gives the same bytes, every refusal comes
// before the output exists, --before makes the archive mount first, and a
// failed write leaves no file behind.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "archive_builder.hpp"
#include "brindlecot_content/repository.hpp"
#include "brindlecot_dat/archive.hpp"
#include "built_tools.hpp"
#include "pack_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using brindlecot_dat::archive::ZevEntry;
using brindlecot_dat::archive::ZevReader;
using namespace brindlecot_fixtures;
using namespace brindlecot_pack_tests;
using ToolRun = ProcessRun;
using Json = nlohmann::json;

TEST(ZevPack, WhatItPacksReadsBack) {
  const Folder f;
  const auto out = f.tmp.path() / "out.zev";
  const ToolRun run = run_zev({"pack", f.dir.string(), "-o", out.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const auto size = fs::file_size(out);
  EXPECT_EQ(run.out, fmt::format("{}: namespaces: 4, entries: 4, compressed: 1, size: {} bytes\n",
                                 out.string(), size));
  EXPECT_EQ(labels_of(out), (std::vector<std::string>{"..", "empty", "eor/portal", "ñandú"}));
  const std::vector<std::pair<std::string, Bytes>> keys = {
      {"eor/portal:0x0E000007", f.table},
      {"eor/portal:0x0E000008", f.noise},
      {"..:0x00000001", to_bytes("dot dot")},
      {"ñandú:0xFFFFFFFF", {}},
  };
  for (const auto& [key, content] : keys) {
    const ToolRun cat = run_zev({"cat", out.string(), key});
    EXPECT_EQ(cat.status, 0) << key << cat.err;
    EXPECT_EQ(to_bytes(cat.out), content) << key;
  }
  // Compressed where that saves bytes: the table, not the noise.
  auto reader = ZevReader::open(out);
  ASSERT_TRUE(reader);
  const auto flags = [&](std::string_view label, std::uint32_t id) {
    return (*reader)->find_by_key({label, id})->entry.flags;
  };
  EXPECT_EQ(flags("eor/portal", 0x0E000007), ZevEntry::kFlagCompressed);
  EXPECT_EQ(flags("eor/portal", 0x0E000008), 0);
  EXPECT_EQ(flags("..", 1), 0);
}

// Files streamed in pieces by the writing thread (the size above which a
// file is streamed forced to 0) give the archive and the report of files
// prepared whole (forced past every file), at each level and thread count:
// contents longer than zstd's window, noise stored as is, an empty file,
// the fixture's own.
TEST(ZevPack, StreamedFilesGiveTheSameArchive) {
  const Folder f;
  Bytes mixed((std::size_t{3} << 20) + 12345);
  std::mt19937 random(13);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same bytes every run
  for (std::size_t i = 0; i < mixed.size(); ++i) {
    mixed[i] = static_cast<std::uint8_t>(random() % 4 == 0 ? random() : (i % 251) ^ (i >> 16));
  }
  put(f.dir / "big/0x00000001", mixed);
  Bytes noise(300'000);
  for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
  put(f.dir / "big/0x00000002", noise);
  put(f.dir / "big/0x00000003", Bytes(std::size_t{5} << 20));
  put(f.dir / "big/0x00000004", {});
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, {"-l", "1", "-j", "3"}, {"-l", "-5", "-j", "1"}}) {
    const auto pack = [&](const char* name, const char* stream_above) {
      const auto out = f.tmp.path() / name;
      std::vector<std::string> args = {"pack", f.dir.string(), "-o", out.string(), "-f"};
      args.insert(args.end(), options.begin(), options.end());
      const ToolRun run = run_zev(args, {{"BRINDLECOT_ZEV_PACK_STREAM_ABOVE", stream_above}});
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, "");
      return std::pair(run.out, read_bytes(out));
    };
    const auto [streamed_report, streamed] = pack("streamed.zev", "0");
    const auto [whole_report, whole] = pack("whole.zev", "99999999999");
    const std::string joined = fmt::format("{}", fmt::join(options, " "));
    EXPECT_EQ(streamed, whole) << joined;
    EXPECT_EQ(streamed_report,
              fmt::format("{}: namespaces: 5, entries: 8, compressed: 3, size: {} "
                          "bytes\n",
                          (f.tmp.path() / "streamed.zev").string(), streamed.size()))
        << joined;
    const auto reader = ZevReader::open(f.tmp.path() / "streamed.zev");
    ASSERT_TRUE(reader);
    EXPECT_EQ((*reader)->get_file_by_key({"big", 1})->to_vector(), mixed) << joined;
  }
}

// -o - writes the archive to standard output, the same bytes as to a file
// (made whole first in a file no name reaches), and the report to standard
// error.
TEST(ZevPack, ToStandardOutputTheSameBytes) {
  const Folder f;
  put(f.dir / "big/0x00000001", Bytes(std::size_t{3} << 20, 7));
  const auto file = f.tmp.path() / "file.zev";
  const ToolRun to_file = run_zev({"pack", f.dir.string(), "-o", file.string()});
  ASSERT_EQ(to_file.status, 0) << to_file.err;
  const ToolRun to_stdout = run_zev({"pack", f.dir.string(), "-o", "-"});
  EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
  EXPECT_EQ(to_bytes(to_stdout.out), read_bytes(file));
  EXPECT_EQ(to_stdout.err,
            fmt::format("-: namespaces: 5, entries: 5, compressed: 2, size: {} bytes\n",
                        to_stdout.out.size()));
}

TEST(ZevPack, TheManifestGivesEachEntryItsSettings) {
  const Folder f;
  put(f.dir / ".zev-manifest.json", to_bytes(R"({
  "manifest": "brindlecot-zev extract",
  "version": 1,
  "namespaces": [
    {"label": "eor", "path": "eor", "entries": []},
    {"label": "eor/portal", "path": "eor/portal", "entries": [
      {"key": "eor/portal:0x0E000007", "file_id": 234881031, "file": "eor/portal/0x0E000007",
       "type_id": 7, "fallback": true, "compressed": false, "source": "CORE.zev"},
      {"key": "eor/portal:0x0E000008", "file_id": 234881032, "file": "eor/portal/0x0e000008.bin",
       "type_id": 0, "fallback": false, "compressed": true, "source": "CORE.zev"}
    ]}
  ]
}
)"));
  const auto out = f.tmp.path() / "out.zev";
  const ToolRun run = run_zev({"pack", "--json", f.dir.string(), "-o", out.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Json::parse(run.out),
            Json::parse(fmt::format(R"({{"output":{},"namespaces":5,"entries":4,)"
                                    R"("compressed":1,"size":{}}})",
                                    Json(out.string()).dump(), fs::file_size(out))));
  // "eor" is only in the manifest: its folder holds the other.
  EXPECT_EQ(labels_of(out),
            (std::vector<std::string>{"..", "empty", "eor", "eor/portal", "ñandú"}));
  auto reader = ZevReader::open(out);
  ASSERT_TRUE(reader);
  const ZevEntry table = (*reader)->find_by_key({"eor/portal", 0x0E000007})->entry;
  EXPECT_EQ(table.type_id, 7U);
  EXPECT_EQ(table.flags, ZevEntry::kFlagFallback);
  const ZevEntry noise = (*reader)->find_by_key({"eor/portal", 0x0E000008})->entry;
  EXPECT_EQ(noise.flags, ZevEntry::kFlagCompressed);
  EXPECT_EQ(to_bytes(run_zev({"cat", out.string(), "eor/portal:0x0E000008"}).out), f.noise);
}

TEST(ZevPack, TheSameFolderGivesTheSameBytes) {
  const Folder f;
  // Enough entries that both cores take turns.
  for (std::uint32_t i = 0; i < 60; ++i) {
    put(f.dir / fmt::format("many/0x{:08X}", i * 7919),
        to_bytes(std::string(100 + i * 37, static_cast<char>('a' + i % 26))));
  }
  const auto first = f.tmp.path() / "first.zev";
  const auto second = f.tmp.path() / "second.zev";
  ASSERT_EQ(run_zev({"pack", f.dir.string(), "-o", first.string()}).status, 0);
  ASSERT_EQ(run_zev({"pack", f.dir.string(), "-o", second.string()}).status, 0);
  EXPECT_EQ(read_bytes(first), read_bytes(second));
  // A level changes the frames.
  const auto ninth = f.tmp.path() / "ninth.zev";
  ASSERT_EQ(run_zev({"pack", "-l", "19", f.dir.string(), "-o", ninth.string()}).status, 0);
  EXPECT_NE(read_bytes(first), read_bytes(ninth));
}

// Each refusal: its whole message and status, and no output at all.
TEST(ZevPack, RefusesWhatCannotBePacked) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& dir)> set_up;
    std::function<std::string(const fs::path& dir)> message;
  };
  const std::string key_form =
      "the file name is no key: expected 0x and 8 hexadecimal digits, then any extension, such "
      "as 0x0E000007.bin";
  const std::string long_label(33, 'l');
  const auto empty = [](const fs::path& d) {
    return message(d,
                   "no namespace to pack (no folder in it, none in a manifest): a directory "
                   "scan would skip the archive");
  };
  const std::vector<Case> cases = {
      {"a file name that is no key", [](const fs::path& d) { put(d / "n/readme", {}); },
       [&](const fs::path& d) { return message(d / "n" / "readme", key_form); }},
      {"two files for one key",
       [](const fs::path& d) {
         put(d / "n/0x00000001", {});
         put(d / "n/0x00000001.bin", {});
       },
       [](const fs::path& d) {
         return message(
             d / "n" / "0x00000001.bin",
             fmt::format("the same key as '{}': n:0x00000001", (d / "n" / "0x00000001").string()));
       }},
      {"a folder over 32 bytes", [&](const fs::path& d) { put(d / long_label / "0x00000001", {}); },
       [&](const fs::path& d) {
         return message(d / long_label, "the folder's path maps to no namespace label");
       }},
      {"a bad escape", [](const fs::path& d) { put(d / "a%zz/0x00000001", {}); },
       [](const fs::path& d) {
         return message(d / "a%zz", "the folder's path maps to no namespace label");
       }},
      {"a file outside the folders", [](const fs::path& d) { put(d / "0x00000001", {}); },
       [](const fs::path& d) {
         return message(d / "0x00000001", "a file outside every namespace folder");
       }},
      {"a file over 4 GiB",
       [](const fs::path& d) {
         put(d / "n/0x00000001", {});
         fs::resize_file(d / "n/0x00000001", std::uintmax_t{1} << 32);  // sparse
       },
       [](const fs::path& d) {
         return message(d / "n" / "0x00000001",
                        "4294967296 bytes, more than an archive entry can hold (4294967295)");
       }},
      {"a manifest that does not parse",
       [](const fs::path& d) { put(d / ".zev-manifest.json", to_bytes("{\"namespaces\": [")); },
       [](const fs::path& d) {
         return message(d / ".zev-manifest.json",
                        "not a manifest: [json.exception.parse_error.101] parse error at line 1, "
                        "column 17: syntax error while parsing value - unexpected end of input; "
                        "expected '[', '{', or a literal");
       }},
      {"a manifest with a number beyond a double",
       [](const fs::path& d) {
         put(d / ".zev-manifest.json", to_bytes(R"({"namespaces":[],"x":1e400})"));
       },
       [](const fs::path& d) {
         return message(d / ".zev-manifest.json",
                        "not a manifest: [json.exception.out_of_range.406] number overflow "
                        "parsing '1e400'");
       }},
      {"a manifest without namespaces",
       [](const fs::path& d) { put(d / ".zev-manifest.json", to_bytes("{}")); },
       [](const fs::path& d) {
         return message(d / ".zev-manifest.json", "not a manifest: no \"namespaces\" array");
       }},
      {"a manifest naming a missing file",
       [](const fs::path& d) {
         put(d / "n/0x00000001", {});
         put(d / ".zev-manifest.json", to_bytes(R"({"namespaces": [{"label": "n", "entries": [)"
                                                R"({"file_id": 2, "file": "n/0x00000002"}]}]})"));
       },
       [](const fs::path& d) {
         return message(d / ".zev-manifest.json",
                        "namespaces[0].entries[0]: names 'n/0x00000002', which is not a key file "
                        "of the folder");
       }},
      {"a manifest naming a file as another key",
       [](const fs::path& d) {
         put(d / "n/0x00000001", {});
         put(d / ".zev-manifest.json", to_bytes(R"({"namespaces": [{"label": "m", "entries": [)"
                                                R"({"file_id": 1, "file": "n/0x00000001"}]}]})"));
       },
       [](const fs::path& d) {
         return message(d / ".zev-manifest.json",
                        "namespaces[0].entries[0]: names 'n/0x00000001' as m:0x00000001, but the "
                        "file is n:0x00000001");
       }},
      {"an empty folder", [](const fs::path&) {}, [&](const fs::path& d) { return empty(d); }},
      {"a manifest of no namespace and no folder",
       [](const fs::path& d) { put(d / ".zev-manifest.json", to_bytes(R"({"namespaces": []})")); },
       [&](const fs::path& d) { return empty(d); }},
      {"a manifest with an invalid label",
       [](const fs::path& d) {
         put(d / ".zev-manifest.json", to_bytes(R"({"namespaces": [{"label": ""}]})"));
       },
       [](const fs::path& d) {
         return message(d / ".zev-manifest.json",
                        "namespaces[0]: Invalid namespace: namespace label cannot be empty");
       }},
  };
  for (const Case& c : cases) {
    const TempDir tmp;
    const fs::path dir = tmp.path() / "in";
    fs::create_directories(dir);
    c.set_up(dir);
    const auto out = tmp.path() / "out.zev";
    const ToolRun run = run_zev({"pack", dir.string(), "-o", out.string()});
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_EQ(run.err, c.message(dir)) << c.what;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"in"}) << c.what;
  }
}

TEST(ZevPack, UsageErrors) {
  const Folder f;
  const auto usage = [](std::string_view reason) {
    return fmt::format("brindlecot-zev: {}\nTry 'brindlecot-zev --help' for more information.\n",
                       reason);
  };
  const ToolRun no_output = run_zev({"pack", f.dir.string()});
  EXPECT_EQ(no_output.status, 2);
  EXPECT_EQ(no_output.err, usage("--output is required"));
  const auto out = (f.tmp.path() / "out.zev").string();
  const ToolRun bad_level = run_zev({"pack", "-l", "23", f.dir.string(), "-o", out});
  EXPECT_EQ(bad_level.status, 2);
  EXPECT_EQ(bad_level.err, usage("--level: Value 23 not in range -131072 to 22"));
  const ToolRun no_level = run_zev({"pack", "-l", "x", f.dir.string(), "-o", out});
  EXPECT_EQ(no_level.status, 2);
  EXPECT_EQ(no_level.err, usage("--level: Value x not in range -131072 to 22"));
  EXPECT_FALSE(fs::exists(out));
  const ToolRun missing = run_zev({"pack", (f.tmp.path() / "missing").string(), "-o", out});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, message(f.tmp.path() / "missing", "not a folder"));
}

TEST(ZevPack, NeverWritesOverWhatItShouldNot) {
  const Folder f;
  const auto out = f.tmp.path() / "out.zev";
  write_file(out, to_bytes("keep"));
  const ToolRun exists = run_zev({"pack", f.dir.string(), "-o", out.string()});
  EXPECT_EQ(exists.status, 1);
  EXPECT_EQ(exists.err, message(out, "already exists; use -f to overwrite"));
  EXPECT_EQ(read_file(out), "keep");

  const ToolRun forced = run_zev({"pack", "-f", f.dir.string(), "-o", out.string()});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(labels_of(out).size(), 4U);

  // One of its own inputs, even with -f.
  const auto input = f.dir / "%2E%2E/0x00000001";
  const ToolRun own = run_zev({"pack", "-f", f.dir.string(), "-o", input.string()});
  EXPECT_EQ(own.status, 1);
  EXPECT_EQ(own.err, message(input, "is a file this command reads; refusing to replace it"));
  EXPECT_EQ(read_file(input), "dot dot");

  // The archive it must mount before, even with -f.
  const ToolRun before =
      run_zev({"pack", "-f", f.dir.string(), "-o", out.string(), "--before", out.string()});
  EXPECT_EQ(before.status, 1);
  EXPECT_EQ(before.err, message(out, "is a file this command reads; refusing to replace it"));

  EXPECT_EQ(names_in(f.tmp.path()), (std::set<std::string>{"in", "out.zev"}));
}

// --before against archives of more, as many and fewer namespaces, named
// before and after OUT: the fewest empty namespaces are added, and a
// directory of the two mounts OUT first.
TEST(ZevPack, BeforeMakesTheArchiveMountFirst) {
  struct Case {
    std::size_t archive_namespaces;
    const char* archive_name;
    std::size_t added;
  };
  // The folder holds 2 namespaces; OUT is "m.zev".
  const std::vector<Case> cases = {
      {1, "a.zev", 0}, {2, "z.zev", 0}, {2, "a.zev", 1}, {4, "z.zev", 2}, {4, "a.zev", 3},
  };
  for (const Case& c : cases) {
    const TempDir tmp;
    const fs::path dir = tmp.path() / "in";
    put(dir / "n/0x00000001", to_bytes("packed"));
    // A label of the padding's own form is skipped, not clashed with.
    put(dir / "pack-padding/1/0x00000001", to_bytes("own"));
    const fs::path mount = tmp.path() / "mount";
    std::vector<Entry> entries;
    for (std::size_t n = 0; n < c.archive_namespaces; ++n) {
      entries.push_back({fmt::format("ns{}", n), 1, to_bytes("other")});
    }
    fs::create_directories(mount);
    const fs::path archive = mount / c.archive_name;
    write_file(archive, make_archive(entries).bytes());
    const fs::path out = mount / "m.zev";
    const ToolRun run =
        run_zev({"pack", dir.string(), "-o", out.string(), "--before", archive.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::size_t total = 2 + c.added;
    std::string added = "no namespace added";
    if (c.added == 1) added = "added 1 empty namespace (pack-padding/2)";
    if (c.added > 1) {
      added = fmt::format("added {} empty namespaces (pack-padding/2 to pack-padding/{})", c.added,
                          c.added + 1);
    }
    EXPECT_EQ(run.out, fmt::format("{}: namespaces: {}, entries: 2, compressed: 0, size: {} bytes\n"
                                   "{} mounts before {} (namespaces: {} against {}): {}\n",
                                   out.string(), total, fs::file_size(out), out.string(),
                                   archive.string(), total, c.archive_namespaces, added))
        << c.archive_name << c.archive_namespaces;
    auto repo = brindlecot_content::repository::ContentRepository::from_zev_dir(mount);
    ASSERT_TRUE(repo);
    ASSERT_EQ(repo->sources().size(), 2U);
    EXPECT_EQ(repo->sources().path(0), out) << c.archive_name << c.archive_namespaces;
  }
}

// --before where no directory scan would mount OUT before ARCHIVE: a name
// the scan skips, or another folder. Refused with the reason before
// anything is written, -f or not.
TEST(ZevPack, BeforeRefusesWhatNoScanMountsThere) {
  const TempDir tmp;
  const fs::path dir = tmp.path() / "in";
  put(dir / "n/0x00000001", to_bytes("packed"));
  const fs::path mods = tmp.path() / "mods";
  fs::create_directories(mods);
  fs::create_directories(tmp.path() / "other");
  const fs::path archive = mods / "core.zev";
  write_file(archive, make_archive({{"x", 1, {}}}).bytes());
  const std::string skipped = fmt::format(
      "a directory scan skips this name (it mounts only files with the extension \"zev\", "
      "matched exactly), so it would not mount before '{}'",
      archive.string());
  const std::string elsewhere = fmt::format(
      "not in the folder of '{}', so no directory scan mounts the two together", archive.string());
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {mods / "patch.bin", skipped},
      {mods / "patch.ZEV", skipped},
      {mods / ".zev", skipped},
      {mods / "patch", skipped},
      {tmp.path() / "other" / "patch.zev", elsewhere},
  };
  for (const auto& [out, reason] : cases) {
    for (const bool force : {false, true}) {
      std::vector<std::string> args{"pack",       dir.string(), "-o",
                                    out.string(), "--before",   archive.string()};
      if (force) args.emplace_back("-f");
      const ToolRun run = run_zev(args);
      EXPECT_EQ(run.status, 1) << out;
      EXPECT_EQ(run.err, message(out, reason)) << out;
      EXPECT_EQ(run.out, "") << out;
    }
  }
  EXPECT_EQ(names_in(mods), std::set<std::string>{"core.zev"});
  EXPECT_EQ(names_in(tmp.path() / "other"), std::set<std::string>{});
  // The same folder by another path is no other folder.
  const fs::path beside = tmp.path() / "mods" / ".." / "mods" / "patch.zev";
  const ToolRun run =
      run_zev({"pack", dir.string(), "-o", beside.string(), "--before", archive.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(names_in(mods), (std::set<std::string>{"core.zev", "patch.zev"}));
}

TEST(ZevPack, BeforeInJson) {
  const TempDir tmp;
  const fs::path dir = tmp.path() / "in";
  put(dir / "n/0x00000001", to_bytes("packed"));
  const fs::path archive = tmp.path() / "a.zev";
  write_file(archive, make_archive({{"x", 1, {}}, {"y", 1, {}}}).bytes());
  const fs::path out = tmp.path() / "b.zev";
  const ToolRun run =
      run_zev({"pack", "--json", dir.string(), "-o", out.string(), "--before", archive.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Json::parse(run.out),
            Json::parse(fmt::format(
                R"({{"output":{},"namespaces":3,"entries":1,"compressed":0,"size":{},)"
                R"("before":{{"archive":{},"archive_namespaces":2,)"
                R"("added_namespaces":["pack-padding/1","pack-padding/2"]}}}})",
                Json(out.string()).dump(), fs::file_size(out), Json(archive.string()).dump())));
}

}  // namespace
