/*
 * Turns the tab-separated text the page sends into a LayoutSave, writes its edits into the panel
 * file when the file's mark still matches, and builds the JSON the page's layout editor starts
 * from. read_layout_save parses line by line through fields_of and edit_of, so the file is not
 * touched while the text is read. LayoutSaver::save holds its mutex while it reads the file, marks
 * its bytes with panel_mark, applies edit_panel_text and commits through OutputFile. A second save
 * therefore marks the file the first one wrote.
 */
#if !defined(_WIN32)

#include "live/panel_save.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>

#include "common/errors.h"
#include "common/files.h"
#include "common/format.h"
#include "common/parse.h"
#include "scripts/panel_file.h"
#include "scripts/panel_layout.h"

namespace gaugehost::live {
namespace {

// Splits on every tab and keeps empty fields: "a\t\tb" gives {"a", "", "b"}. A line with no tab
// gives one field, so f[0] always exists.
std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  for (;;) {
    const auto tab = line.find('\t', from);
    fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
    if (tab == std::string::npos) return fields;
    from = tab + 1;
  }
}

// A gauge's size on the panel, or '-' for the size it has.
std::optional<double> size_field(const std::string& text) {
  // '-' means no size is given, so the gauge keeps its own. Any other text goes to parse_value.
  if (text == "-") return std::nullopt;
  return parse_value(text);
}

// A module's or a gauge's name as the panel file writes it: what could not stand in a gauge
// line is refused here (the edit's own check would refuse it too, in less plain words).
std::string name_field(const std::string& text, const char* what) {
  // Short-circuiting refuses an empty name before front() and back() are reached. Leading or
  // trailing spaces, any "//", and more than 255 bytes are refused as well.
  if (text.empty() || text.size() > 255 || text.find_first_of(",!/\\\r\n") != std::string::npos ||
      text.find("//") != std::string::npos || text.front() == ' ' || text.back() == ' ') {
    throw GaugeError(std::string(what) + " " + quoted(text) +
                     " is no name a panel file can hold (1 to 255 bytes, no ',', '!', '/' or '\\')");
  }
  return text;
}

PanelEdit edit_of(const std::vector<std::string>& f) {
  const std::string& word = f[0];
  // The count includes the word itself: "place" needs 6 fields, the word and five values.
  const auto want = [&](std::size_t count, const char* form) {
    if (f.size() != count) throw GaugeError(word + " takes " + form);
  };
  if (word == "place") {
    want(6, "N X Y W H");
    // The gauge number must be a whole number from 0 to 999.
    return PlaceGauge{whole(f[1], 0, 999, "gauge number"), parse_value(f[2]), parse_value(f[3]), size_field(f[4]),
                      size_field(f[5])};
  }
  if (word == "add") {
    want(7, "MODULE GAUGE X Y W H");
    return AddGauge{name_field(f[1], "module"), name_field(f[2], "gauge"), parse_value(f[3]), parse_value(f[4]),
                    size_field(f[5]), size_field(f[6])};
  }
  if (word == "remove") {
    want(2, "N");
    return RemoveGauge{whole(f[1], 0, 999, "gauge number")};
  }
  if (word == "size") {
    want(3, "W H");
    return SizePanel{parse_value(f[1]), parse_value(f[2])};
  }
  if (word == "background") {
    want(2, "RRGGBB");
    return PanelBackground{parse_colour(f[1])};
  }
  throw GaugeError(quoted(word) + " is no edit of a layout (place, add, remove, size, background)");
}

bool is_link(const std::string& path) {
  // lstat looks at the path itself rather than at what it leads to, so this is true only for a
  // symbolic link. A path that cannot be examined gives false.
  struct stat s {};
  return ::lstat(path.c_str(), &s) == 0 && S_ISLNK(s.st_mode);
}

}  // namespace

std::string panel_mark(std::string_view text) {
  // FNV-1a over the bytes, with the length beside it.
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  // The length follows a dash, so two texts share a mark only when both their hash and their size
  // agree.
  return hex(hash, 16).substr(2) + "-" + std::to_string(text.size());
}

LayoutSave read_layout_save(const std::string& text) {
  // The size is checked before any line is read.
  if (text.size() > MaxLayoutSave) {
    throw GaugeError("a layout of " + std::to_string(text.size()) + " bytes is more than the " +
                     std::to_string(MaxLayoutSave) + " a save may send");
  }
  LayoutSave save;
  bool marked = false;
  std::size_t from = 0;
  // number counts every line, empty ones included, so a message names the line as the page wrote
  // it.
  for (int number = 1; from < text.size(); ++number) {
    const auto newline = text.find('\n', from);
    std::string line = text.substr(from, newline == std::string::npos ? std::string::npos : newline - from);
    from = newline == std::string::npos ? text.size() : newline + 1;
    // A trailing carriage return is dropped, so CRLF line ends read the same as LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const std::vector<std::string> f = fields_of(line);
    try {
      if (f[0] == "mark") {
        if (f.size() != 2 || f[1].empty()) throw GaugeError("mark takes the mark of the file");
        // A second mark line is an error rather than overriding the first.
        if (marked) throw GaugeError("a save has one mark");
        save.mark = f[1];
        marked = true;
      } else if (f[0] == "overwrite") {
        // Repeating overwrite only sets the flag again.
        if (f.size() != 1) throw GaugeError("overwrite takes nothing");
        save.overwrite = true;
      } else {
        // The count is checked before pushing, so at most MaxPanelEdits edits are kept.
        if (save.edits.size() == MaxPanelEdits) {
          throw GaugeError("more than the " + std::to_string(MaxPanelEdits) + " edits a save may carry");
        }
        save.edits.push_back(edit_of(f));
      }
    } catch (const GaugeError& e) {
      // Every GaugeError from this line is rethrown with its line number and the original words.
      throw GaugeError("line " + std::to_string(number) + " of the layout: " + e.what());
    }
  }
  // A mark is required even when overwrite is given.
  if (!marked) throw GaugeError("the layout does not say which file it was made on (no mark line)");
  return save;
}

