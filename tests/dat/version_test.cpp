// SPDX-License-Identifier: MIT
// The installed version header: its macros and its string say the version
// that project() in CMakeLists.txt gives, the one place it is written.
#include "brindlecot/version.hpp"

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

// The numbers are plain integers, for #if in code that builds against
// several versions.
#if !(BRINDLECOT_VERSION_MAJOR >= 0 && BRINDLECOT_VERSION_MINOR >= 0 && \
      BRINDLECOT_VERSION_PATCH >= 0)
#error "the version numbers are not integers the preprocessor can compare"
#endif
static_assert(std::is_same_v<decltype(BRINDLECOT_VERSION_MAJOR), int>);
static_assert(brindlecot::kVersion == BRINDLECOT_VERSION_STRING);

namespace {

// The version that the top-level CMakeLists.txt declares.
std::string project_version() {
  std::ifstream in(std::string(BRINDLECOT_SOURCE_DIR) + "/CMakeLists.txt");
  std::stringstream text;
  text << in.rdbuf();
  std::smatch match;
  const std::string lists = text.str();
  if (!std::regex_search(lists, match, std::regex(R"(project\(brindlecot VERSION ([0-9.]+))"))) {
    return "<no project() version in CMakeLists.txt>";
  }
  return match[1];
}

TEST(VersionHeader, SaysTheProjectVersion) {
  const std::string declared = project_version();
  EXPECT_EQ(BRINDLECOT_VERSION_STRING, declared);
  EXPECT_EQ(brindlecot::kVersion, declared);
  EXPECT_EQ(std::to_string(BRINDLECOT_VERSION_MAJOR) + "." +
                std::to_string(BRINDLECOT_VERSION_MINOR) + "." +
                std::to_string(BRINDLECOT_VERSION_PATCH),
            declared);
}

}  // namespace
