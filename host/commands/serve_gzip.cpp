// serve's pictures gzipped for the wire (serve_gzip.h).
#if !defined(_WIN32)

#include "commands/serve_gzip.h"

#include <zlib.h>

#include <climits>

#include "common/errors.h"

namespace gaugehost::serve {
namespace {

// Strips spaces and tabs, the whitespace allowed around list items and their parameters, from both
// ends: " gzip\t" becomes "gzip".
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Ignores the case of a only, so b must be given in lower case, as every caller's literal is:
// "GZip" matches "gzip", but "gzip" would not match "GZIP".
bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

bool accepts_gzip(std::string_view header) {
  // gzip, deflate;q=0.5, br  -- a coding with q=0 (0.0, 0.00, 0.000) is refused.
  bool named = false, any = false;
  while (!header.empty()) {
    const std::size_t comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    // Moves past the comma; the last item has none, which empties header and ends the loop.
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    const std::size_t semicolon = item.find(';');
    const std::string_view coding = trim(item.substr(0, semicolon));
    bool refused = false;
    if (semicolon != std::string_view::npos) {
      std::string_view q = trim(item.substr(semicolon + 1));
      if (q.size() >= 2 && (q[0] == 'q' || q[0] == 'Q') && q[1] == '=') {
        q = trim(q.substr(2));
        // A q made only of zeros and dots counts as zero: "0" and "0.000" refuse, while "0.5", "1"
        // or an empty value do not. For "gzip;q=0, *" the first item returns false at once.
        refused = !q.empty() && q.find_first_not_of("0.") == std::string_view::npos;
      }
    }
    if (same_word(coding, "gzip") || same_word(coding, "x-gzip")) {
      if (refused) return false;  // said outright: not gzip, whatever * says
      named = true;
    } else if (coding == "*") {
      any = !refused;
    }
  }
  // An empty header never enters the loop, so the answer is false.
  return named || any;
}

std::string gzip(std::string_view data) {
  if (data.size() > UINT_MAX / 2) throw GaugeError("too much to compress at once: " + std::to_string(data.size()) + " bytes");
  z_stream stream{};
  // 15 bits of window, and 16 for the gzip header and trailer rather than zlib's.
  if (deflateInit2(&stream, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw GaugeError("zlib could not start compressing");
  }
  // One buffer of deflateBound's size lets a single deflate call with Z_FINISH end the stream,
  // with 32 bytes to spare.
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  // Frees zlib's state before the status is checked, so a throw leaves nothing allocated.
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw GaugeError("zlib could not compress a picture");
  return out;
}

std::shared_ptr<const std::string> GzipCache::gzipped(const std::shared_ptr<const std::string>& pixels) {
  std::lock_guard guard(lock_);
  // Entries are matched by pointer, not by content: screens handed the same shared string share
  // one entry, while equal pixels in another string are gzipped again.
  for (const Entry& e : entries_) {
    if (e.pixels == pixels) return e.gzipped;
  }
  // Made under the lock: the screens asking for the same change at once wait for this one.
  auto made = std::make_shared<const std::string>(gzip(*pixels));
  // Replaces slots in turn, so the ninth distinct picture overwrites the first.
  entries_[next_] = {pixels, made};
  next_ = (next_ + 1) % entries_.size();
  return made;
}

}  // namespace gaugehost::serve

#endif
