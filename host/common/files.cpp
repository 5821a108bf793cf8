#include "common/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <streambuf>
#include <system_error>

#include "common/errors.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#endif

namespace gaugehost {
namespace {

namespace fs = std::filesystem;

std::string reason(int error) { return error != 0 ? std::strerror(error) : "unknown error"; }

int process_id() {
#if defined(_WIN32)
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

int close_descriptor(int fd) {
#if defined(_WIN32)
  return _close(fd);
#else
  return ::close(fd);
#endif
}

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) close_descriptor(fd);
  }
};

// Opens a regular file for reading into `file` and returns its size, or throws the GaugeError
// that names it and why it cannot be read.
std::uintmax_t open_regular(const std::string& path, const std::string& what, Links links, Descriptor& file) {
  if (path.find('\0') != std::string::npos) throw GaugeError(what + " path holds a NUL byte");
#if defined(_WIN32)
  (void)links;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) throw GaugeError("cannot open " + what + " " + path + ": no such file");
  if (fs::is_directory(status)) throw GaugeError(what + " " + path + " is a folder, not a file");
  if (!fs::is_regular_file(status)) throw GaugeError(what + " " + path + " is not a regular file");
  file.fd = _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (file.fd < 0) throw GaugeError("cannot open " + what + " " + path + ": " + reason(errno));
  struct _stat64 st {};
  if (_fstat64(file.fd, &st) != 0) throw GaugeError("cannot read " + what + " " + path + ": " + reason(errno));
  if ((st.st_mode & _S_IFMT) != _S_IFREG) throw GaugeError(what + " " + path + " is not a regular file");
#else
  // Without blocking: a pipe with no writer would otherwise hold the open for ever. Links are
  // refused by the open itself, so none can be swapped in after a check.
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (links == Links::refuse ? O_NOFOLLOW : 0);
  file.fd = ::open(path.c_str(), flags);
  if (file.fd < 0) {
    const int error = errno;
    if (error == ENOENT) throw GaugeError("cannot open " + what + " " + path + ": no such file");
    if (error == ELOOP && links == Links::refuse) {
      throw GaugeError(what + " " + path + " is a link, which is not followed out of its folder");
    }
    throw GaugeError("cannot open " + what + " " + path + ": " + reason(error));
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) throw GaugeError("cannot read " + what + " " + path + ": " + reason(errno));
  if (S_ISDIR(st.st_mode)) throw GaugeError(what + " " + path + " is a folder, not a file");
  if (!S_ISREG(st.st_mode)) {
    const char* kind = S_ISFIFO(st.st_mode)                        ? "a pipe"
                       : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                                                                    : "no regular file";
    throw GaugeError(what + " " + path + " is " + kind + ", not a regular file");
  }
#endif
  if (st.st_size < 0) throw GaugeError("cannot read " + what + " " + path);
  return static_cast<std::uintmax_t>(st.st_size);
}

// A regular file's bytes: all of it (whole, at most `limit`) or its first `limit`.
std::vector<uint8_t> read_regular(const std::string& path, std::size_t limit, const std::string& what, Links links,
                                  bool whole) {
  Descriptor file;
  const std::uintmax_t size = open_regular(path, what, links, file);
  if (whole && size > limit) {
    throw GaugeError(what + " " + path + " is " + std::to_string(size) + " bytes, more than the " +
                     std::to_string(limit) + " this host reads");
  }
  std::vector<uint8_t> bytes(static_cast<std::size_t>(std::min<std::uintmax_t>(size, limit)));
  if (!read_all(file.fd, bytes.data(), bytes.size())) throw GaugeError("cannot read " + what + " " + path);
  if (whole) {
    // A file that grew meanwhile is read up to the size it had, and must not hold more.
    uint8_t extra = 0;
#if defined(_WIN32)
    const long long more = _read(file.fd, &extra, 1);
#else
    const long long more = ::read(file.fd, &extra, 1);
#endif
    if (more > 0) throw GaugeError(what + " " + path + " grew while it was read");
  }
  return bytes;
}

// A name no other process can guess, so nobody can plant a link where the temporary will be.
std::string unpredictable_suffix() {
  static std::atomic<uint64_t> counter{0};
  uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (static_cast<uint64_t>(process_id()) << 32) ^ (++counter * 0x9E3779B97F4A7C15ull);
  try {
    std::random_device device;
    x ^= (static_cast<uint64_t>(device()) << 32) ^ device();
  } catch (const std::exception&) {
    // No entropy source: the clock and the exclusive create still keep the write safe.
  }
  // splitmix64's finaliser, so the clock's low bits do not show through.
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(x));
  return text;
}

}  // namespace

std::vector<uint8_t> read_file(const std::string& path, std::size_t max_bytes, const std::string& what, Links links) {
  return read_regular(path, max_bytes, what, links, true);
}

