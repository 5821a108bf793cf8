// The body of gaugehost_checked_call (call_check.h) in i386 assembly, on the offsets of
// CallCheck pinned in its header.
#include "validator/call_check.h"

#if defined(_WIN32)
// Windows i386 C symbols carry a leading underscore, and the scratch words are reached by their
// absolute address.
#define CHECKED_CALL_NAME "_gaugehost_checked_call"
#define CHECKED_CALL_SCRATCH(reg) "  movl $gaugehost_call_scratch, " reg "\n"
#define CHECKED_CALL_VISIBILITY ""
#define CHECKED_CALL_DATA ".data\n"
#define CHECKED_CALL_TEXT ".text\n"
#define CHECKED_CALL_END ".text\n"
#else
// Elsewhere the name is undecorated; the scratch address is found by calling the next instruction,
// popping its address and adding the distance to the scratch words.
#define CHECKED_CALL_NAME "gaugehost_checked_call"
// Position-independent: the scratch words are found relative to the code.
#define CHECKED_CALL_SCRATCH(reg) \
  "  call 7f\n"                   \
  "7:\n"                          \
  "  popl " reg "\n"              \
  "  addl $gaugehost_call_scratch-7b, " reg "\n"
// .hidden keeps the symbol out of a shared object's exports, and push/popsection return the
// assembler to the section it was in.
#define CHECKED_CALL_VISIBILITY "  .hidden gaugehost_checked_call\n"
#define CHECKED_CALL_DATA ".pushsection .bss\n"
#define CHECKED_CALL_TEXT ".popsection\n.pushsection .text\n"
#define CHECKED_CALL_END ".popsection\n"
#endif

// Two scratch words keep the CallCheck pointer, the stack argument 20 bytes above four saved
// registers and the return address, and the stack pointer, so both are found again whatever the
// callee leaves. The count at offset 4 pushes argument words from last to first. Known values go
// into ebx, esi and edi, esp into ebp, and all are recorded before and after the call, with eax,
// the x87 result when offset 20 is set, and the FPU and SSE words, whose control words are then
// restored.
asm(CHECKED_CALL_DATA
    "  .p2align 2\n"
    "gaugehost_call_scratch:\n"
    "  .space 8\n"
    CHECKED_CALL_TEXT
    "  .p2align 4\n"
    "  .globl " CHECKED_CALL_NAME "\n" CHECKED_CALL_VISIBILITY CHECKED_CALL_NAME ":\n"
    "  pushl %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl 20(%esp), %eax\n" CHECKED_CALL_SCRATCH("%ecx")
    "  movl %eax, 0(%ecx)\n"
    "  movl %esp, 4(%ecx)\n"
    "  fnstcw 64(%eax)\n"
    "  fnstsw 68(%eax)\n"
    "  stmxcsr 72(%eax)\n"
    "  movl 4(%eax), %ecx\n"
    "1:\n"
    "  testl %ecx, %ecx\n"
    "  jz 2f\n"
    "  pushl 4(%eax,%ecx,4)\n"
    "  decl %ecx\n"
    "  jmp 1b\n"
    "2:\n"
    "  movl $0x0B0B0B0B, %ebx\n"
    "  movl $0x05E505E5, %esi\n"
    "  movl $0x0D0D0D0D, %edi\n"
    "  movl %esp, %ebp\n"
    "  movl %esp, 24(%eax)\n"
    "  movl %ebx, 32(%eax)\n"
    "  movl %esi, 40(%eax)\n"
    "  movl %edi, 48(%eax)\n"
    "  movl %ebp, 56(%eax)\n"
    "  call *0(%eax)\n"
    "  movl %eax, %edx\n" CHECKED_CALL_SCRATCH("%ecx")
    "  movl 0(%ecx), %eax\n"
    "  movl %esp, 28(%eax)\n"
    "  movl %ebx, 36(%eax)\n"
    "  movl %esi, 44(%eax)\n"
    "  movl %edi, 52(%eax)\n"
    "  movl %ebp, 60(%eax)\n"
    "  movl %edx, 80(%eax)\n"
    "  cmpl $0, 20(%eax)\n"
    "  je 3f\n"
    "  fstpl 88(%eax)\n"
    "3:\n"
    "  fnstcw 66(%eax)\n"
    "  fnstsw 70(%eax)\n"
    "  stmxcsr 76(%eax)\n"
    "  fldcw 64(%eax)\n"
    "  ldmxcsr 72(%eax)\n"
    "  movl 4(%ecx), %esp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n"
    CHECKED_CALL_END);
