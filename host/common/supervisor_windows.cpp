// The supervisor on Windows (supervisor.h), where the Windows program starts its validator's
// check processes: the same plan, pipes, page, deadlines and verdict as on Linux. A process
// inherits exactly its pipe ends (a handle list), the page is a mapping of a name of its own,
// and a process is ended with TerminateProcess. The child's side of the page is child_side.cpp's,
// and the words of an end status child_fault.cpp's, one copy for both systems.
#if defined(_WIN32)

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/supervisor.h"

namespace gaugehost {

// GetTickCount64 counts milliseconds since the system started and does not follow changes of the
// time of day. Its steps are the system timer's, about 10 to 16 ms, so a deadline can be seen up
// to one step late.
double monotonic_seconds() { return static_cast<double>(GetTickCount64()) / 1000.0; }

// The block is a run of NUL-terminated NAME=VALUE strings, ended by an empty one, where the loop
// stops. Names are matched as written, case and all: dropping "PATH" keeps an entry "Path=...".
std::vector<std::string> environment_without(const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  char* block = GetEnvironmentStringsA();
  if (block == nullptr) return kept;
  for (const char* e = block; *e != '\0'; e += std::strlen(e) + 1) {
    const std::string entry = e;
    bool dropped = entry.starts_with("=");  // the drives' working folders
    for (const std::string& name : names) dropped = dropped || entry.starts_with(name + "=");
    if (!dropped) kept.push_back(entry);
  }
  FreeEnvironmentStringsA(block);
  return kept;
}

namespace {

// One argument quoted as the C runtime splits a command line.
std::string quote_argument(const std::string& arg) {
  std::string out = "\"";
  std::size_t slashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    out.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
    slashes = 0;
    out += c;
  }
  out.append(2 * slashes, '\\');
  return out + "\"";
}

// Takes the handle by reference and clears it, so close_input from both the destructor and
// close_all closes it once. Null and INVALID_HANDLE_VALUE both count as no handle.
void close_handle(void*& handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  handle = nullptr;
}

}  // namespace

// The child's pipe ends are made inheritable through the security attributes. The host's ends are
// then made non-inheritable, and the handle list below narrows inheritance to the child's ends
// alone. A failure is kept in `why`, later steps are skipped, and the end throws after releasing
// what was made.
Supervised::Supervised(const SpawnPlan& plan) {
  // Numbers the page names, so two pages of one host process never share a name.
  static unsigned counter = 0;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE input_read = nullptr, input_write = nullptr, output_read = nullptr, output_write = nullptr;
  HANDLE errors_read = nullptr, errors_write = nullptr;
  std::string why;
  if ((plan.input_pipe && !CreatePipe(&input_read, &input_write, &inherit, 0)) ||
      !CreatePipe(&output_read, &output_write, &inherit, 0) ||
      (plan.error_pipe && !CreatePipe(&errors_read, &errors_write, &inherit, 0))) {
    why = "no pipe (error " + std::to_string(GetLastError()) + ")";
  }
  if (why.empty() && !plan.input_pipe) {
    // Without an input pipe the child reads NUL, which gives the end of input at once. If NUL
    // cannot be opened, its input is left as none.
    input_read = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    if (input_read == INVALID_HANDLE_VALUE) input_read = nullptr;
  }
  // The host's ends stay its own.
  for (HANDLE own : {input_write, output_read, errors_read}) {
    if (own != nullptr) SetHandleInformation(own, HANDLE_FLAG_INHERIT, 0);
  }
  in_ = input_write;
  out_ = output_read;
  err_ = errors_read;
  std::string page_name;
  if (why.empty() && plan.page_bytes > 0) {
    page_name = "gaugehost-page-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
    // The mapping is backed by the paging file, not a file on disk. The child opens it by
    // page_name, which reaches it through the {page} words.
    mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                  static_cast<DWORD>(plan.page_bytes), page_name.c_str());
    page_ = mapping_ == nullptr ? nullptr : MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, plan.page_bytes);
    if (page_ == nullptr) {
      why = "no shared page";
    } else {
      page_bytes_ = plan.page_bytes;
    }
  }
  if (why.empty()) {
    std::string command = quote_argument(plan.program);
    for (const std::string& argument : plan.arguments) {
      command.push_back(' ');
      command.append(quote_argument(SpawnPlan::with_page(argument, page_name)));
    }
    std::string environment;
    for (const std::string& e : plan.environment) {
      environment.append(SpawnPlan::with_page(e, page_name));
      environment.push_back('\0');
    }
    // One more NUL after the last entry's own ends the block.
    environment.push_back('\0');
    STARTUPINFOEXA startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input_read;
    startup.StartupInfo.hStdOutput = output_write;
    // Without error_pipe the child writes to the host's own standard error.
    startup.StartupInfo.hStdError = plan.error_pipe ? errors_write : GetStdHandle(STD_ERROR_HANDLE);
    // Only its own ends are inherited, whatever else the host holds that could be.
    HANDLE handles[3];
    DWORD count = 0;
    for (HANDLE h : {input_read, output_write, errors_write}) {
      if (h != nullptr) handles[count++] = h;
    }
    SIZE_T list_size = 0;
    // The first call only asks the size of a one-attribute list; the second builds the list in
    // that memory.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<char> list(list_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.data());
    DWORD flags = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP;
    if (!list.empty() && InitializeProcThreadAttributeList(attributes, 1, 0, &list_size) &&
        UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, count * sizeof(HANDLE),
                                  nullptr, nullptr)) {
      startup.lpAttributeList = attributes;
      flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    PROCESS_INFORMATION process{};
    // Flushed so that what the host has buffered comes out before anything the child writes to a
    // shared output.
    std::fflush(stdout);
    std::fflush(stderr);
    // bInheritHandles must be TRUE for any handle to pass; the handle list then limits it to the
    // listed ends.
    if (CreateProcessA(plan.program.c_str(), command.data(), nullptr, nullptr, TRUE, flags, environment.data(), nullptr,
                       &startup.StartupInfo, &process)) {
      process_ = process.hProcess;
      pid_ = static_cast<int>(process.dwProcessId);
      // Only the process handle is kept.
      CloseHandle(process.hThread);
    } else {
      why = "error " + std::to_string(GetLastError());
    }
    if (startup.lpAttributeList != nullptr) DeleteProcThreadAttributeList(attributes);
  }
  // Its ends are its own now.
  for (HANDLE theirs : {input_read, output_write, errors_write}) {
    // While the host held the write end of the output pipe, its reads would never see that pipe
    // end after the child exits.
    if (theirs != nullptr) CloseHandle(theirs);
  }
  if (!why.empty()) {
    close_all();
    throw ChildFaultError({ChildFault::Kind::could_not_start, "", plan.program + ": " + why});
  }
}

