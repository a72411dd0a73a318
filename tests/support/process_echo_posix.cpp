// SPDX-License-Identifier: MIT
// The child of the runner's own test: its arguments each followed by a NUL,
// then BRINDLECOT_ECHO's value, the working directory and stdin's bytes,
// each on a line; "2" on stderr; exit status 3.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  std::string out;
  for (int i = 1; i < argc; ++i) {
    out += argv[i];
    out += '\0';
  }
  const char* echo = std::getenv("BRINDLECOT_ECHO");
  out += std::string("\n") + (echo != nullptr ? echo : "<unset>") + "\n";
  char cwd[PATH_MAX];
  out += std::string(::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?") + "\n";
  char chunk[4096];
  for (std::size_t n = 0; (n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0;)
    out.append(chunk, n);
  // A short write shows as a wrong echo in the runner's test.
  (void)std::fwrite(out.data(), 1, out.size(), stdout);
  (void)std::fputs("2", stderr);
  return 3;
}
