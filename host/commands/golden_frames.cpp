// Holding a flight's frames to the ones stored in a folder, and writing them there.
#include "commands/golden_frames.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "common/errors.h"
#include "common/files.h"
#include "common/format.h"
#include "common/parse.h"

namespace gaugehost {
namespace {

namespace fs = std::filesystem;

// One JSON state per line, in frame order: frame() matches them by position rather than by number,
// and finish() writes them all at once under --update.
constexpr const char* StatesFile = "states.jsonl";
// The stored states of a flight of many frames of many gauges stay far below this.
constexpr std::size_t MaxStatesBytes = std::size_t{256} << 20;

// Padded to four digits, so 7 gives "frame0007"; numbers past 9999 simply grow ("frame12345").
// stored_frames accepts a file only if its name is exactly this form plus ".png".
std::string frame_name(int number) {
  char name[32];
  std::snprintf(name, sizeof name, "frame%04d", number);
  return name;
}

// The same padding with a space, for messages: 7 gives "frame 0007".
std::string frame_words(int number) {
  char words[32];
  std::snprintf(words, sizeof words, "frame %04d", number);
  return words;
}

// The numbers of the frame pictures stored in the folder (frameNNNN.png), gaps and all.
std::vector<int> stored_frames(const std::string& folder) {
  // A folder that cannot be opened sets ec, so the loop never runs and the result is empty.
  std::vector<int> numbers;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The bounds 13 to 16 fit "frame" plus 4 to 7 digits plus ".png", so the digits always fit an
    // int and are never empty.
    if (name.size() < 13 || name.size() > 16 || name.rfind("frame", 0) != 0 ||
        name.compare(name.size() - 4, 4, ".png") != 0) {
      continue;
    }
    // The digits sit between "frame" (5 characters) and ".png" (4 characters), which is why the
    // length is size minus 9.
    const std::string digits = name.substr(5, name.size() - 9);
    if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
    // Only the names this host writes: frame04.png is someone else's file.
    const int number = std::stoi(digits);
    // The name must round-trip through frame_name: "frame00012.png" parses to 12, but 12 is
    // written "frame0012.png", so the file is skipped.
    if (name == frame_name(number) + ".png") numbers.push_back(number);
  }
  // Directory order is unspecified; finish() relies on ascending numbers when it takes the last
  // extra frame.
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// The key path (gauges[1].elements[3].angle) at which a JSON line's byte `at` stands: what a
// reader needs to find the value that changed, where the whole lines are too long to read.
std::string key_at(const std::string& line, std::size_t at) {
  struct Level {
    bool array = false;
    std::string key;
    int index = 0;
  };
  std::vector<Level> levels;
  std::string text, last_text;
  bool in_text = false, escaped = false;
  // Only the prefix before `at` is walked, keeping a stack of open objects and arrays. For
  // example, `{"gauges":[{"a":1},{"b":2}]}` with `at` on the 2 gives "gauges[1].b".
  for (std::size_t i = 0; i < at && i < line.size(); ++i) {
    const char c = line[i];
    if (in_text) {
      if (escaped) {
        escaped = false;
        // An escaped character is kept literally, so \n in a key reads as n; the result only needs
        // to point a reader to the place.
        text += c;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_text = false;
        last_text = text;
      } else {
        text += c;
      }
      continue;
    }
    if (c == '"') {
      in_text = true;
      text.clear();
    } else if (c == '{' || c == '[') {
      // An object starts with no key, and an array starts at index 0.
      levels.push_back({c == '[', "", 0});
    } else if ((c == '}' || c == ']') && !levels.empty()) {
      levels.pop_back();
    } else if (c == ':' && !levels.empty()) {
      // The most recently closed string becomes the key. Only a key is followed by ':', so string
      // values never end up here.
      levels.back().key = last_text;
    } else if (c == ',' && !levels.empty()) {
      if (levels.back().array) {
        ++levels.back().index;
      } else {
        // Between a member's comma and the next key, the object adds nothing to the path rather
        // than naming the previous member.
        levels.back().key.clear();
      }
    }
  }
  std::string path;
  for (const Level& level : levels) {
    if (level.array) {
      path += '[';
      path += std::to_string(level.index);
      path += ']';
    } else if (!level.key.empty()) {
      if (!path.empty()) path += '.';
      path += level.key;
    }
  }
  // A difference at byte 0, or outside any object or array, has no path.
  return path.empty() ? "the top" : path;
}

// The largest channel difference of one pixel.
int pixel_levels(const uint8_t* a, const uint8_t* b) {
  // Compares the four RGBA bytes: (10,20,30,255) against (12,20,25,255) gives 5.
  int most = 0;
  for (int c = 0; c < 4; ++c) most = std::max(most, std::abs(int{a[c]} - int{b[c]}));
  return most;
}

// The options that make a command's frames what they are, and whether each names a file. ""
// stands for the operand (fly's script; run's MODULE is where the module is, not what it shows).
struct StoredKind {
  const char* command;
  const char* option;
  bool path;
};
// A path kind is written relative to the folder by store() and resolved back by from_folder when
// read. Options not listed here, such as --json or --png, are never stored or restored.
constexpr StoredKind StoredKinds[] = {
    {"run", "--tokens", true}, {"run", "--set", false}, {"run", "--updates", false},
    {"run", "--click", false}, {"run", "--backdrop", false},
    {"fly", "", true},         {"fly", "--panel", true}, {"fly", "--tokens", true},
    {"fly", "--fps", false},   {"fly", "--speed", false},
};
// An options file is a few lines; one far larger is not ours.
constexpr std::size_t MaxOptionsBytes = 64 * 1024;

// Linear search; nullptr means the pair is not a stored kind. An empty option matches only fly's
// script operand.
const StoredKind* stored_kind(const std::string& command, const std::string& option) {
  for (const StoredKind& kind : StoredKinds) {
    if (command == kind.command && option == kind.option) return &kind;
  }
  return nullptr;
}

// For run this gives "--tokens, --set, --updates, --click, --backdrop". Fly's empty option is
// shown as "its script".
std::string stored_list(const std::string& command) {
  std::string list;
  for (const StoredKind& kind : StoredKinds) {
    if (command != kind.command) continue;
    if (!list.empty()) list += ", ";
    list += *kind.option ? kind.option : "its script";
  }
  return list;
}

// Whether a usage line gives `option` a value: `--option WORD`, WORD in capitals (FILE, N, X,Y).
bool takes_value(const std::string& usage, const std::string& option) {
  // Only a whole-word occurrence counts, so "--update" inside "--updates" is skipped. "[--zoom N]"
  // takes a value; "[--json]" does not. The first whole occurrence decides.
  for (std::size_t at = usage.find(option); at != std::string::npos; at = usage.find(option, at + 1)) {
    const std::size_t end = at + option.size();
    const bool whole = (at == 0 || usage[at - 1] == ' ' || usage[at - 1] == '[' || usage[at - 1] == '|') &&
                       (end == usage.size() || usage[end] == ' ' || usage[end] == ']');
    if (!whole) continue;
    return end + 1 < usage.size() && usage[end] == ' ' && usage[end + 1] >= 'A' && usage[end + 1] <= 'Z';
  }
  return false;
}

// A path stored in a folder's options is taken from the folder.
std::string from_folder(const std::string& folder, const std::string& path) {
  const fs::path p(path);
  // Folder "golden/a" with "../tokens.txt" gives "golden/tokens.txt".
  return p.is_absolute() ? path : (fs::path(folder) / p).lexically_normal().generic_string();
}
std::string to_folder(const std::string& folder, const std::string& path) {
  // Both paths are made absolute first, so folder "golden/a" and "golden/tokens.txt" give
  // "../tokens.txt". An empty relative result means there is no route, so the absolute path is
  // kept.
  const fs::path absolute = fs::absolute(path).lexically_normal();
  const fs::path relative = absolute.lexically_relative(fs::absolute(folder).lexically_normal());
  return relative.empty() ? absolute.generic_string() : relative.generic_string();
}

}  // namespace

StoredOptions::StoredOptions(const std::vector<std::string>& args, const std::string& usage)
    : command_(args.empty() ? "" : args[0]), arguments_(args) {
  // The command line's own: which of its words are the stored kinds, and where --expect points.
  std::vector<Option> given;
  // Word 0 is the command. ++i consumes a value so it is never scanned as an option. A trailing
  // --expect with no value leaves the folder empty, and nothing further is done.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& word = args[i];
    const bool operand = is_operand(word);
    const std::string value = !operand && takes_value(usage, word) && i + 1 < args.size() ? args[++i] : "";
    if (word == "--expect") folder_ = value;
    if (word == "--update") update_ = true;
    // Operands are recorded only where the command has a "" kind, so run's MODULE is never stored.
    if (stored_kind(command_, operand ? "" : word) != nullptr) given.push_back({operand ? "" : word, operand ? word : value});
  }
  if (!folder_ || folder_->empty()) return;
  if (update_) {
    for (const Option& option : given) {
      // The file holds one option a line, so a line break would be read back as a separate line.
      if (option.value.find_first_of("\r\n") != std::string::npos) {
        throw UsageError("--update stores the options a line each: " + gaugehost::quoted(option.value) + " has a line break");
      }
    }
  }
  used_ = given;
  const std::string file = (fs::path(*folder_) / FileName).string();
  std::error_code ec;
  // Options given on the command line win outright; the file is read only when none are given and
  // it exists.
  if (!given.empty() || !fs::exists(file, ec)) return;
  // None given: the stored ones.
  const std::string text = read_text_file(file, MaxOptionsBytes, "stored options");
  const std::string where = file + ":";
  bool command_seen = false;
  int number = 0;
  // Line numbers count comment and blank lines too, so messages point at the right line of the
  // file. A CRLF ending is trimmed.
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::string at_line = where + std::to_string(number) + ": ";
    // The first real line must name this command, so a folder stored by fly is refused by run.
    if (!command_seen) {
      if (line != "gaugehost " + command_) {
        throw GaugeError(at_line + "frames stored by " + gaugehost::quoted(line) + ", not by gaugehost " + command_);
      }
      command_seen = true;
      continue;
    }
    Option option;
    // "--set 7=1.5" splits at the first space into option "--set" and value "7=1.5". A bare
    // "--updates" has an empty value and is refused below. A line not starting with '-' is the
    // operand.
    if (line[0] == '-') {
      const std::size_t space = line.find(' ');
      option.option = line.substr(0, space);
      option.value = space == std::string::npos ? "" : line.substr(space + 1);
    } else {
      option.value = line;
    }
    const StoredKind* kind = stored_kind(command_, option.option);
    if (kind == nullptr) {
      throw GaugeError(at_line + gaugehost::quoted(line) + " is not an option " + command_ + "'s frames are stored with (" +
                       stored_list(command_) + ")");
    }
    if (option.value.empty()) throw GaugeError(at_line + option.option + " has no value");
    // Stored paths are relative to the folder; they are resolved here so the command can open them
    // from the working directory.
    if (kind->path) option.value = from_folder(*folder_, option.value);
    used_.push_back(option);
    // Appended as if typed, so the command parses stored options exactly like its own.
    if (!option.option.empty()) arguments_.push_back(option.option);
    arguments_.push_back(option.value);
  }
  // A file holding only comments and blank lines ends up here.
  if (!command_seen) throw GaugeError(where + " names no command (gaugehost " + command_ + " on its first line)");
}

