// SPDX-License-Identifier: MIT
// The built tools, run as a user runs them: only the given environment, and
// stdout, stderr and the status kept. For the suites the build gives both
// tools' paths.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "process_run.hpp"

namespace brindlecot_fixtures {

inline ProcessRun run_tool(const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env = {}) {
  return run_process(BRINDLECOT_TOOL_PATH, args, {.env = env});
}

inline ProcessRun run_zev(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env = {}) {
  return run_process(BRINDLECOT_ZEV_PATH, args, {.env = env});
}

}  // namespace brindlecot_fixtures
