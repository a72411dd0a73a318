// SPDX-License-Identifier: MIT
// What the end-to-end tests keep of one run of the executable.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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

// The argument and environment vectors of one run of a tool (brindlecot-tools
// unless `program` says otherwise): its path and `args`, and only `env` plus
// PATH. Built whole before a fork, so that the child only makes system calls.
class ExecVectors {
 public:
  ExecVectors(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
              const char* program = BRINDLECOT_TOOL_PATH)
      : argv_s_{program}, env_s_{"PATH=/usr/bin:/bin"} {
    argv_s_.insert(argv_s_.end(), args.begin(), args.end());
    for (const auto& [name, value] : env) {
      env_s_.push_back(name + '=');
      env_s_.back() += value;
    }
    argv_ = pointers(argv_s_);
    envp_ = pointers(env_s_);
  }
  ExecVectors(const ExecVectors&) = delete;
  ExecVectors& operator=(const ExecVectors&) = delete;
  ExecVectors(ExecVectors&&) = delete;
  ExecVectors& operator=(ExecVectors&&) = delete;
  ~ExecVectors() = default;

  const char* path() const noexcept { return argv_[0]; }
  char* const* argv() const noexcept { return argv_.data(); }
  char* const* envp() const noexcept { return envp_.data(); }

 private:
  static std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
  }

  std::vector<std::string> argv_s_;
  std::vector<std::string> env_s_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

}  // namespace brindlecot_e2e