void StoredOptions::store() const {
  if (!update_ || !folder_ || folder_->empty()) return;
  std::string text = "# The options these frames were made with, one a line, paths from this folder (written\n"
                     "# by --update): `gaugehost " +
                     command_ + (command_ == "run" ? " MODULE" : "") +
                     " --expect THIS_FOLDER` runs with them when it is given none.\ngaugehost " + command_ + "\n";
  // used_ holds either the given options or the ones read back, so --update with no options writes
  // the previous ones again.
  for (const Option& option : used_) {
    const StoredKind* kind = stored_kind(command_, option.option);
    const std::string value = kind != nullptr && kind->path ? to_folder(*folder_, option.value) : option.value;
    text += option.option.empty() ? value : option.option + " " + value;
    text += "\n";
  }
  write_file((fs::path(*folder_) / FileName).string(), text.data(), text.size());
}

GoldenFrames::GoldenFrames(std::string folder, bool update, int tolerance)
    : folder_(std::move(folder)), diff_folder_((fs::path(folder_) / "diff").string()), update_(update),
      tolerance_(tolerance) {
  std::error_code ec;
  // Pictures of an earlier run would be taken for this one's.
  fs::remove_all(diff_folder_, ec);
  if (ec) throw GaugeError("cannot clear " + diff_folder_ + ": " + ec.message());
  // Under --update nothing stored is needed: states_ starts empty and collects each frame's line.
  if (update_) {
    fs::create_directories(folder_, ec);
    if (ec) throw GaugeError("cannot make the folder " + folder_ + ": " + ec.message());
    return;
  }
  const std::string states = (fs::path(folder_) / StatesFile).string();
  if (!fs::exists(states, ec)) {
    throw GaugeError("no stored frames in " + folder_ + " (" + StatesFile + " is missing; --update writes them)");
  }
  // The whole file is read, then consumed a line per frame through states_at_.
  states_ = read_text_file(states, MaxStatesBytes, "stored states");
}

