// The pictures of `serve` gzipped for the wire. The pixels of a frame's change come as RGBA rows
// (live/frame_history.h), which the page puts on its canvas without decoding an image; on the
// loopback that costs nothing, but over a tablet's Wi-Fi each picture of the recorded flight took
// 43.5 KiB where gzip at its fastest level makes 6.4 (bench/README.md). The browser inflates an answer sent with
// Content-Encoding: gzip itself, before the page sees its bytes, so the page is the same.
#pragma once

#if !defined(_WIN32)

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace gaugehost::serve {

// True when an Accept-Encoding header takes gzip: named (or `*`), without q=0.
bool accepts_gzip(std::string_view accept_encoding);

// The data in the gzip format, at zlib's fastest level (1): the pictures' flat areas and repeated
// rows give most of what the slower levels would, for a fraction of the time.
std::string gzip(std::string_view data);

// [any thread] Gzipped pixels, made once for every screen that asks for the same change (the
// frame history hands them all the one string).
class GzipCache {
 public:
  std::shared_ptr<const std::string> gzipped(const std::shared_ptr<const std::string>& pixels);

 private:
  struct Entry {
    std::shared_ptr<const std::string> pixels;  // held, so that its address names no other string
    std::shared_ptr<const std::string> gzipped;
  };
  std::mutex lock_;
  std::array<Entry, 8> entries_;
  std::size_t next_ = 0;  // the one to replace next: the oldest
};

}  // namespace gaugehost::serve

#endif
