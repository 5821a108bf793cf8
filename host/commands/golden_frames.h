// A flight's stored frames (fly --expect DIR), or a run's last frame as a flight of one (run
// --expect DIR): every frame's picture and state held to the ones stored in DIR, or DIR written
// anew (--update). What differs is shown in DIR/diff. The options the frames were made with are
// stored beside them (DIR/options.txt), so that `run MODULE --expect DIR` and `fly --expect DIR`
// need no others.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/parse.h"

#include "output/draw.h"

namespace gaugehost {

// The options of a command whose frames may be held to stored ones (`fly`, `run`): --expect DIR,
// --update and --tolerance N.
struct GoldenOptions {
  std::optional<std::string> folder;
  bool update = false;
  std::optional<int> tolerance;

  // Takes --expect, --update and --tolerance; false for another option.
  template <class Operand>
  bool take(const std::string& option, Operand&& operand) {
    if (option == "--expect") {
      folder = operand();
    } else if (option == "--update") {
      update = true;
    } else if (option == "--tolerance") {
      tolerance = whole(operand(), 0, 255, "--tolerance");
    } else {
      return false;
    }
    return true;
  }
  // Throws UsageError for --update or --tolerance without --expect, or both together.
  void check() const {
    if (!folder && (update || tolerance)) throw UsageError("--update and --tolerance go with --expect");
    if (update && tolerance) throw UsageError("--update writes the frames as they are: no --tolerance");
  }
};

// The options a folder of frames was stored with: DIR/options.txt, written by --update, read by
// `run` and `fly` with --expect DIR. They are the options that make the frames what they are:
// for run --tokens, --set, --updates, --click and --backdrop; for fly its script, --panel,
// --tokens, --fps and --speed. Not where the modules are (run's MODULE, fly's --dir) nor what is
// written besides (--png, --json, --frames ...). A command line that gives none of them runs with
// the stored ones; one that gives any runs with its own alone. Paths are stored from the folder,
// so the folder's options hold from wherever the command runs.
//
//   # comment lines and blank lines are passed over
//   gaugehost run            the command whose frames these are
//   --set 61=75              an option and its value, one a line, in the order given
//   ../flight.txt            fly's script (a line not starting with -)
class StoredOptions {
 public:
  static constexpr const char* FileName = "options.txt";

  // The command line of `run` or `fly` (args[0] the command) with the options stored in its
  // --expect folder filled in where it gives none; `usage` is the command's usage, which tells the
  // options that take a value. Throws GaugeError for an options file that cannot be read, is of
  // another command or holds an option frames are not stored with, naming the file and line.
  StoredOptions(const std::vector<std::string>& args, const std::string& usage);

  const std::vector<std::string>& arguments() const { return arguments_; }
  // With --update, after the frames were written: the options they were made with, written to
  // DIR/options.txt (beside and renamed). Nothing without --update.
  void store() const;

 private:
  struct Option {
    std::string option;  // "" for the operand (fly's script)
    std::string value;
  };
  std::string command_;
  std::optional<std::string> folder_;
  bool update_ = false;
  std::vector<Option> used_;  // what the frames are made with
  std::vector<std::string> arguments_;
};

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