std::string GoldenFrames::path(int number) const {
  return (fs::path(folder_) / (frame_name(number) + ".png")).string();
}

void GoldenFrames::differs(int number, const std::string& what) {
  // Only the first differing frame is kept for the summary line; every frame's detail goes to
  // details_.
  if (differing_++ == 0) {
    first_ = number;
    first_what_ = what;
  }
  details_.push_back(frame_words(number) + ": " + what);
}

void GoldenFrames::frame(int number, const Image& picture, const std::string& state) {
  // Frames must come in order: the states are appended, and later matched, by position.
  if (update_) {
    write_png(picture, path(number));
    states_ += state + "\n";
    return;
  }
  std::vector<std::string> faults;
  // The picture.
  const std::string stored_path = path(number);
  const std::string name = frame_name(number);
  const fs::path diff(diff_folder_);
  // The diff folder is made only when a frame differs, so finish() can tell from its existence
  // whether any picture was kept.
  auto keep_pictures = [&]() {
    std::error_code ec;
    fs::create_directories(diff, ec);
    if (ec) throw GaugeError("cannot make the folder " + diff_folder_ + ": " + ec.message());
    write_png(picture, (diff / (name + "-actual.png")).string());
  };
  std::error_code ec;
  if (!fs::exists(stored_path, ec)) {
    faults.push_back("no stored picture");
    keep_pictures();
  } else {
    // A PNG is at most a little larger than its pixels stored plain; anything much larger is
    // not one of ours.
    const Image stored = read_png(stored_path, picture.rgba.size() * 2 + (std::size_t{1} << 20));
    if (stored.width != picture.width || stored.height != picture.height) {
      faults.push_back(std::to_string(picture.width) + " x " + std::to_string(picture.height) + " pixels, stored " +
                       std::to_string(stored.width) + " x " + std::to_string(stored.height));
      keep_pictures();
      write_png(stored, (diff / (name + "-expected.png")).string());
    } else {
      // Differing pixels in red, the others the stored picture dimmed, so the eye goes to them.
      Image difference = stored;
      int64_t pixels = 0;
      int most = 0;
      for (std::size_t i = 0; i < stored.rgba.size(); i += 4) {
        const int levels = pixel_levels(&stored.rgba[i], &picture.rgba[i]);
        uint8_t* p = &difference.rgba[i];
        // A pixel counts only above the tolerance: with tolerance 2, a 3-level change differs and
        // a 2-level change does not.
        if (levels > tolerance_) {
          ++pixels;
          most = std::max(most, levels);
          p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 255;
        } else {
          // Each colour is weighted by alpha, quartered, then made opaque: (200,100,40,255)
          // becomes (50,25,10,255), and a transparent pixel becomes black.
          for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(p[c] * p[3] / 255 / 4);
          p[3] = 255;
        }
      }
      if (pixels > 0) {
        faults.push_back(std::to_string(pixels) + " pixels, at most " + std::to_string(most) + " levels");
        keep_pictures();
        write_png(stored, (diff / (name + "-expected.png")).string());
        write_png(difference, (diff / (name + "-difference.png")).string());
      }
    }
  }
  // The state: the stored line of the same place.
  if (states_at_ >= states_.size()) {
    faults.push_back("no stored state");
  } else {
    std::size_t end = states_.find('\n', states_at_);
    if (end == std::string::npos) end = states_.size();
    const std::string stored = states_.substr(states_at_, end - states_at_);
    states_at_ = end + 1;
    if (stored != state) {
      // If one line is a prefix of the other, the mismatch falls at the shorter line's end. The
      // path is read from the stored line.
      const auto at = std::mismatch(stored.begin(), stored.end(), state.begin(), state.end());
      faults.push_back("state differs at " + key_at(stored, static_cast<std::size_t>(at.first - stored.begin())));
    }
  }
  if (faults.empty()) return;
  std::string what = faults.front();
  // Joined into one message, for example "no stored picture; no stored state".
  for (std::size_t i = 1; i < faults.size(); ++i) what += "; " + faults[i];
  differs(number, what);
}