std::string read_text_file(const std::string& path, std::size_t max_bytes, const std::string& what, Links links) {
  const std::vector<uint8_t> bytes = read_file(path, max_bytes, what, links);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<uint8_t> read_file_head(const std::string& path, std::size_t count, const std::string& what) {
  return read_regular(path, count, what, Links::follow, false);
}

InputFile::InputFile(const std::string& path, const std::string& what) : path_(path), what_(what) {
  Descriptor file;
  size_ = open_regular(path, what, Links::follow, file);
  fd_ = file.fd;
  file.fd = -1;
}

InputFile::~InputFile() {
  if (fd_ >= 0) close_descriptor(fd_);
}

std::size_t InputFile::read_at(uint64_t offset, void* data, std::size_t size) const {
  if (offset >= size_) return 0;
  const std::size_t count = static_cast<std::size_t>(std::min<uint64_t>(size, size_ - offset));
  auto* bytes = static_cast<uint8_t*>(data);
#if defined(_WIN32)
  // A read at an offset of its own (the handle's file pointer is not shared state it relies on).
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
  std::size_t done = 0;
  int error = 0;
  while (done < count) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>((offset + done) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
    if (!ReadFile(handle, bytes + done, want, &got, &at)) {
      if (GetLastError() != ERROR_HANDLE_EOF) error = EIO;
      break;
    }
    if (got == 0) break;
    done += got;
  }
  const bool whole = done == count;
#else
  std::size_t done = 0;
  int error = 0;
  while (done < count) {
    const ssize_t got = ::pread(fd_, bytes + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error = got < 0 ? errno : 0;
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  const bool whole = done == count;
#endif
  if (!whole) {
    if (error != 0) throw GaugeError("cannot read " + what_ + " " + path_ + ": " + reason(error));
    throw GaugeError(what_ + " " + path_ + " was cut short while it was read");
  }
  return count;
}

// Unbuffered: every piece goes straight to the descriptor, the first failure kept.
class OutputFile::Buffer final : public std::streambuf {
 public:
  explicit Buffer(int fd) : fd_(fd) {}
  ~Buffer() override { close(); }

  bool put(const void* data, std::size_t size) {
    if (error_ != 0 || fd_ < 0) return false;
    errno = 0;
    if (!write_all(fd_, data, size)) {
      error_ = errno != 0 ? errno : EIO;
      return false;
    }
    return true;
  }
  // 0, or the error of the first failed write or of the close.
  int close() {
    if (fd_ >= 0) {
      if (close_descriptor(fd_) != 0 && error_ == 0) error_ = errno != 0 ? errno : EIO;
      fd_ = -1;
    }
    return error_;
  }
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return put(&ch, 1) ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    return put(s, static_cast<std::size_t>(n)) ? n : 0;
  }

 private:
  int fd_;
  int error_ = 0;
};

OutputFile::OutputFile(const std::string& path) : path_(path) {
  if (path.empty()) throw GaugeError("an output file needs a name");
  if (path.find('\0') != std::string::npos) throw GaugeError("output path holds a NUL byte");
  const fs::path target(path);
  if (!target.has_filename()) throw GaugeError("cannot write " + path + ": it is a folder");
  int fd = -1;
  bool in_place = false;
#if defined(_WIN32)
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (fs::is_directory(status)) throw GaugeError("cannot write " + path + ": it is a folder");
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    fd = _open(path.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) throw GaugeError("cannot write " + path + ": " + reason(errno));
    in_place = true;
  }
#else
  // A device or a pipe, through a link too (/dev/stdout is one), is a stream the user pointed
  // us at; anything else is replaced by a file of our own.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw GaugeError("cannot write " + path + ": it is a folder");
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
      fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) throw GaugeError("cannot write " + path + ": " + reason(errno));
      // Checked again on what was opened: a regular file swapped in meanwhile is not written
      // in place.
      if (::fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
        ::close(fd);
        throw GaugeError("cannot write " + path + ": it changed while it was opened");
      }
      in_place = true;
    } else if (!S_ISREG(st.st_mode)) {
      throw GaugeError("cannot write " + path + ": it is neither a file, a device nor a pipe");
    }
  }
#endif
  if (!in_place) {
    // Beside the target, so the rename stays on one file system; the name cut short so that the
    // temporary's name is no longer than the target's could be.
    const std::string name = target.filename().string().substr(0, 100);
    for (int attempt = 0; fd < 0; ++attempt) {
      fs::path temporary = target;
      temporary.replace_filename("." + name + "." + unpredictable_suffix() + ".part");
      temporary_ = temporary.string();
#if defined(_WIN32)
      fd = _open(temporary_.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
#else
      fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
#endif
      if (fd < 0 && (errno != EEXIST || attempt >= 16)) {
        const int error = errno;
        temporary_.clear();
        throw GaugeError("cannot write " + path + ": " + reason(error));
      }
    }
  }
  buffer_ = std::make_unique<Buffer>(fd);
  stream_ = std::make_unique<std::ostream>(buffer_.get());
}

OutputFile::~OutputFile() {
  buffer_->close();
  if (!temporary_.empty()) {
    std::error_code ignored;
    fs::remove(temporary_, ignored);
  }
}

void OutputFile::write(const void* data, std::size_t size) {
  if (!buffer_->put(data, size)) throw GaugeError("cannot write " + path_ + ": " + reason(buffer_->error()));
}

std::ostream& OutputFile::stream() { return *stream_; }

void OutputFile::commit() {
  const bool stream_failed = stream_->bad();
  const int error = buffer_->close();
  if (error != 0 || stream_failed) throw GaugeError("cannot write " + path_ + ": " + reason(error != 0 ? error : EIO));
  if (temporary_.empty()) return;
  std::error_code ec;
  fs::rename(temporary_, path_, ec);
  if (ec) throw GaugeError("cannot write " + path_ + ": " + ec.message());
  temporary_.clear();
}

void write_file(const std::string& path, const void* data, std::size_t size) {
  OutputFile file(path);
  file.write(data, size);
  file.commit();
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