std::optional<std::string> LayoutSaver::cannot_save() const {
  if (sources_.panel_path) return std::nullopt;
  return "the panel was started without --panel (the built-in panel): there is no panel file to save into; start "
         "serve with --panel FILE (a copy of examples/panel.cfg, say) to lay out a panel of your own";
}

LayoutSaver::Result LayoutSaver::save(const LayoutSave& save) {
  // The check is made before the lock is taken; it depends only on sources_, which the saver never
  // changes.
  if (const auto why = cannot_save()) throw GaugeError(*why);
  const std::string& path = *sources_.panel_path;
  std::lock_guard lock(mutex_);
  std::string target = path;
  if (sources_.panel_link) {
    // The builder's own link: the file it leads to is theirs, and is written where it stands.
    std::error_code ec;
    // canonical follows the whole chain of links. A missing target sets ec instead of throwing.
    const std::filesystem::path resolved = std::filesystem::canonical(path, ec);
    if (ec) throw GaugeError("the panel file " + path + " cannot be found: " + ec.message());
    target = resolved.string();
  } else if (is_link(path)) {
    throw GaugeError("the panel file " + path + " is now a link to another file; the layout is saved only into the "
                     "file the panel was started with, so nothing is written");
  }
  const std::string text = read_text_file(target, PanelFile::MaxBytes, "panel file", Links::refuse);
  Result result;
  result.mark = panel_mark(text);
  // A mismatched mark without overwrite writes nothing and returns saved = false with the mark of
  // the file as found.
  if (result.mark != save.mark && !save.overwrite) return result;
  const std::string edited = edit_panel_text(text, save.edits, path);
  struct stat before {};
  // The mode is read before writing, so it can be put back on the file that replaces this one.
  // When stat fails, the new file keeps whatever mode OutputFile gave it.
  const bool had_mode = ::stat(target.c_str(), &before) == 0;
  OutputFile out(target);
  out.write(edited.data(), edited.size());
  out.commit();
  // The new file keeps who may read and write the old one.
  if (had_mode) ::chmod(target.c_str(), before.st_mode & 07777);
  result.saved = true;
  // The mark is taken of the text just written, so a following save from the same page passes the
  // mark check.
  result.mark = panel_mark(edited);
  return result;
}

std::string layout_json(const LiveConfig& config, const std::vector<PlaceStatus>& places,
                        const std::optional<std::string>& cannot_save) {
  // A size the file does not give is written as null.
  const auto size = [](const std::optional<double>& value) { return value ? json_number(*value) : std::string("null"); };
  std::string out = "{\"config\":" + std::to_string(config.generation) + ",\"panel\":" + json_string(config.panel_name) +
                    ",\"mark\":" + json_string(config.mark) +
                    ",\"editable\":" + (cannot_save ? "false" : "true") + ",\"why\":" + json_string(cannot_save.value_or("")) +
                    ",\"width\":" + std::to_string(config.width()) + ",\"height\":" + std::to_string(config.height()) +
                    ",\"background\":" + json_string(hex(config.file.background, 6).substr(2)) + ",\"gauges\":[";
  for (std::size_t k = 0; k < config.file.gauges.size(); ++k) {
    const PanelGaugeEntry& entry = config.file.gauges[k];
    int width = 0, height = 0;
    std::string status = "loading";
    // The loaded size and status are used only when a place exists with both sizes positive.
    // Otherwise, for example when places is shorter than the gauge list, the size comes from
    // place_box and the status is "loading".
    if (k < places.size() && places[k].width > 0 && places[k].height > 0) {
      width = places[k].width;
      height = places[k].height;
      status = places[k].status;
    } else {
      const PanelPlace box = place_box(entry);
      width = box.width;
      height = box.height;
    }
    out += std::string(k > 0 ? "," : "") + "{\"number\":" + std::to_string(entry.number) + ",\"module\":" +
           json_string(entry.module) + ",\"gauge\":" + json_string(entry.gauge) + ",\"x\":" + std::to_string(entry.x) +
           ",\"y\":" + std::to_string(entry.y) + ",\"w\":" + size(entry.width) + ",\"h\":" + size(entry.height) +
           ",\"gauge_width\":" + std::to_string(width) + ",\"gauge_height\":" + std::to_string(height) +
           ",\"status\":" + json_string(status) + ",\"line\":" + std::to_string(entry.line) + "}";
  }
  return out + "]}";
}

}  // namespace gaugehost::live

#endif