int GoldenFrames::finish(int frames, std::ostream& out, std::ostream& err) {
  if (update_) {
    // Stale pictures above the flight's count are removed, so the next comparison does not report
    // them as extra.
    write_file((fs::path(folder_) / StatesFile).string(), states_.data(), states_.size());
    // Frames of a longer flight stored before would be taken for extra ones.
    for (int number : stored_frames(folder_)) {
      std::error_code ec;
      if (number > frames) {
        fs::remove(path(number), ec);
        if (ec) throw GaugeError("cannot remove " + path(number) + ": " + ec.message());
      }
    }
    out << frames << " frames written to " << terminal_text(folder_) << "\n";
    return 0;
  }
  // What the folder holds past the flight's end.
  int stored_lines = frames;
  // Each unread stored line is one frame past the flight. With 3 frames flown and 5 lines stored,
  // stored_lines becomes 5. A final newline ends the loop with no empty line counted.
  for (std::size_t at = states_at_; at < states_.size(); at = states_.find('\n', at) + 1) {
    ++stored_lines;
    if (states_.find('\n', at) == std::string::npos) break;
  }
  std::vector<int> extra;
  for (int number = frames + 1; number <= stored_lines; ++number) extra.push_back(number);
  // These pictures are all numbered above stored_lines and in ascending order, so extra stays
  // sorted and back() is the highest.
  for (int number : stored_frames(folder_)) {
    if (number > stored_lines) extra.push_back(number);
  }
  extra.erase(std::unique(extra.begin(), extra.end()), extra.end());
  for (int number : extra) differs(number, "stored, not flown");
  // The count of frames reported covers both the flown frames and any extra stored ones.
  const int last = extra.empty() ? frames : extra.back();
  std::error_code ec;
  for (const std::string& line : details_) err << terminal_text(line) << "\n";
  if (differing_ == 0) {
    out << "all " << frames << " frames match " << terminal_text(folder_) << "\n";
    return 0;
  }
  // For example: "2 of 5 frames differ (first: frame 0004, stored, not flown)".
  out << differing_ << " of " << last << " frames differ (first: "
      << frame_words(first_) << ", " << terminal_text(first_what_) << ")";
  // The diff folder exists only if some frame's pictures were kept.
  if (fs::exists(diff_folder_, ec)) out << "; pictures in " << terminal_text(diff_folder_);
  out << "\n";
  return 1;
}

}  // namespace gaugehost
