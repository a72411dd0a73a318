// SPDX-License-Identifier: MIT
// What the tools ask of the operating system beyond files: errors, the
// standard streams, terminals, the command line and the environment. Each
// system defines these in a file of its own under platform/, which CMake
// picks; nothing else in the tools calls the system for them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindlecot_tools {

// The standard streams' descriptors, the same on every system.
inline constexpr int kStdoutFd = 1;
inline constexpr int kStderrFd = 2;

// The cores this process may run on (its CPU affinity, not the machine's
// count); at least 1.
[[nodiscard]] std::size_t usable_cores() noexcept;

// The code of the calling thread's last failed system call: errno, or
// GetLastError() on Windows.
[[nodiscard]] int last_os_error() noexcept;

// A system error in the tools' form: "{message} (os error {code})".
[[nodiscard]] std::string os_reason(int code);

// Whether a write failed because its reader has gone (a closed pipe): whoever
// closed it has all they wanted.
[[nodiscard]] bool is_closed_pipe(int code) noexcept;

// Before anything is written: what the process needs of the system so that
// every failure is reported rather than fatal, and so that its bytes reach
// the standard streams as they are.
void prepare_system();

// Whether the descriptor is a terminal (a console on Windows).
[[nodiscard]] bool is_terminal(int fd) noexcept;

// The width of the terminal at `fd` in columns; 0 when unknown.
[[nodiscard]] unsigned terminal_width(int fd) noexcept;

// Lets the terminal at `fd` act on the escape sequences the tool writes
// (progress, colour) rather than show them.
void enable_terminal_escapes(int fd) noexcept;

// The command line as UTF-8 where the system keeps it in another form, else
// as given.
[[nodiscard]] std::vector<std::string> command_line(int argc, char** argv);

// One environment variable; none when it is unset.
[[nodiscard]] std::optional<std::string> environment_variable(std::string_view name);

// The process id, for names no other run picks.
[[nodiscard]] unsigned long process_id() noexcept;

// Whether `text` matches the shell pattern `pattern` (*, ?, [...], with
// backslash quoting), '*' matching '/' too.
[[nodiscard]] bool matches_pattern(const std::string& pattern, const std::string& text);

}  // namespace brindlecot_tools
