// SPDX-License-Identifier: MIT
// README.md's "Make a patch archive" is what the tools do: each "$ COMMAND"
// line of its example runs, from a copy of the repository's layout, and
// prints the lines that follow it (up to a line "...", which stands for the
// rest of the output), standard error after standard output, as a terminal
// shows them.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive_builder.hpp"
#include "process_run.hpp"
#include "skip.hpp"

namespace {

namespace fs = std::filesystem;

struct Step {
  std::string command;
  std::string expected;
  bool rest_elided = false;
};

std::vector<Step> steps_of(const std::string& readme) {
  const std::size_t start = readme.find("## Make a patch archive");
  EXPECT_NE(start, std::string::npos);
  if (start == std::string::npos) return {};
  const std::size_t block = readme.find("```\n", start);
  const std::size_t end = readme.find("```\n", block + 4);
  std::istringstream lines(readme.substr(block + 4, end - block - 4));
  std::vector<Step> steps;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("$ ", 0) == 0) {
      steps.push_back({line.substr(2), "", false});
    } else if (!steps.empty() && line == "...") {
      steps.back().rest_elided = true;
    } else if (!steps.empty()) {
      steps.back().expected += line + "\n";
    }
  }
  return steps;
}

TEST(PatchWalkthrough, EveryStepPrintsWhatTheReadmeShows) {
  BRINDLECOT_SKIP_ON_WINDOWS(brindlecot_fixtures::posix_only::kShell);
  const brindlecot_fixtures::TempDir root;
  // The commands are typed from the repository's root: its demo set and
  // the built tools at their paths there.
  fs::create_directories(root.path() / "examples");
  fs::copy(fs::path(BRINDLECOT_SOURCE_DIR) / "examples" / "demo",
           root.path() / "examples" / "demo");
  fs::create_directories(root.path() / "build" / "bin");
  fs::create_symlink(BRINDLECOT_TOOL_PATH, root.path() / "build" / "bin" / "brindlecot-tools");
  fs::create_symlink(BRINDLECOT_ZEV_PATH, root.path() / "build" / "bin" / "brindlecot-zev");

  const std::vector<Step> steps =
      steps_of(brindlecot_fixtures::read_file(fs::path(BRINDLECOT_SOURCE_DIR) / "README.md"));
  ASSERT_GE(steps.size(), 6U);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command);
    // The README's own text, run by the shell as a reader would type it,
    // from the root.
    const brindlecot_fixtures::ProcessRun run = brindlecot_fixtures::run_process(
        "/bin/sh", {"-c", step.command}, {.working_directory = root.path()});
    EXPECT_EQ(run.status, 0);
    const std::string out = run.out + run.err;
    if (step.rest_elided) {
      EXPECT_EQ(out.substr(0, step.expected.size()), step.expected);
    } else {
      EXPECT_EQ(out, step.expected);
    }
  }
}

}  // namespace
