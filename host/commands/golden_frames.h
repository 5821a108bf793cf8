// A flight's stored frames (fly --expect DIR), or a run's last frame as a flight of one (run
// --expect DIR): every frame's picture and state held to the ones stored in DIR, or DIR written
// anew (--update). What differs is shown in DIR/diff.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "output/draw.h"

namespace gaugehost {

// One flight's frames against a folder. Main thread, one flight (or run): frame() for every frame in
// order, then finish() once.
class GoldenFrames {
 public:
  // update: write the folder instead of comparing. tolerance: the levels (0 to 255) a channel
  // of a stored picture's pixel may be off by and still match.
  GoldenFrames(std::string folder, bool update, int tolerance);

  void frame(int number, const Image& picture, const std::string& state);
  // Writes the states (update), or holds the folder's extra frames and states against the
  // flight; prints the summary line to out and the differing frames to err. Returns the exit
  // status: 1 when anything differs.
  int finish(int frames, std::ostream& out, std::ostream& err);

 private:
  void differs(int number, const std::string& what);
  std::string path(int number) const;

  std::string folder_, diff_folder_;
  bool update_;
  int tolerance_;
  std::string states_;            // update: the lines to write; compare: the stored lines
  std::size_t states_at_ = 0;     // compare: where the next stored line starts
  int differing_ = 0, first_ = 0;
  std::string first_what_;
  std::vector<std::string> details_;  // a line per differing frame
};

}  // namespace gaugehost
