// [child side] What a supervised process sets up for itself as it starts, before module code
// runs: the limits it puts on itself, its end on a fatal signal (said by the statuses of
// child_fault.h), and the page the host shares with it.
#pragma once

#include <cstddef>
#include <string>

namespace gaugehost {

// The address space a module runner may use where the kernel runs it, and the descriptors it may
// hold: a gauge needs a few MiB and a handful of files, so these only stop one that runs away.
inline constexpr std::size_t RunnerMemoryBytes = std::size_t{512} << 20;
inline constexpr unsigned RunnerOpenFiles = 256;

// [child side] Ends this process with OutOfMemoryStatus when it holds more than RunnerMemoryBytes
// of memory: where an emulator keeps the address-space limit from the guest (qemu user mode),
// the runner looks after each request. Does nothing on Windows.
void end_if_over_memory();

// [child side] Maps the page the host shares, `bytes` long, from how SpawnPlan::PageWord reached
// this process: a descriptor number (closed once mapped), a file's Linux path (a program started
// through a launcher script: a Windows build under Wine, or a runner under an emulator), or a
// mapping's name (Windows). Null when it cannot.
void* map_shared_page(const std::string& reach, std::size_t bytes);

#if !defined(_WIN32)
// [child side] Limits this process before it runs module code: RunnerMemoryBytes of address
// space (not under AddressSanitizer, whose shadow alone reserves more), RunnerOpenFiles
// descriptors, soft and hard alike so module code cannot raise them; an allocation that fails
// ends the process with OutOfMemoryStatus. An emulator running it (qemu user mode) keeps the
// address-space limit from the guest: there end_if_over_memory looks after each request.
void limit_this_process();

// [child side] Ends this process with FatalSignalStatus + the signal on every signal whose
// default would end it, from a stack of its own (a stack overflow is one).
void end_on_fatal_signals();
#endif

}  // namespace gaugehost
