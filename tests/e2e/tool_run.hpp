// What the end-to-end tests keep of one run of the executable.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace brindlecot_e2e {

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// The whole file, as bytes.
inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace brindlecot_e2e
