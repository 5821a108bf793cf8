// The msvcrt.dll functions and data that .gau modules import, as the Linux host provides them:
// the runtime's start-up and exit support, memory, strings, character classes and output to the
// three standard streams, mostly passed on to glibc.
#if !defined(_WIN32)

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/pe_standins.h"

namespace gaugehost {
namespace {

// msvcrt: FILE is a 32-byte structure; the module reaches stdin, stdout and stderr as
// &_iob[0..2] and can get no other FILE from us.
struct MsvcrtFile {
  // Only descriptor is ever set. The other fields give the 32-byte layout, which the assertion
  // below confirms for 4-byte pointers.
  char* ptr;
  int32_t count;
  char* buffer_base;
  int32_t flags;
  int32_t descriptor;
  int32_t char_buffer;
  int32_t buffer_size;
  char* temp_name;
};
static_assert(sizeof(MsvcrtFile) == 32);
// Descriptors 0, 1 and 2 mirror the host's stdin, stdout and stderr, but host_stream tells the
// entries apart by address, not by these fields.
MsvcrtFile crt_iob[3] = {
    {.ptr = nullptr, .count = 0, .buffer_base = nullptr, .flags = 0, .descriptor = 0, .char_buffer = 0, .buffer_size = 0, .temp_name = nullptr},
    {.ptr = nullptr, .count = 0, .buffer_base = nullptr, .flags = 0, .descriptor = 1, .char_buffer = 0, .buffer_size = 0, .temp_name = nullptr},
    {.ptr = nullptr, .count = 0, .buffer_base = nullptr, .flags = 0, .descriptor = 2, .char_buffer = 0, .buffer_size = 0, .temp_name = nullptr},
};
// At most one byte per character, in keeping with the "C" locale.
int32_t crt_mb_cur_max = 1;
int32_t crt_fmode = 0;
int32_t crt_commode = 0;

FILE* host_stream(void* file) {
  if (file == &crt_iob[0]) return stdin;
  if (file == &crt_iob[1]) return stdout;
  if (file == &crt_iob[2]) return stderr;
  errno = EBADF;
  return nullptr;
}

// msvcrt's struct lconv: ten string pointers, eight chars, then the wide forms.
struct MsvcrtLconv {
  const char* decimal_point;
  const char* thousands_sep;
  const char* grouping;
  const char* int_curr_symbol;
  const char* currency_symbol;
  const char* mon_decimal_point;
  const char* mon_thousands_sep;
  const char* mon_grouping;
  const char* positive_sign;
  const char* negative_sign;
  char int_frac_digits;
  char frac_digits;
  char p_cs_precedes;
  char p_sep_by_space;
  char n_cs_precedes;
  char n_sep_by_space;
  char p_sign_posn;
  char n_sign_posn;
  const char16_t* wide[8];
};
// 40 bytes of string pointers, 8 chars and 32 bytes of wide pointers make 80 bytes in all with
// 4-byte pointers.
static_assert(sizeof(MsvcrtLconv) == 10 * 4 + 8 + 8 * 4);
const char16_t wide_point[] = u".";
const char16_t wide_empty[] = u"";
// These are the "C" locale's values: "." as the decimal point, empty strings elsewhere, and
// CHAR_MAX, meaning not available, for every char field.
MsvcrtLconv crt_lconv = {
    .decimal_point = ".", .thousands_sep = "", .grouping = "", .int_curr_symbol = "", .currency_symbol = "",
    .mon_decimal_point = "", .mon_thousands_sep = "", .mon_grouping = "", .positive_sign = "", .negative_sign = "",
    .int_frac_digits = CHAR_MAX, .frac_digits = CHAR_MAX, .p_cs_precedes = CHAR_MAX, .p_sep_by_space = CHAR_MAX,
    .n_cs_precedes = CHAR_MAX, .n_sep_by_space = CHAR_MAX, .p_sign_posn = CHAR_MAX, .n_sign_posn = CHAR_MAX,
    .wide = {wide_point, wide_empty, wide_empty, wide_empty, wide_empty, wide_empty, wide_empty, wide_empty},
};

CRT_STANDIN MsvcrtLconv* crt_localeconv() { return &crt_lconv; }
// Modules always run in the "C" locale; they may not change the host's.
CRT_STANDIN const char* crt_setlocale(int, const char* locale) {
  // A query (null), the empty name and "C" all answer "C". Any other name returns null, the
  // failure value, and nothing changes.
  if (locale == nullptr || locale[0] == '\0' || std::strcmp(locale, "C") == 0) return "C";
  return nullptr;
}

CRT_STANDIN int* crt_errno() { return &errno; }
CRT_STANDIN int* crt_p_mb_cur_max() { return &crt_mb_cur_max; }
CRT_STANDIN int crt_mb_cur_max_func() { return crt_mb_cur_max; }
CRT_STANDIN MsvcrtFile* crt_iob_func() { return crt_iob; }
CRT_STANDIN int* crt_p_fmode() { return &crt_fmode; }
CRT_STANDIN int* crt_p_commode() { return &crt_commode; }

// The code is printed zero-padded after R60, so 8 prints R6008. stderr is flushed by hand because
// _exit skips both stdio flushing and atexit handlers.
CRT_STANDIN void crt_amsg_exit(int code) {
  std::fprintf(stderr, "gauge module runtime error R60%02d\n", code);
  std::fflush(stderr);
  _exit(255);
}
CRT_STANDIN void crt_abort() { std::abort(); }
// exit runs the host's atexit handlers, including module functions that register_exit_function
// handed to std::atexit because they lie in no image; _exit below runs none of them.
CRT_STANDIN void crt_exit(int status) { std::exit(status); }
CRT_STANDIN void crt_underscore_exit(int status) { _exit(status); }
// These are no-ops: module code runs on one thread, so the runtime's locks have nothing to
// exclude.
CRT_STANDIN void crt_lock(int) {}
CRT_STANDIN void crt_unlock(int) {}

using CrtInitializer = void(__attribute__((cdecl)) *)();
CRT_STANDIN void crt_initterm(CrtInitializer* first, CrtInitializer* last) {
  // Calls each non-null entry of [first, last) in order and skips null entries. A null first or an
  // empty range calls nothing.
  for (CrtInitializer* p = first; p != nullptr && p < last; ++p) {
    if (*p != nullptr) (*p)();
  }
}

// Returns the function itself as the success value, or null when the function is null; atexit
// below reports the same outcomes as 0 and -1.
CRT_STANDIN void* crt_onexit(void (*function)()) {
  if (function == nullptr) return nullptr;
  register_exit_function(function);
  return reinterpret_cast<void*>(function);
}
CRT_STANDIN int crt_atexit(void (*function)()) {
  if (function == nullptr) return -1;
  register_exit_function(function);
  return 0;
}
// __dllonexit appends to the module's own table, which the module runs itself.
CRT_STANDIN void* crt_dllonexit(void (*function)(), void (***begin)(), void (***end)()) {
  // The table must come from malloc or be null, since it is grown with realloc. An end that lies
  // before begin is refused.
  if (function == nullptr || begin == nullptr || end == nullptr || *end < *begin) return nullptr;
  const size_t used = static_cast<size_t>(*end - *begin);
  // Grows the table by one entry: with two entries in use, it is reallocated to three, the
  // function goes into slot 2 and end becomes table + 3. If realloc fails, the old table is left
  // as it was.
  auto** table = static_cast<void (**)()>(std::realloc(*begin, (used + 1) * sizeof(void (*)())));
  if (table == nullptr) return nullptr;
  table[used] = function;
  *begin = table;
  *end = table + used + 1;
  return reinterpret_cast<void*>(function);
}

// Blocks come from glibc's heap, which is also the heap that __dllonexit's realloc works on.
CRT_STANDIN void* crt_malloc(size_t n) { return std::malloc(n); }
CRT_STANDIN void* crt_calloc(size_t n, size_t size) { return std::calloc(n, size); }
CRT_STANDIN void* crt_realloc(void* p, size_t n) { return std::realloc(p, n); }
CRT_STANDIN void crt_free(void* p) { std::free(p); }

CRT_STANDIN void* crt_memcpy(void* d, const void* s, size_t n) { return std::memcpy(d, s, n); }
CRT_STANDIN void* crt_memmove(void* d, const void* s, size_t n) { return std::memmove(d, s, n); }
CRT_STANDIN void* crt_memset(void* d, int c, size_t n) { return std::memset(d, c, n); }
CRT_STANDIN int crt_memcmp(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n); }
CRT_STANDIN const void* crt_memchr(const void* p, int c, size_t n) { return std::memchr(p, c, n); }
CRT_STANDIN size_t crt_strlen(const char* s) { return std::strlen(s); }
CRT_STANDIN int crt_strcmp(const char* a, const char* b) { return std::strcmp(a, b); }
CRT_STANDIN int crt_strncmp(const char* a, const char* b, size_t n) { return std::strncmp(a, b, n); }
CRT_STANDIN char* crt_strcpy(char* d, const char* s) { return std::strcpy(d, s); }
CRT_STANDIN char* crt_strncpy(char* d, const char* s, size_t n) { return std::strncpy(d, s, n); }
CRT_STANDIN char* crt_strcat(char* d, const char* s) { return std::strcat(d, s); }
CRT_STANDIN const char* crt_strchr(const char* s, int c) { return std::strchr(s, c); }
CRT_STANDIN const char* crt_strrchr(const char* s, int c) { return std::strrchr(s, c); }
CRT_STANDIN const char* crt_strstr(const char* s, const char* t) { return std::strstr(s, t); }
CRT_STANDIN const char* crt_strerror(int code) { return std::strerror(code); }
// Counts 16-bit units up to the terminator, so a surrogate pair counts as 2.
CRT_STANDIN size_t crt_wcslen(const char16_t* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}
CRT_STANDIN int crt_atoi(const char* s) { return std::atoi(s); }
CRT_STANDIN long crt_atol(const char* s) { return std::atol(s); }
CRT_STANDIN long crt_strtol(const char* s, char** end, int radix) { return std::strtol(s, end, radix); }
CRT_STANDIN unsigned long crt_strtoul(const char* s, char** end, int radix) { return std::strtoul(s, end, radix); }
CRT_STANDIN double crt_strtod(const char* s, char** end) { return std::strtod(s, end); }
CRT_STANDIN double crt_atof(const char* s) { return std::atof(s); }
// Reads the host process's environment, and the returned string belongs to the host's C library.
CRT_STANDIN const char* crt_getenv(const char* name) { return std::getenv(name); }
CRT_STANDIN void crt_qsort(void* base, size_t n, size_t size, int (*compare)(const void*, const void*)) {
  std::qsort(base, n, size, compare);
}
// Modules do not take over the host's signals: the request is refused quietly (SIG_DFL).
CRT_STANDIN void* crt_signal(int, void*) { return nullptr; }

// The "C" locale's character classes, EOF included.
CRT_STANDIN int crt_isspace(int c) { return c >= 0 && c < 128 && std::isspace(c) ? 8 : 0; }
// Classes are tested only for 0 to 127, so EOF and bytes from 128 up belong to no class. The
// results are bit masks: isupper 1, islower 2, isdigit 4, isspace 8 and isxdigit 0x80; isalpha's
// 0x103 holds the upper and lower bits, and isalnum's 0x107 adds the digit bit.
CRT_STANDIN int crt_isdigit(int c) { return c >= '0' && c <= '9' ? 4 : 0; }
CRT_STANDIN int crt_isalpha(int c) { return c >= 0 && c < 128 && std::isalpha(c) ? 0x103 : 0; }
CRT_STANDIN int crt_isalnum(int c) { return c >= 0 && c < 128 && std::isalnum(c) ? 0x107 : 0; }
CRT_STANDIN int crt_isupper(int c) { return c >= 'A' && c <= 'Z' ? 1 : 0; }
CRT_STANDIN int crt_islower(int c) { return c >= 'a' && c <= 'z' ? 2 : 0; }
CRT_STANDIN int crt_isxdigit(int c) { return c >= 0 && c < 128 && std::isxdigit(c) ? 0x80 : 0; }
// Works on ASCII only: 'A' (65) becomes 97, 'a', and every other value, EOF included, comes back
// unchanged.
CRT_STANDIN int crt_tolower(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
CRT_STANDIN int crt_toupper(int c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

// Output. Formats go to glibc unchanged: the modules format numbers with the runtime's own
// printf and reach these only for the bytes; msvcrt-only conversions such as %I64d are not
// translated.
CRT_STANDIN size_t crt_fwrite(const void* data, size_t size, size_t count, void* file) {
  // An unknown FILE* writes nothing and reports 0 items.
  FILE* stream = host_stream(file);
  return stream == nullptr ? 0 : std::fwrite(data, size, count, stream);
}
CRT_STANDIN int crt_fputc(int c, void* file) {
  FILE* stream = host_stream(file);
  return stream == nullptr ? EOF : std::fputc(c, stream);
}
// putchar, puts and printf write to the host's stdout without going through _iob.
CRT_STANDIN int crt_putchar(int c) { return std::fputc(c, stdout); }
CRT_STANDIN int crt_fputs(const char* s, void* file) {
  FILE* stream = host_stream(file);
  return stream == nullptr ? EOF : std::fputs(s, stream);
}
CRT_STANDIN int crt_puts(const char* s) { return std::puts(s); }
CRT_STANDIN int crt_fflush(void* file) {
  // A null FILE* flushes every host output stream, as the C library does; otherwise only the three
  // _iob streams are accepted.
  if (file == nullptr) return std::fflush(nullptr);
  FILE* stream = host_stream(file);
  return stream == nullptr ? EOF : std::fflush(stream);
}
// The va_list is passed on as given, and an unknown stream returns -1 before the list is read.
CRT_STANDIN int crt_vfprintf(void* file, const char* format, va_list args) {
  FILE* stream = host_stream(file);
  return stream == nullptr ? -1 : std::vfprintf(stream, format, args);
}
CRT_STANDIN int crt_fprintf(void* file, const char* format, ...) {
  FILE* stream = host_stream(file);
  if (stream == nullptr) return -1;
  va_list args;
  va_start(args, format);
  const int n = std::vfprintf(stream, format, args);
  va_end(args);
  return n;
}
CRT_STANDIN int crt_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vprintf(format, args);
  va_end(args);
  return n;
}
// Follows C99 semantics: with a size above 0 the output is always terminated, and the full length
// is returned even when the text is truncated.
CRT_STANDIN int crt_vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
  return std::vsnprintf(buffer, size, format, args);
}
CRT_STANDIN int crt_snprintf(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, size, format, args);
  va_end(args);
  return n;
}
// No bound is checked, so buffer must hold the whole output.
CRT_STANDIN int crt_sprintf(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsprintf(buffer, format, args);
  va_end(args);
  return n;
}
// msvcrt's _vsnprintf: fills up to `size` bytes, NUL only when it fits, -1 when truncated.
CRT_STANDIN int crt_underscore_vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
  va_list copy;
  // The length is measured first on a copy, because a pass over args consumes it. Formatting then
  // goes into a buffer of n + 1 bytes, so the whole text exists before anything is copied out.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A formatting error from vsnprintf gives -1 and leaves buffer unchanged.
  if (n < 0) return -1;
  std::vector<char> text(static_cast<size_t>(n) + 1);
  std::vsnprintf(text.data(), text.size(), format, args);
  // For the text "hello" (n = 5): size 10 copies 6 bytes and returns 5; size 5 copies 5 bytes with
  // no NUL and returns 5; size 3 copies "hel" and returns -1.
  if (static_cast<size_t>(n) < size) {
    std::memcpy(buffer, text.data(), static_cast<size_t>(n) + 1);
    return n;
  }
  if (size != 0) std::memcpy(buffer, text.data(), size);
  return static_cast<size_t>(n) == size ? n : -1;
}
CRT_STANDIN int crt_underscore_snprintf(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Shares _vsnprintf's rules for truncation and the terminator.
  const int n = crt_underscore_vsnprintf(buffer, size, format, args);
  va_end(args);
  return n;
}
CRT_STANDIN int crt_read(int fd, void* buffer, unsigned size) {
  // The descriptor goes straight to the host's read, so 0, 1 and 2 are the host's own streams; an
  // error returns -1 with errno set.
  return static_cast<int>(read(fd, buffer, size));
}
CRT_STANDIN int crt_close(int fd) { return close(fd); }

