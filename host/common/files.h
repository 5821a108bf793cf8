// Reading the files users and modules name, within bounds and only when they are regular files,
// and writing output files so that a failed write never leaves a cut-off file where a good one
// was, nor writes through a link planted beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace gaugehost {

// Whether the last part of a path may be a symbolic link. Files a user names are theirs to link;
// files a module names (its bitmaps) must be its own, not a link out of its folder.
enum class Links { follow, refuse };

// The whole of a regular file of at most max_bytes. A folder, a device, a pipe, a larger file (or
// one that grows while it is read) and, with Links::refuse, a link are refused with a GaugeError
// naming the file as `what` and the reason. The file is opened without blocking and checked on
// the opened descriptor, so nothing swapped in between a check and the open is read.
std::vector<uint8_t> read_file(const std::string& path, std::size_t max_bytes, const std::string& what,
                               Links links = Links::follow);
std::string read_text_file(const std::string& path, std::size_t max_bytes, const std::string& what,
                           Links links = Links::follow);
// The first `count` bytes of a regular file (fewer when it is shorter), with the same checks.
std::vector<uint8_t> read_file_head(const std::string& path, std::size_t count, const std::string& what);

// A regular file read in pieces where they lie (a recording played a row at a time), opened
// with the checks of read_file, links followed. Its size is the one it had when it was opened,
// and nothing past it is read, so a file that grows meanwhile reads as it was. Reads keep no
// position of their own: each reader of one InputFile keeps its own place. [any thread]
class InputFile {
 public:
  InputFile(const std::string& path, const std::string& what);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  uint64_t size() const { return size_; }
  // The `size` bytes from `offset`, fewer only where the file as opened ends. A file cut short
  // since, or one that cannot be read, is a GaugeError naming it.
  std::size_t read_at(uint64_t offset, void* data, std::size_t size) const;

 private:
  std::string path_, what_;
  int fd_ = -1;
  uint64_t size_ = 0;
};

// An output file written in pieces: into a new temporary file beside the target (an
// unpredictable name, created exclusively, never through a link), renamed over the target only
// by commit(). Dropped without commit (an exception on the way), the temporary is removed and
// the old target stays as it was. A target that is a link is replaced by the file, never
// written through. A target that is a device or a pipe (/dev/stdout, a FIFO a video encoder
// reads) is written in place as a stream. Every fault is a GaugeError naming the file.
// One thread at a time.
class OutputFile {
 public:
  // Opens the temporary (or the device) at once, so a path that cannot be written fails before
  // any work is done.
  explicit OutputFile(const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(const void* data, std::size_t size);
  // For writers that take a stream; a failed write sets its badbit, and commit() then fails.
  std::ostream& stream();
  // Flushes and closes, then renames the temporary over the target.
  void commit();

 private:
  class Buffer;
  std::string path_;
  std::string temporary_;  // empty for a device written in place, and once committed
  std::unique_ptr<Buffer> buffer_;
  std::unique_ptr<std::ostream> stream_;
};

// The whole of an output file at once, through OutputFile.
void write_file(const std::string& path, const void* data, std::size_t size);

// Writes all `size` bytes to the descriptor (a pipe, mostly), through interrupted and partial
// writes; false when the descriptor fails or is closed at the other end.
bool write_all(int fd, const void* data, std::size_t size);
// Reads exactly `size` bytes, through interrupted and partial reads; false at the end of the
// input or when the descriptor fails.
bool read_all(int fd, void* data, std::size_t size);

}  // namespace gaugehost
