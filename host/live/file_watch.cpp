/*
 * Polls files with stat. mark_of reduces a path to a comparable Mark, and reset takes every file
 * as loaded as it is now. look reports a file only once its Mark differs from the loaded one and
 * has stayed the same for Settle since it was first seen that way.
 */
#if !defined(_WIN32)

#include "live/file_watch.h"

#include <sys/stat.h>

namespace gaugehost::live {

FileWatch::Mark FileWatch::mark_of(const std::string& path) {
  struct stat s {}, own {};
  if (path.empty() || ::stat(path.c_str(), &s) != 0) return {};
  // stat follows links and lstat does not, so link is set only when the path itself is a link;
  // size, time and inode come from what it points at.
  const bool link = ::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
  // modified is in nanoseconds: 5 s and 20 ns give 5000000020.
  return {true, link, static_cast<int64_t>(s.st_size),
          static_cast<int64_t>(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec, static_cast<int64_t>(s.st_ino)};
}

bool FileWatch::exists(const std::string& path) { return mark_of(path).exists; }

void FileWatch::reset(const std::vector<std::string>& paths) {
  files_.assign(paths.size(), {});
  for (std::size_t k = 0; k < paths.size(); ++k) files_[k].loaded = files_[k].seen = mark_of(paths[k]);
}

bool FileWatch::due(Clock::time_point now) {
  if (now < last_look_ + Every) return false;
  last_look_ = now;
  return true;
}

std::vector<std::size_t> FileWatch::look(const std::vector<std::string>& paths, Clock::time_point now) {
  std::vector<std::size_t> changed;
  for (std::size_t k = 0; k < paths.size() && k < files_.size(); ++k) {
    Watched& w = files_[k];
    const Mark mark = mark_of(paths[k]);
    // A file that returns to its loaded mark, such as a write that is undone, drops any pending
    // change.
    if (mark == w.loaded) {
      w.seen = mark;
      continue;
    }
    // Each new mark restarts the Settle wait, so a file still being written is not reported until
    // its mark stops changing.
    if (!(mark == w.seen)) {
      w.seen = mark;
      w.seen_at = now;
      continue;
    }
    if (now - w.seen_at < Settle) continue;
    w.loaded = mark;
    changed.push_back(k);
  }
  return changed;
}

}  // namespace gaugehost::live

#endif
