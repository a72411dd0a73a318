// SPDX-License-Identifier: MIT
#include <windows.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>

#include "archive_builder.hpp"
#include "process_run.hpp"

namespace brindlecot_fixtures {

namespace {

// UTF-16 from UTF-8; bytes that are not UTF-8 have no UTF-16 form to pass.
std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) throw std::runtime_error("not UTF-8, so no Windows argument: " + text);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        wide.data(), size);
  return wide;
}

// One argument as the C runtime's command-line parser gives it back whole:
// quoted when it is empty or holds a space, a tab or a quote; inside the
// quotes a quote is escaped by a backslash, and backslashes are doubled
// where they precede a quote (the closing one included).
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

// Names compared as Windows compares environment names: case aside.
struct NameLess {
  bool operator()(const std::wstring& a, const std::wstring& b) const {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
  }
};

// The given variables, and those Windows needs to start a program, from this
// process; sorted, as the system expects an environment block to be.
std::wstring environment_block(const std::map<std::string, std::string>& env) {
  std::map<std::wstring, std::wstring, NameLess> variables;
  for (const wchar_t* name : {L"SYSTEMROOT", L"WINDIR", L"SYSTEMDRIVE"}) {
    std::array<wchar_t, MAX_PATH> value{};
    const DWORD size = ::GetEnvironmentVariableW(name, value.data(), MAX_PATH);
    if (size > 0 && size < MAX_PATH) variables[name] = std::wstring(value.data(), size);
  }
  for (const auto& [name, value] : env) variables[widen(name)] = widen(value);
  std::wstring block;
  for (const auto& [name, value] : variables) {
    block += name + L'=' + value;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

struct HandleCloser {
  void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// A handle the child inherits: an existing file to read, or a file to write
// made anew.
Handle inheritable(const std::wstring& path, bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE handle =
      ::CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                    write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot open a standard stream for a child, error " +
                             std::to_string(::GetLastError()));
  }
  return Handle(handle);
}

// The write end of a pipe whose read end is closed already.
Handle gone_reader() {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (::CreatePipe(&read, &write, &inherit, 0) == 0) {
    throw std::runtime_error("cannot make a pipe, error " + std::to_string(::GetLastError()));
  }
  ::CloseHandle(read);
  return Handle(write);
}

// The attribute list that limits what the child inherits to its three
// standard streams.
class InheritOnly {
 public:
  explicit InheritOnly(std::array<HANDLE, 3> handles) : handles_(handles) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size) ||
        !::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     sizeof(HANDLE) * handles_.size(), nullptr, nullptr)) {
      throw std::runtime_error("cannot list the handles a child inherits");
    }
  }
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;
  InheritOnly(InheritOnly&&) = delete;
  InheritOnly& operator=(InheritOnly&&) = delete;
  ~InheritOnly() { ::DeleteProcThreadAttributeList(list_); }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::array<HANDLE, 3> handles_;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

ProcessRun run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const RunOptions& options) {
  const TempDir capture;
  const std::wstring application = std::filesystem::absolute(program).wstring();
  std::wstring command_line;
  append_quoted(command_line, application);
  for (const std::string& arg : args) {
    command_line += L' ';
    append_quoted(command_line, widen(arg));
  }
  std::wstring environment = environment_block(options.env);

  const auto out_path = capture.path() / "out";
  const auto err_path = capture.path() / "err";
  ProcessRun run;
  {
    const Handle in = inheritable(
        options.stdin_bytes ? capture.write("in", to_bytes(*options.stdin_bytes)).wstring()
                            : std::wstring(L"NUL"),
        false);
    const Handle out =
        options.stdout_reader_gone ? gone_reader() : inheritable(out_path.wstring(), true);
    const Handle err =
        options.stderr_reader_gone ? gone_reader() : inheritable(err_path.wstring(), true);
    const InheritOnly inherited({in.get(), out.get(), err.get()});

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = in.get();
    startup.StartupInfo.hStdOutput = out.get();
    startup.StartupInfo.hStdError = err.get();
    startup.lpAttributeList = inherited.get();
    PROCESS_INFORMATION process{};
    const std::wstring directory = options.working_directory.wstring();
    // No console of its own: the child's streams are the files, as on POSIX.
    const auto start = [&] {
      return ::CreateProcessW(
                 application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                 CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW,
                 environment.data(), directory.empty() ? nullptr : directory.c_str(),
                 &startup.StartupInfo, &process) != 0;
    };
    bool started = start();
    // Wine's CreateProcessW fails now and then with ERROR_INTERNAL_ERROR in
    // a long run of tests on a fresh prefix, before any of the child runs:
    // the same start is tried again a few times, anything else is thrown.
    for (int retry = 0; !started && ::GetLastError() == ERROR_INTERNAL_ERROR && retry < 10;
         ++retry) {
      ::Sleep(300);
      started = start();
    }
    if (!started) {
      throw std::runtime_error("cannot start " + program.string() + ", error " +
                               std::to_string(::GetLastError()));
    }
    const Handle child(process.hProcess);
    ::CloseHandle(process.hThread);
    ::WaitForSingleObject(child.get(), INFINITE);
    DWORD code = 0;
    if (::GetExitCodeProcess(child.get(), &code)) run.status = static_cast<int>(code);
  }
  if (!options.stdout_reader_gone) run.out = read_file(out_path);
  if (!options.stderr_reader_gone) run.err = read_file(err_path);
  return run;
}

}  // namespace brindlecot_fixtures
