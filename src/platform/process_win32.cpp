#include <utility>

#include "platform/interrupt.h"
#include "platform/process.h"
#include "platform/text_win32.h"

namespace marquill {

struct ChildProcess::Handles {
  HANDLE process = nullptr;
  HANDLE out = nullptr;  // read end of the child's standard output, or null
  HANDLE err = nullptr;  // read end of the child's standard error, or null
  bool reaped = false;
  int status = 0;
  bool ends_on_stop = true;
};

namespace {

// TerminateProcess sets the exit code itself; this one reads like a POSIX SIGKILL.
constexpr UINT kKilledStatus = 128 + 9;

// The system's code, shown in the system's own sentence without its closing full stop.
Error system_error(DWORD code) {
  return Error(std::error_code(static_cast<int>(code), std::system_category()), error_text(code));
}

void close_handle(HANDLE& handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  handle = nullptr;
}

// Quotes one argument so that the Microsoft C runtime's parser gives it back unchanged:
// backslashes count only before a double quote, where each must be doubled.
std::wstring quote_argument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  for (auto it = arg.begin();; ++it) {
    std::size_t backslashes = 0;
    for (; it != arg.end() && *it == L'\\'; ++it) ++backslashes;
    if (it == arg.end()) {
      quoted.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    quoted.push_back(*it);
  }
  quoted.push_back(L'"');
  return quoted;
}

std::wstring command_line(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const std::string& arg : argv) {
    if (!line.empty()) line.push_back(L' ');
    line += quote_argument(widen(arg));
  }
  return line;
}

HANDLE open_null_device() {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &inherit, OPEN_EXISTING, 0, nullptr);
}

// Gives the child the write end of a new pipe (or the null device) and keeps the read end.
bool route_stream(ChildStream stream, HANDLE& ours, HANDLE& childs) {
  if (stream == ChildStream::discard) {
    childs = open_null_device();
    return childs != INVALID_HANDLE_VALUE;
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  if (!CreatePipe(&ours, &childs, &inherit, 0)) return false;
  return SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0) != 0;
}

// Only the three standard handles reach the child, not every inheritable handle of the program.
struct InheritList {
  std::vector<char> storage;
  LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;

  explicit InheritList(HANDLE* handles, std::size_t count) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage.resize(size);
    list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size) ||
        !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                   count * sizeof(HANDLE), nullptr, nullptr)) {
      list = nullptr;
    }
  }
  ~InheritList() {
    if (list != nullptr) DeleteProcThreadAttributeList(list);
  }
};

// Every child joins this job, which Windows ends with all its processes when the last handle
// to it closes: when the program exits, or is killed outright.
HANDLE children_job() {
  static const HANDLE job = [] {
    HANDLE created = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (created != nullptr) {
      SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    return created;
  }();
  return job;
}

// A short wait during which the thread's windows go on handling their messages, so that a
// window shown while FFmpeg works repaints, moves and answers instead of being reported as not
// responding.
void wait_handling_messages() {
  MsgWaitForMultipleObjects(0, nullptr, FALSE, 2, QS_ALLINPUT);
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

enum class PipeState { data, empty, ended, failed };

// The child's end of the pipe closed, which is how its output ends; any other error leaves the
// output cut off.
PipeState ended_or_failed(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA
             ? PipeState::ended
             : PipeState::failed;
}

// Reads what the pipe holds without blocking.
PipeState read_available(HANDLE pipe, const PipeSink& sink) {
  DWORD available = 0;
  if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
    return ended_or_failed(GetLastError());
  }
  if (available == 0) return PipeState::empty;
  std::uint8_t buffer[65536];
  DWORD got = 0;
  DWORD wanted = available < sizeof buffer ? available : static_cast<DWORD>(sizeof buffer);
  if (!ReadFile(pipe, buffer, wanted, &got, nullptr)) return ended_or_failed(GetLastError());
  if (got == 0) return PipeState::ended;
  if (sink) sink(std::span<const std::uint8_t>(buffer, got));
  return PipeState::data;
}

}  // namespace

