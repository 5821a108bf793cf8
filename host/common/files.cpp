#include "common/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/errors.h"

#if !defined(_WIN32)
#include <unistd.h>
#else
#include <io.h>
#include <process.h>
#endif

namespace gaugehost {
namespace {

namespace fs = std::filesystem;

std::string reason(int error) { return error != 0 ? std::strerror(error) : "unknown error"; }

// Writes and closes, every step checked; false with errno set on a failure.
bool write_stream(std::FILE* file, const void* data, std::size_t size) {
  const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
  const int write_error = errno;
  const bool flushed = written && std::fflush(file) == 0;
  const int flush_error = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written) errno = write_error;
  else if (!flushed) errno = flush_error;
  return written && flushed && closed;
}

int process_id() {
#if defined(_WIN32)
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

}  // namespace

std::vector<uint8_t> read_file(const std::string& path, std::size_t max_bytes, const std::string& what) {
  if (path.find('\0') != std::string::npos) throw GaugeError(what + " path holds a NUL byte");
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) throw GaugeError("cannot open " + what + " " + path + ": no such file");
  if (fs::is_directory(status)) throw GaugeError(what + " " + path + " is a folder, not a file");
  if (!fs::is_regular_file(status)) throw GaugeError(what + " " + path + " is not a regular file");
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) throw GaugeError("cannot read " + what + " " + path + ": " + ec.message());
  if (size > max_bytes) {
    throw GaugeError(what + " " + path + " is " + std::to_string(size) + " bytes, more than the " +
                     std::to_string(max_bytes) + " this host reads");
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw GaugeError("cannot open " + what + " " + path + ": " + reason(errno));
  std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
  const std::size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), file);
  // A file that grew meanwhile is read up to the size it had, and must not hold more.
  const bool more = std::fgetc(file) != EOF;
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed || got != bytes.size()) throw GaugeError("cannot read " + what + " " + path);
  if (more) throw GaugeError(what + " " + path + " grew while it was read");
  return bytes;
}

std::string read_text_file(const std::string& path, std::size_t max_bytes, const std::string& what) {
  const std::vector<uint8_t> bytes = read_file(path, max_bytes, what);
  return std::string(bytes.begin(), bytes.end());
}

void write_file(const std::string& path, const void* data, std::size_t size) {
  if (path.empty()) throw GaugeError("an output file needs a name");
  if (path.find('\0') != std::string::npos) throw GaugeError("output path holds a NUL byte");
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    if (fs::is_directory(status)) throw GaugeError("cannot write " + path + ": it is a folder");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || !write_stream(file, data, size)) {
      throw GaugeError("cannot write " + path + ": " + reason(errno));
    }
    return;
  }
  const fs::path target(path);
  fs::path temporary = target;
  temporary.replace_filename("." + target.filename().string() + "." + std::to_string(process_id()) + ".part");
  std::FILE* file = std::fopen(temporary.string().c_str(), "wb");
  if (file == nullptr) throw GaugeError("cannot write " + path + ": " + reason(errno));
  if (!write_stream(file, data, size)) {
    const int error = errno;
    fs::remove(temporary, ec);
    throw GaugeError("cannot write " + path + ": " + reason(error));
  }
  fs::rename(temporary, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw GaugeError("cannot write " + path + ": " + ec.message());
  }
}

namespace {

// Moves `size` bytes by `step` (one read or write of a descriptor, as many bytes as it managed or
// -1), through interrupted and partial steps; false when a step fails or moves nothing.
template <class Byte, class Step>
bool transfer_all(Byte* bytes, std::size_t size, Step step) {
  while (size > 0) {
    const long long n = step(bytes, std::min<std::size_t>(size, 1u << 30));
#if !defined(_WIN32)
    if (n < 0 && errno == EINTR) continue;
#endif
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool write_all(int fd, const void* data, std::size_t size) {
  return transfer_all(static_cast<const uint8_t*>(data), size, [fd](const uint8_t* bytes, std::size_t count) {
#if defined(_WIN32)
    return static_cast<long long>(_write(fd, bytes, static_cast<unsigned>(count)));
#else
    return static_cast<long long>(::write(fd, bytes, count));
#endif
  });
}

bool read_all(int fd, void* data, std::size_t size) {
  return transfer_all(static_cast<uint8_t*>(data), size, [fd](uint8_t* bytes, std::size_t count) {
#if defined(_WIN32)
    return static_cast<long long>(_read(fd, bytes, static_cast<unsigned>(count)));
#else
    return static_cast<long long>(::read(fd, bytes, count));
#endif
  });
}

}  // namespace gaugehost