template <class F>
void* fn(F f) {
  return reinterpret_cast<void*>(f);
}

const StandIn stand_ins[] = {
    // msvcrt.dll: data
    {"msvcrt.dll", "__mb_cur_max", &crt_mb_cur_max},
    {"msvcrt.dll", "_iob", crt_iob},
    {"msvcrt.dll", "_fmode", &crt_fmode},
    {"msvcrt.dll", "_commode", &crt_commode},
    // msvcrt.dll: functions
    {"msvcrt.dll", "___mb_cur_max_func", fn(crt_mb_cur_max_func)},
    {"msvcrt.dll", "__dllonexit", fn(crt_dllonexit)},
    {"msvcrt.dll", "__iob_func", fn(crt_iob_func)},
    {"msvcrt.dll", "__p___mb_cur_max", fn(crt_p_mb_cur_max)},
    {"msvcrt.dll", "__p__commode", fn(crt_p_commode)},
    {"msvcrt.dll", "__p__fmode", fn(crt_p_fmode)},
    {"msvcrt.dll", "_amsg_exit", fn(crt_amsg_exit)},
    {"msvcrt.dll", "_close", fn(crt_close)},
    {"msvcrt.dll", "_errno", fn(crt_errno)},
    {"msvcrt.dll", "_exit", fn(crt_underscore_exit)},
    {"msvcrt.dll", "_initterm", fn(crt_initterm)},
    {"msvcrt.dll", "_lock", fn(crt_lock)},
    {"msvcrt.dll", "_onexit", fn(crt_onexit)},
    {"msvcrt.dll", "_read", fn(crt_read)},
    {"msvcrt.dll", "_snprintf", fn(crt_underscore_snprintf)},
    {"msvcrt.dll", "_unlock", fn(crt_unlock)},
    {"msvcrt.dll", "_vsnprintf", fn(crt_underscore_vsnprintf)},
    {"msvcrt.dll", "abort", fn(crt_abort)},
    {"msvcrt.dll", "atexit", fn(crt_atexit)},
    {"msvcrt.dll", "atof", fn(crt_atof)},
    {"msvcrt.dll", "atoi", fn(crt_atoi)},
    {"msvcrt.dll", "atol", fn(crt_atol)},
    {"msvcrt.dll", "calloc", fn(crt_calloc)},
    {"msvcrt.dll", "exit", fn(crt_exit)},
    {"msvcrt.dll", "fflush", fn(crt_fflush)},
    {"msvcrt.dll", "fprintf", fn(crt_fprintf)},
    {"msvcrt.dll", "fputc", fn(crt_fputc)},
    {"msvcrt.dll", "fputs", fn(crt_fputs)},
    {"msvcrt.dll", "free", fn(crt_free)},
    {"msvcrt.dll", "fwrite", fn(crt_fwrite)},
    {"msvcrt.dll", "getenv", fn(crt_getenv)},
    {"msvcrt.dll", "isalnum", fn(crt_isalnum)},
    {"msvcrt.dll", "isalpha", fn(crt_isalpha)},
    {"msvcrt.dll", "isdigit", fn(crt_isdigit)},
    {"msvcrt.dll", "islower", fn(crt_islower)},
    {"msvcrt.dll", "isspace", fn(crt_isspace)},
    {"msvcrt.dll", "isupper", fn(crt_isupper)},
    {"msvcrt.dll", "isxdigit", fn(crt_isxdigit)},
    {"msvcrt.dll", "localeconv", fn(crt_localeconv)},
    {"msvcrt.dll", "malloc", fn(crt_malloc)},
    {"msvcrt.dll", "memchr", fn(crt_memchr)},
    {"msvcrt.dll", "memcmp", fn(crt_memcmp)},
    {"msvcrt.dll", "memcpy", fn(crt_memcpy)},
    {"msvcrt.dll", "memmove", fn(crt_memmove)},
    {"msvcrt.dll", "memset", fn(crt_memset)},
    {"msvcrt.dll", "printf", fn(crt_printf)},
    {"msvcrt.dll", "putchar", fn(crt_putchar)},
    {"msvcrt.dll", "puts", fn(crt_puts)},
    {"msvcrt.dll", "qsort", fn(crt_qsort)},
    {"msvcrt.dll", "realloc", fn(crt_realloc)},
    {"msvcrt.dll", "setlocale", fn(crt_setlocale)},
    {"msvcrt.dll", "signal", fn(crt_signal)},
    {"msvcrt.dll", "snprintf", fn(crt_snprintf)},
    {"msvcrt.dll", "sprintf", fn(crt_sprintf)},
    {"msvcrt.dll", "strcat", fn(crt_strcat)},
    {"msvcrt.dll", "strchr", fn(crt_strchr)},
    {"msvcrt.dll", "strcmp", fn(crt_strcmp)},
    {"msvcrt.dll", "strcpy", fn(crt_strcpy)},
    {"msvcrt.dll", "strerror", fn(crt_strerror)},
    {"msvcrt.dll", "strlen", fn(crt_strlen)},
    {"msvcrt.dll", "strncmp", fn(crt_strncmp)},
    {"msvcrt.dll", "strncpy", fn(crt_strncpy)},
    {"msvcrt.dll", "strrchr", fn(crt_strrchr)},
    {"msvcrt.dll", "strstr", fn(crt_strstr)},
    {"msvcrt.dll", "strtod", fn(crt_strtod)},
    {"msvcrt.dll", "strtol", fn(crt_strtol)},
    {"msvcrt.dll", "strtoul", fn(crt_strtoul)},
    {"msvcrt.dll", "tolower", fn(crt_tolower)},
    {"msvcrt.dll", "toupper", fn(crt_toupper)},
    {"msvcrt.dll", "vfprintf", fn(crt_vfprintf)},
    {"msvcrt.dll", "vsnprintf", fn(crt_vsnprintf)},
    {"msvcrt.dll", "wcslen", fn(crt_wcslen)},
};

}  // namespace

// A span over the whole table, which find_stand_in searches after the KERNEL32 one.
std::span<const StandIn> msvcrt_stand_ins() { return stand_ins; }

}  // namespace gaugehost

#endif
