// SPDX-License-Identifier: MIT
// Labels that differ only in case are two namespaces: extract never puts
// them in one folder, even where the file system takes their names for one
// (Windows; a case-insensitive folder elsewhere), and pack reads each back.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "archive_builder.hpp"
#include "built_tools.hpp"
#include "platform.hpp"

namespace {

using namespace brindlecot_fixtures;
namespace fs = std::filesystem;

TEST(ZevExtractCase, LabelsThatDifferInCaseKeepFoldersOfTheirOwn) {
  const std::vector<Entry> entries = {{"A", 2, to_bytes("upper a")},
                                      {"Eor/Portal", 1, to_bytes("upper")},
                                      {"a", 2, to_bytes("lower a")},
                                      {"eor/portal", 1, to_bytes("lower")}};
  const TempDir d;
  write_file(d.path() / "in.zev", make_archive(entries).bytes());
  const std::string in = (d.path() / "in.zev").string();
  const std::string out = (d.path() / "out").string();
  const ProcessRun first = run_zev({"extract", in, "-C", out});
  EXPECT_EQ(first.status, 0) << first.err;
  // Where the two names are one folder, the second label's folder takes its
  // second name, and says so.
  const std::string expected_err =
      kOnWindows
          ? "brindlecot-zev: warning: '" + in_folder(out, "%61") +
                "': 'a' and 'A' would share one folder on this file system; written here "
                "instead, which pack reads back as 'a'\n"
                "brindlecot-zev: warning: '" +
                in_folder(in_folder(out, "%65%6F%72"), "portal") +
                "': 'eor/portal' and 'Eor/Portal' would share one folder on this file system; "
                "written here instead, which pack reads back as 'eor/portal'\n"
          : "";
  EXPECT_EQ(first.err, expected_err);
  // Again over it, with -f: each label keeps the folder its manifest names.
  const ProcessRun again = run_zev({"extract", "-f", in, "-C", out});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "");
  // Packed with its manifest and without: every key holds its own bytes.
  const std::string with = (d.path() / "with.zev").string();
  const std::string without = (d.path() / "without.zev").string();
  ASSERT_EQ(run_zev({"pack", out, "-o", with}).status, 0);
  fs::remove(fs::path(out) / ".zev-manifest.json");
  ASSERT_EQ(run_zev({"pack", out, "-o", without}).status, 0);
  for (const std::string& archive : {with, without}) {
    for (const Entry& e : entries) {
      const ProcessRun cat =
          run_zev({"cat", archive, e.namespace_label + ":0x0000000" + std::to_string(e.file_id)});
      EXPECT_EQ(cat.status, 0) << archive << " " << e.namespace_label << ": " << cat.err;
      EXPECT_EQ(cat.out, std::string(e.content.begin(), e.content.end()))
          << archive << " " << e.namespace_label;
    }
  }
}

// Names Windows keeps for devices: there each takes its second form, which
// is no device; elsewhere they are names like any other.
TEST(ZevExtractCase, DeviceNamesTakeTheirSecondFormOnWindows) {
  const std::vector<Entry> entries = {{"CON", 1, to_bytes("con")},
                                      {"ok/AUX.txt", 2, to_bytes("aux")},
                                      {"ok/conin$", 3, to_bytes("conin")}};
  const TempDir d;
  write_file(d.path() / "in.zev", make_archive(entries).bytes());
  const std::string out = (d.path() / "out").string();
  const ProcessRun run = run_zev({"extract", (d.path() / "in.zev").string(), "-C", out});
  EXPECT_EQ(run.status, 0) << run.err;
  std::string expected_err;
  if (kOnWindows) {
    for (const auto& [folder, label] : {std::pair<std::string, std::string>{"%43%4F%4E", "CON"},
                                        {"ok\\%41%55%58.%74%78%74", "ok/AUX.txt"},
                                        {"ok\\%63%6F%6E%69%6E$", "ok/conin$"}}) {
      expected_err += fmt::format(
          "brindlecot-zev: warning: '{}': '{}' holds a name Windows keeps for a device; written "
          "here instead, which pack reads back as '{}'\n",
          in_folder(out, folder), label, label);
    }
  }
  EXPECT_EQ(run.err, expected_err);
  fs::remove(fs::path(out) / ".zev-manifest.json");
  const std::string packed = (d.path() / "re.zev").string();
  ASSERT_EQ(run_zev({"pack", out, "-o", packed}).status, 0);
  for (const Entry& e : entries) {
    const ProcessRun cat =
        run_zev({"cat", packed, e.namespace_label + ":0x0000000" + std::to_string(e.file_id)});
    EXPECT_EQ(cat.status, 0) << e.namespace_label << ": " << cat.err;
    EXPECT_EQ(cat.out, std::string(e.content.begin(), e.content.end())) << e.namespace_label;
  }
}

}  // namespace