Supervised::~Supervised() {
  close_input();
  // Closing input first lets a runner end by itself; wait then gives it grace_seconds before it is
  // killed, and only when no status is known yet.
  if (process_ != nullptr && !status_) wait(monotonic_seconds() + grace_seconds);
  close_all();
  close_handle(process_);
}

void Supervised::close_all() {
  close_input();
  close_handle(out_);
  close_handle(err_);
  // The view is unmapped before the mapping's handle closes.
  if (page_ != nullptr) UnmapViewOfFile(page_);
  page_ = nullptr;
  close_handle(mapping_);
}

void Supervised::close_input() { close_handle(in_); }

bool Supervised::send(const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  // Writes at most 1 MiB (1 << 20 bytes) a call, as WriteFile takes a DWORD count, so 3 MiB takes
  // at least three calls. Once the input is closed (in_ null), any bytes left give false.
  while (size > 0 && in_ != nullptr) {
    DWORD written = 0;
    if (!WriteFile(in_, p, static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20)), &written, nullptr) ||
        written == 0) {
      return false;
    }
    p += written;
    size -= written;
  }
  return size == 0;
}

bool Supervised::read_until_end(const std::function<void(const char*, std::size_t)>& output,
                                const std::function<void(const char*, std::size_t)>& errors, double deadline) {
  // Reading is by polling. drain reads only what PeekNamedPipe says is there, so no read blocks
  // past the deadline.
  bool open[2] = {out_ != nullptr, err_ != nullptr};
  HANDLE pipes[2] = {out_, err_};
  // Whatever waits in the pipes, to the callbacks; whether anything came.
  const auto drain = [&] {
    bool any = false;
    char chunk[4096];
    for (int i = 0; i < 2; ++i) {
      DWORD available = 0;
      while (open[i]) {
        if (!PeekNamedPipe(pipes[i], nullptr, 0, nullptr, &available, nullptr)) {
          open[i] = false;  // its end closed
          break;
        }
        if (available == 0) break;
        DWORD n = 0;
        if (!ReadFile(pipes[i], chunk, std::min<DWORD>(available, sizeof chunk), &n, nullptr) || n == 0) {
          open[i] = false;
          break;
        }
        (i == 0 ? output : errors)(chunk, n);
        any = true;
      }
    }
    return any;
  };
  while (open[0] || open[1]) {
    const bool any = drain();
    // Checked after every drain, so output that keeps coming never extends the deadline.
    if (monotonic_seconds() >= deadline) return false;
    // Something came: look again at once, before any wait.
    if (any) continue;
    // Nothing waiting: wait on the process for at most 20 ms. Its exit ends the read even while a
    // process it left still holds the pipes open.
    if (WaitForSingleObject(process_, static_cast<DWORD>(milliseconds_until(deadline, 20))) == WAIT_OBJECT_0) {
      drain();  // what it wrote just before it went
      return true;
    }
  }
  // Both pipes closed counts as ended, whether or not the process has exited yet.
  return true;
}

std::optional<int> Supervised::ended() {
  // The first status read is kept for good. Without a started process the answer is status_ as it
  // stands.
  if (status_ || process_ == nullptr) return status_;
  // A zero timeout: this only looks and never blocks.
  if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  status_ = static_cast<int>(code);
  return status_;
}

void Supervised::pause(double deadline) {
  // Waits at most 20 ms, less near the deadline. The result is not looked at here.
  WaitForSingleObject(process_, static_cast<DWORD>(milliseconds_until(deadline, 20)));
}

int Supervised::kill_now() {
  if (process_ != nullptr && !ended()) {
    // The killed process reports exit code 1. The host waits up to 5 s for the end to take effect,
    // and if the code cannot be read, 1 stands.
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, 5000);
    DWORD code = 1;
    GetExitCodeProcess(process_, &code);
    status_ = static_cast<int>(code);
  }
  // With no process and no status, 0.
  return status_.value_or(0);
}

}  // namespace gaugehost

#endif
