// `serve --watch`: files looked at a few times a second, a change reported once the file has stood
// still for a moment (a build or an editor writes a file in several steps), so what is loaded
// again is the file as finished. A file is known by its size, time and inode: a new build that
// replaces the file is seen as surely as one that writes it over.
#pragma once

#if !defined(_WIN32)

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gaugehost::live {

class FileWatch {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto Every = std::chrono::milliseconds(250);
  // A file being written changes from look to look: it counts once it stood still this long.
  static constexpr auto Settle = std::chrono::milliseconds(200);

  // From now on the files at these paths ("" for one that is not there), each as it is now taken
  // as loaded.
  void reset(const std::vector<std::string>& paths);
  // Whether it is time to look again (no sooner than Every after the last look).
  bool due(Clock::time_point now);
  // The places of the files (in the order reset gave them; the paths as they are now) that
  // changed since loaded and have stood still since: each is taken as loaded as it is now.
  // A file that went away counts as a change too; `exists` tells the caller.
  std::vector<std::size_t> look(const std::vector<std::string>& paths, Clock::time_point now);
  static bool exists(const std::string& path);

 private:
  struct Mark {
    bool exists = false;
    bool link = false;  // the path itself is a link (a file swapped for one is a change)
    int64_t size = 0, modified = 0, inode = 0;
    bool operator==(const Mark&) const = default;
  };
  struct Watched {
    Mark loaded, seen;
    Clock::time_point seen_at{};
  };
  static Mark mark_of(const std::string& path);  // a file that is not there: Mark{}
  std::vector<Watched> files_;
  Clock::time_point last_look_{};
};

}  // namespace gaugehost::live

#endif
