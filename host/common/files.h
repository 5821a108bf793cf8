// Reading the files users name, within bounds, and writing output files so that a failed write
// never leaves a cut-off file where a good one was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gaugehost {

// The whole of a regular file of at most max_bytes. A folder, a device, a pipe or a larger file
// is refused with a GaugeError naming the file as `what` and the reason; nothing is opened that
// could block.
std::vector<uint8_t> read_file(const std::string& path, std::size_t max_bytes, const std::string& what);
std::string read_text_file(const std::string& path, std::size_t max_bytes, const std::string& what);

// Writes the bytes to path: to a temporary file in the same folder first, every write and the
// close checked, then renamed over path. A path that names something other than a regular file
// (a device such as /dev/stdout) is written in place, every write checked. Throws GaugeError
// naming the file and the fault; on failure what was at path is left as it was.
void write_file(const std::string& path, const void* data, std::size_t size);

// Writes all `size` bytes to the descriptor (a pipe, mostly), through interrupted and partial
// writes; false when the descriptor fails or is closed at the other end.
bool write_all(int fd, const void* data, std::size_t size);
// Reads exactly `size` bytes, through interrupted and partial reads; false at the end of the
// input or when the descriptor fails.
bool read_all(int fd, void* data, std::size_t size);

}  // namespace gaugehost