Expected<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                           ChildOptions options) {
  if (argv.empty()) return Error(ChildError::no_program);
  if (options.ends_on_stop && stop_reason()) return Error(ChildError::stopping);
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  HANDLE input = open_null_device();
  auto close_all = [&] {
    close_handle(out_read), close_handle(out_write), close_handle(err_read);
    close_handle(err_write), close_handle(input);
  };
  if (input == INVALID_HANDLE_VALUE || !route_stream(options.out, out_read, out_write) ||
      !route_stream(options.err, err_read, err_write)) {
    Error error = system_error(GetLastError());
    close_all();
    return error;
  }

  HANDLE inherited[3] = {input, out_write, err_write};
  InheritList inherit(inherited, 3);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = out_write;
  startup.StartupInfo.hStdError = err_write;
  startup.lpAttributeList = inherit.list;

  std::wstring program = widen(argv[0]);
  std::wstring line = command_line(argv);
  PROCESS_INFORMATION info{};
  // CREATE_NO_WINDOW keeps FFmpeg, a console program, from opening a console window of its own
  // when the program runs without one.
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED |
                (inherit.list != nullptr ? EXTENDED_STARTUPINFO_PRESENT : 0);
  BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                                nullptr, nullptr, &startup.StartupInfo, &info);
  DWORD start_error = GetLastError();
  close_handle(out_write);
  close_handle(err_write);
  close_handle(input);
  if (!started) {
    close_all();
    return system_error(start_error);
  }
  // In the job before it runs a single instruction, so that it cannot outlive the program.
  AssignProcessToJobObject(children_job(), info.hProcess);
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  return ChildProcess(
      new Handles{info.hProcess, out_read, err_read, false, 0, options.ends_on_stop});
}

void ChildProcess::ReleaseHandles::operator()(Handles* handles) const {
  close_handle(handles->out);
  close_handle(handles->err);
  if (!handles->reaped) {
    TerminateProcess(handles->process, kKilledStatus);
    WaitForSingleObject(handles->process, INFINITE);
  }
  close_handle(handles->process);
  delete handles;
}

DrainEnd ChildProcess::drain_until(const PipeSink& on_out, const PipeSink& on_err,
                                   std::optional<std::chrono::milliseconds> limit,
                                   const std::function<bool()>& stop) {
  // Anonymous pipes cannot be waited on together, so both are polled; a short wait while both
  // are empty keeps the loop from spinning, and lets the thread's windows handle their messages.
  const auto deadline =
      std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
  bool out_open = handles_->out != nullptr;
  bool err_open = handles_->err != nullptr;
  while (out_open || err_open) {
    if (handles_->ends_on_stop && stop_reason()) {
      TerminateProcess(handles_->process, kKilledStatus);
      wait();
      return DrainEnd::interrupted;
    }
    if (limit && std::chrono::steady_clock::now() >= deadline) return DrainEnd::timed_out;
    // Whether the child had ended before this look at the pipes: then what they hold is all
    // there will be, even where a pipe fails to report its end (as seen under Wine).
    const bool child_ended = WaitForSingleObject(handles_->process, 0) == WAIT_OBJECT_0;
    PipeState out = out_open ? read_available(handles_->out, on_out) : PipeState::ended;
    PipeState err = err_open ? read_available(handles_->err, on_err) : PipeState::ended;
    // Taken for the pipes' end, a failed read would pass a cut-off output as whole.
    if (out == PipeState::failed || err == PipeState::failed) {
      TerminateProcess(handles_->process, kKilledStatus);
      wait();
      return DrainEnd::failed;
    }
    out_open = out != PipeState::ended && !(child_ended && out == PipeState::empty);
    err_open = err != PipeState::ended && !(child_ended && err == PipeState::empty);
    if (stop()) return DrainEnd::stopped;
    if (out != PipeState::data && err != PipeState::data) wait_handling_messages();
  }
  return DrainEnd::ended;
}

void ChildProcess::kill_and_drain(const PipeSink& on_out, const PipeSink& on_err) {
  if (!handles_->reaped) TerminateProcess(handles_->process, kKilledStatus);
  wait();
  for (auto [pipe, sink] : {std::pair{handles_->out, &on_out}, std::pair{handles_->err, &on_err}}) {
    if (pipe == nullptr) continue;
    while (read_available(pipe, *sink) == PipeState::data) {
    }
  }
}

int ChildProcess::wait() {
  if (!handles_->reaped) {
    // Waited for in short steps, handling the thread's window messages, so that the window
    // answers and a stop is noticed while the child runs.
    while (WaitForSingleObject(handles_->process, 0) == WAIT_TIMEOUT) {
      if (handles_->ends_on_stop && stop_reason()) {
        TerminateProcess(handles_->process, kKilledStatus);
        WaitForSingleObject(handles_->process, INFINITE);
        break;
      }
      wait_handling_messages();
    }
    DWORD code = 0;
    const bool known = GetExitCodeProcess(handles_->process, &code) != 0;
    handles_->status = known ? static_cast<int>(code) : -1;
    handles_->reaped = true;
  }
  return handles_->status;
}

void ChildProcess::detach() {
  handles_->reaped = true;
  handles_.reset();
}

Error program_start_problem(const std::filesystem::path& program) {
  const DWORD attributes = GetFileAttributesW(program.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return system_error(GetLastError());
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return system_error(ERROR_ACCESS_DENIED);
  return {};
}

}  // namespace marquill
