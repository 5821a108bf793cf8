// [child side] What a supervised process does to itself as it starts (child_side.h): on Linux its
// limits, its end on a fatal signal and the page reached by a descriptor or a file; on Windows
// the page reached by a mapping's name or, under Wine, by the Linux host's file.
#include "common/child_side.h"

#include <cstdio>

#include "common/child_fault.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <new>

#include "common/parse.h"
#endif

namespace gaugehost {

#if defined(_WIN32)

void end_if_over_memory() {}

void* map_shared_page(const std::string& reach, std::size_t bytes) {
  if (reach.empty()) return nullptr;
  HANDLE mapping = nullptr;
  if (reach.front() == '/') {
    // Under Wine, started by the Linux host: its file, through the drive Wine gives the Linux
    // side's root.
    std::string path = "Z:" + reach;
    for (char& c : path) c = c == '/' ? '\\' : c;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(bytes), nullptr);
    CloseHandle(file);
  } else {
    mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, reach.c_str());
  }
  if (mapping == nullptr) return nullptr;
  void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, bytes);
  CloseHandle(mapping);  // the view keeps it
  return view;
}

#else

namespace {

void end_on_signal(int signal) { _exit(FatalSignalStatus + signal); }

[[noreturn]] void out_of_memory() { _exit(OutOfMemoryStatus); }

}  // namespace

void end_on_fatal_signals() {
  static char stack[64 * 1024];
  stack_t own{};
  own.ss_sp = stack;
  own.ss_size = sizeof stack;
  sigaltstack(&own, nullptr);
  struct sigaction action {};
  action.sa_handler = end_on_signal;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2,
                     SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS}) {
    // A signal the process was started ignoring stays ignored.
    struct sigaction before {};
    if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_DFL) sigaction(signal, &action, nullptr);
  }
}

void limit_this_process() {
#if !defined(__SANITIZE_ADDRESS__)
  const rlimit memory{RunnerMemoryBytes, RunnerMemoryBytes};
  setrlimit(RLIMIT_AS, &memory);
#endif
  const rlimit files{RunnerOpenFiles, RunnerOpenFiles};
  setrlimit(RLIMIT_NOFILE, &files);
  std::set_new_handler(out_of_memory);
}

void* map_shared_page(const std::string& reach, std::size_t bytes) {
  int fd = -1;
  if (!reach.empty() && reach.front() == '/') {
    fd = open(reach.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);  // started through a launcher script
  } else if (const auto number = whole_number(reach, 10); number && *number >= 0 && *number <= 1000000) {
    fd = static_cast<int>(*number);
  }
  if (fd < 0) return nullptr;
  void* shared = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  return shared == MAP_FAILED ? nullptr : shared;
}

void end_if_over_memory() {
  // What the process holds in memory (the emulator's own pages with the guest's, under one).
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return;
  char line[256];
  unsigned long long resident_kib = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmRSS: %llu kB", &resident_kib) == 1) break;
  }
  std::fclose(status);
  if (resident_kib > RunnerMemoryBytes / 1024) _exit(OutOfMemoryStatus);
}

#endif

}  // namespace gaugehost
