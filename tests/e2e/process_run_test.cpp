// SPDX-License-Identifier: MIT
// The runner every test starts the tools with: each argument's bytes reach
// the child as they are, whatever a command line would make of them; the
// child sees the given environment, stdin and working directory; its
// output and status come back whole.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive_builder.hpp"
#include "process_run.hpp"

namespace {

using namespace brindlecot_fixtures;

// What process_echo prints: its arguments each followed by a NUL, then a
// line for BRINDLECOT_ECHO, one for its working directory, then stdin.
std::string echoed(const std::vector<std::string>& args, const std::string& echo,
                   const std::string& cwd, const std::string& in) {
  std::string out;
  for (const std::string& arg : args) {
    out += arg;
    out += '\0';
  }
  return out + "\n" + echo + "\n" + cwd + "\n" + in;
}

TEST(ProcessRun, ArgumentsEnvironmentStdinAndDirectoryReachTheChild) {
  const std::vector<std::string> args{"plain",
                                      "two words",
                                      "",
                                      "\"quoted\"",
                                      "in\"side",
                                      "back\\slash",
                                      "trailing\\",
                                      "trailing space\\ ",
                                      "\\\\\"",
                                      "tab\there",
                                      "ñandú ☯ 乾杯",
                                      "-",
                                      "*.zev",
                                      "a=b"};
  const TempDir dir;
  const std::string cwd = std::filesystem::canonical(dir.path()).string();
  const ProcessRun run = run_process(BRINDLECOT_PROCESS_ECHO_PATH, args,
                                     {.env = {{"BRINDLECOT_ECHO", "héllo wörld"}},
                                      .stdin_bytes = std::string("in\0put\n", 7),
                                      .working_directory = dir.path()});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, echoed(args, "héllo wörld", cwd, std::string("in\0put\n", 7)));
  EXPECT_EQ(run.err, "2");
}

// Without options: stdin at its end, this process's working directory.
TEST(ProcessRun, WithoutOptions) {
  const ProcessRun run = run_process(BRINDLECOT_PROCESS_ECHO_PATH, {});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, echoed({}, "<unset>", std::filesystem::current_path().string(), ""));
  EXPECT_EQ(run.err, "2");
}

}  // namespace
