// The Windows thread block that the Linux loader gives each thread that runs .gau module code
// (Linux builds only).
//
// The runtime's DLL start-up reads the thread block through %fs (%fs:0x18, its own address, then
// the stack base at +4 as the owner id of its start-up lock). Linux i386 leaves %fs unused (glibc
// keeps its thread pointer in %gs), so each thread that loads a module gets a small zeroed block
// with the fields that code reads, and %fs selects it. The block also holds the TlsAlloc slots
// and the array of the modules' own TLS blocks.
#pragma once

#if !defined(_WIN32)

#include <cstddef>
#include <cstdint>
#include <string>

namespace gaugehost {

// Fields of the block, by offset.
inline constexpr size_t TebSize = 0x1000;
inline constexpr size_t TebExceptionList = 0x00;
inline constexpr size_t TebStackBase = 0x04;
inline constexpr size_t TebStackLimit = 0x08;
inline constexpr size_t TebSelf = 0x18;
inline constexpr size_t TebProcessId = 0x20;
inline constexpr size_t TebThreadId = 0x24;
inline constexpr size_t TebTlsPointer = 0x2C;  // the array of the modules' TLS blocks
inline constexpr size_t TebPeb = 0x30;
inline constexpr size_t TebLastError = 0x34;
inline constexpr size_t TebTlsSlots = 0xE10;  // TlsAlloc's 64 values
inline constexpr uint32_t TlsSlotCount = 64;
inline constexpr uint32_t ModuleTlsIndexCount = 64;

// Sets up this thread's block and points %fs at it (once per thread); throws ModuleError naming
// `path`, the module being loaded, when the system refuses.
void install_thread_block(const std::string& path);
bool thread_block_installed();
// A 32-bit field of this thread's block.
uint32_t& teb_word(size_t offset);
// This thread's TLS block of the module with TLS index `index` (< ModuleTlsIndexCount).
void*& module_tls_block(uint32_t index);

}  // namespace gaugehost

#endif
