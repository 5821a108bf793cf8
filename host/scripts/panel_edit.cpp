#include "scripts/panel_edit.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

#include "common/errors.h"
#include "common/files.h"
#include "common/format.h"
#include "output/draw.h"
#include "scripts/panel_file.h"

namespace gaugehost {
namespace {

const std::string ByteOrderMark = "\xEF\xBB\xBF";

// A line as the reader numbers it: its text, and what ends it ("\n", "\r\n", or nothing for a
// last line without a newline).
struct Line {
  std::string text;
  std::string ending;
};

struct Lines {
  std::string mark;  // a byte-order mark, which the reader skips
  std::vector<Line> lines;
};

Lines split_lines(const std::string& text) {
  Lines out;
  std::size_t at = 0;
  if (text.compare(0, ByteOrderMark.size(), ByteOrderMark) == 0) {
    out.mark = ByteOrderMark;
    at = ByteOrderMark.size();
  }
  while (at < text.size()) {
    const auto newline = text.find('\n', at);
    const std::size_t next = newline == std::string::npos ? text.size() : newline + 1;
    std::size_t end = newline == std::string::npos ? text.size() : newline;
    if (end > at && text[end - 1] == '\r') --end;
    out.lines.push_back({text.substr(at, end - at), text.substr(end, next - end)});
    at = next;
  }
  return out;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A KEY=VALUE line taken apart so that its value's fields can be replaced and everything around
// them kept: `head` up to the value (indentation, key, '=' and the spaces after it), the fields as
// the reader trims them, the separators between them as written (", " or " ,"), and `tail` after
// the value (the spaces before a `//` comment, the comment, trailing spaces).
struct ValueLine {
  std::string head, key;
  std::vector<std::string> fields;
  std::vector<std::string> separators;
  std::string tail;

  std::string text() const {
    std::string out = head;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) out += separators[i - 1];
      out += fields[i];
    }
    return out + tail;
  }
  // Exactly `count` fields: new ones empty, with the line's last separator (", " on a line of one
  // field), those past `count` dropped.
  void resize(std::size_t count) {
    const std::string separator = separators.empty() ? ", " : separators.back();
    fields.resize(count);
    separators.resize(count == 0 ? 0 : count - 1, separator);
  }
};

// Only for lines the reader took as KEY=VALUE, so the '=' is there.
ValueLine split_value_line(const std::string& text) {
  ValueLine line;
  const auto equals = text.find('=');
  const auto key_from = text.find_first_not_of(" \t");
  auto key_to = equals;
  while (key_to > key_from && blank(text[key_to - 1])) --key_to;
  line.key = text.substr(key_from, key_to - key_from);
  // The reader ends the value at the first "//" after the '='.
  const auto comment = text.find("//", equals + 1);
  const std::size_t value_end = comment == std::string::npos ? text.size() : comment;
  std::size_t first = equals + 1;
  while (first < value_end && blank(text[first])) ++first;
  std::size_t last = value_end;
  while (last > first && blank(text[last - 1])) --last;
  line.head = text.substr(0, first);
  line.tail = text.substr(last);
  const std::string value = text.substr(first, last - first);
  std::size_t from = 0;
  std::string spaces_before;  // the spaces that open the current field, after the last comma
  while (true) {
    const auto comma = value.find(',', from);
    const std::string raw = value.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    std::size_t begin = 0, end = raw.size();
    while (begin < end && blank(raw[begin])) ++begin;
    while (end > begin && blank(raw[end - 1])) --end;
    if (!line.fields.empty()) line.separators.push_back(spaces_before + "," + raw.substr(0, begin));
    line.fields.push_back(raw.substr(begin, end - begin));
    if (comma == std::string::npos) break;
    spaces_before = raw.substr(end);
    from = comma + 1;
  }
  return line;
}

// How the file writes a gauge line: indentation, the key's prefix as spelled ("gauge", "Gauge") and
// how many digits it takes, what stands between the key and the value, what between the fields.
struct KeyStyle {
  std::string indent, prefix = "gauge", equals = "=", separator = ", ";
  std::size_t digits = 2;
};

std::string number_text(double value) {
  if (value == std::floor(value)) return std::to_string(static_cast<long long>(value));
  return shortest_number(value);
}

std::string gauge_key(int number) {
  return std::string("gauge") + (number < 10 ? "0" : "") + std::to_string(number);
}

std::string colour_text(uint32_t colour, bool lower_case) {
  std::string text = hex(colour, 6).substr(2);
  return lower_case ? lower(text) : text;
}

int whole_place(double value, const char* what) {
  if (!std::isfinite(value) || value != std::floor(value) || value < -MaxImageSide || value > MaxImageSide) {
    throw GaugeError(std::string(what) + " " + shortest_number(value) + " is not a whole number from " +
                     std::to_string(-MaxImageSide) + " to " + std::to_string(MaxImageSide));
  }
  return static_cast<int>(value);
}

std::optional<double> gauge_size(const std::optional<double>& value, const char* what) {
  if (value && (!std::isfinite(*value) || !(*value > 0.0) || *value > MaxImageSide)) {
    throw GaugeError(std::string(what) + " " + shortest_number(*value) + " is not a size above 0 and at most " +
                     std::to_string(MaxImageSide));
  }
  return value;
}

int panel_side(double value, const char* what) {
  if (!std::isfinite(value) || value != std::floor(value) || value < 1 || value > MaxImageSide) {
    throw GaugeError(std::string(what) + " " + shortest_number(value) + " is not a whole number from 1 to " +
                     std::to_string(MaxImageSide));
  }
  return static_cast<int>(value);
}

// A gauge of the panel as the edits leave it.
struct Slot {
  PanelGaugeEntry entry;
  int line = 0;  // its line in the text as given; 0 for a gauge the edits add
  bool removed = false;
  bool changed = false;
};

// The layout the edits ask for, made on the reader's view of the text.
struct Layout {
  std::vector<Slot> slots;  // those of the text by line, then those added, in order
  int width = 0, height = 0;
  uint32_t background = 0;
  bool size_changed = false, background_changed = false;

  Slot* find(int number) {
    for (Slot& slot : slots) {
      if (!slot.removed && slot.entry.number == number) return &slot;
    }
    return nullptr;
  }
  std::size_t count() const {
    return static_cast<std::size_t>(std::count_if(slots.begin(), slots.end(), [](const Slot& s) { return !s.removed; }));
  }
  // One above the highest number on the panel; the lowest free number when that is past the three
  // digits a key holds (the panel holds at most MaxGauges, so one is free).
  int next_number() const {
    int highest = -1;
    for (const Slot& slot : slots) {
      if (!slot.removed) highest = std::max(highest, slot.entry.number);
    }
    if (highest < 999) return highest + 1;
    for (int number = 0;; ++number) {
      if (std::none_of(slots.begin(), slots.end(),
                       [&](const Slot& s) { return !s.removed && s.entry.number == number; })) {
        return number;
      }
    }
  }
};

void need_window(const PanelFile& file, const char* what) {
  if (!file.window) throw GaugeError(std::string("the file has no [WindowNN] section to ") + what);
}

void apply(Layout& layout, const PanelFile& file, const PanelEdit& edit) {
  if (const auto* place = std::get_if<PlaceGauge>(&edit)) {
    Slot* slot = layout.find(place->number);
    if (slot == nullptr) throw GaugeError("there is no " + gauge_key(place->number) + " on the panel to place");
    slot->entry.x = whole_place(place->x, "x");
    slot->entry.y = whole_place(place->y, "y");
    slot->entry.width = gauge_size(place->width, "width");
    slot->entry.height = gauge_size(place->height, "height");
    slot->changed = true;
  } else if (const auto* add = std::get_if<AddGauge>(&edit)) {
    need_window(file, "add a gauge to");
    if (layout.count() >= PanelFile::MaxGauges) {
      throw GaugeError("the panel holds " + std::to_string(PanelFile::MaxGauges) + " gauges already, the most it may");
    }
    for (const Slot& slot : layout.slots) {
      if (!slot.removed && slot.entry.gauge == add->gauge) {
        throw GaugeError("gauge " + quoted(add->gauge) + " is on the panel already (" + gauge_key(slot.entry.number) +
                         "); the host runs one of each");
      }
    }
    Slot slot;
    slot.entry.module = add->module;
    slot.entry.gauge = add->gauge;
    slot.entry.x = whole_place(add->x, "x");
    slot.entry.y = whole_place(add->y, "y");
    slot.entry.width = gauge_size(add->width, "width");
    slot.entry.height = gauge_size(add->height, "height");
    slot.entry.number = layout.next_number();
    slot.changed = true;
    layout.slots.push_back(std::move(slot));
  } else if (const auto* remove = std::get_if<RemoveGauge>(&edit)) {
    Slot* slot = layout.find(remove->number);
    if (slot == nullptr) throw GaugeError("there is no " + gauge_key(remove->number) + " on the panel to remove");
    slot->removed = true;
  } else if (const auto* size = std::get_if<SizePanel>(&edit)) {
    need_window(file, "give a size");
    const int width = panel_side(size->width, "panel width");
    const int height = panel_side(size->height, "panel height");
    if (int64_t{width} * height > MaxImagePixels) {
      throw GaugeError("a panel of " + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels is larger than the host draws");
    }
    layout.width = width;
    layout.height = height;
    layout.size_changed = true;
  } else if (const auto* background = std::get_if<PanelBackground>(&edit)) {
    if (background->colour > 0xFFFFFF) throw GaugeError("background " + hex(background->colour) + " is not RRGGBB");
    layout.background = background->colour;
    layout.background_changed = true;
  }
}

// The gauge line's fields for an entry: module!gauge (kept as written on a line of the text), x, y,
// then the size: none, w, or w and h (an empty w when only h is given); fields past h, which the
// reader passes over, stay, behind empty size fields when there is no size.
void set_gauge_fields(ValueLine& line, const PanelGaugeEntry& entry) {
  const std::vector<std::string> beyond(line.fields.size() > 5 ? line.fields.begin() + 5 : line.fields.end(),
                                        line.fields.end());
  std::size_t count = entry.height ? 5 : entry.width ? 4 : 3;
  if (!beyond.empty()) count = 5;
  line.resize(count);
  line.fields[1] = std::to_string(entry.x);
  line.fields[2] = std::to_string(entry.y);
  if (count > 3) line.fields[3] = entry.width ? number_text(*entry.width) : "";
  if (count > 4) line.fields[4] = entry.height ? number_text(*entry.height) : "";
  if (!beyond.empty()) {
    line.resize(5 + beyond.size());
    std::copy(beyond.begin(), beyond.end(), line.fields.begin() + 5);
  }
}

// What a new gauge line copies from the window's last gauge line.
KeyStyle gauge_style(const Lines& lines, const std::vector<Slot>& slots) {
  KeyStyle style;
  int last = 0;
  for (const Slot& slot : slots) last = std::max(last, slot.line);
  if (last == 0) return style;
  const ValueLine line = split_value_line(lines.lines[last - 1].text);
  const auto key_at = line.head.find(line.key);
  style.indent = line.head.substr(0, key_at);
  style.prefix = line.key.substr(0, 5);
  style.digits = line.key.size() - 5;
  style.equals = line.head.substr(key_at + line.key.size());
  style.separator = line.separators.front();
  return style;
}

std::string new_gauge_line(const KeyStyle& style, const PanelGaugeEntry& entry) {
  std::string digits = std::to_string(entry.number);
  if (digits.size() < style.digits) digits.insert(0, style.digits - digits.size(), '0');
  ValueLine line;
  line.head = style.indent + style.prefix + digits + style.equals;
  line.fields = {entry.module + "!" + entry.gauge, "", ""};
  line.separators = {style.separator, style.separator};
  set_gauge_fields(line, entry);
  return line.text();
}

// The section of the reader's view that is the panel's window.
const PanelFile::Section* window_section(const PanelFile& file) {
  if (!file.window) return nullptr;
  for (const PanelFile::Section& section : file.sections) {
    const std::string name = lower(section.name);
    const std::string digits = name.size() > 6 && name.compare(0, 6, "window") == 0 ? name.substr(6) : "";
    if (!digits.empty() && digits.size() <= 3 &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) &&
        std::stoi(digits) == *file.window) {
      return &section;
    }
  }
  return nullptr;
}

const PanelFile::Section* section_named(const PanelFile& file, const std::string& name) {
  for (const PanelFile::Section& section : file.sections) {
    if (lower(section.name) == name) return &section;
  }
  return nullptr;
}

const PanelFile::Entry* entry_named(const PanelFile::Section* section, const std::string& key) {
  if (section == nullptr) return nullptr;
  for (const PanelFile::Entry& entry : section->entries) {
    if (lower(entry.key) == key) return &entry;
  }
  return nullptr;
}

// The last line of a section that holds a key, else its [NAME] line.
int last_key_line(const PanelFile::Section& section) {
  return section.entries.empty() ? section.line : section.entries.back().line;
}

std::string describe(const PanelGaugeEntry& entry) {
  std::string text = "module " + quoted(entry.module) + " gauge " + quoted(entry.gauge) + " at " +
                     std::to_string(entry.x) + ", " + std::to_string(entry.y);
  if (entry.width || entry.height) {
    text += " size " + (entry.width ? shortest_number(*entry.width) : std::string("-")) + ", " +
            (entry.height ? shortest_number(*entry.height) : std::string("-"));
  }
  return text;
}

bool same(const PanelGaugeEntry& a, const PanelGaugeEntry& b) {
  return a.number == b.number && a.module == b.module && a.gauge == b.gauge && a.x == b.x && a.y == b.y &&
         a.width == b.width && a.height == b.height;
}

// Throws unless the edited text reads back as the layout asked for.
void check_reads_back(const std::string& text, const std::string& name, const Layout& layout) {
  PanelFile file;
  try {
    file = PanelFile::parse(text, name);
  } catch (const GaugeError& e) {
    throw GaugeError(name + ": the edited file would not load: " + e.what());
  }
  std::vector<PanelGaugeEntry> asked;
  for (const Slot& slot : layout.slots) {
    if (!slot.removed) asked.push_back(slot.entry);
  }
  std::sort(asked.begin(), asked.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
  for (std::size_t i = 0; i < std::max(asked.size(), file.gauges.size()); ++i) {
    if (i < asked.size() && i < file.gauges.size() && same(asked[i], file.gauges[i])) continue;
    const std::string wanted = i < asked.size() ? gauge_key(asked[i].number) + " " + describe(asked[i]) : "no gauge";
    const std::string read = i < file.gauges.size() ? gauge_key(file.gauges[i].number) + " " + describe(file.gauges[i])
                                                    : "no gauge";
    throw GaugeError(name + ": the edited file would read " + read + " where the edits ask for " + wanted);
  }
  if (file.width != layout.width || file.height != layout.height) {
    throw GaugeError(name + ": the edited file would read the panel's size as " + std::to_string(file.width) + " x " +
                     std::to_string(file.height));
  }
  if (file.background != layout.background) {
    throw GaugeError(name + ": the edited file would read the background as " + colour_text(file.background, false));
  }
}

}  // namespace

std::string edit_panel_text(const std::string& text, const std::vector<PanelEdit>& edits, const std::string& name) {
  if (text.size() > PanelFile::MaxBytes) {
    throw GaugeError(name + ": larger than the " + std::to_string(PanelFile::MaxBytes) + " bytes a panel file may hold");
  }
  if (edits.size() > MaxPanelEdits) {
    throw GaugeError(name + ": " + std::to_string(edits.size()) + " edits at once, more than the " +
                     std::to_string(MaxPanelEdits) + " a save may carry");
  }
  const PanelFile file = PanelFile::parse(text, name);
  const Lines lines = split_lines(text);

  Layout layout;
  layout.width = file.width;
  layout.height = file.height;
  layout.background = file.background;
  for (const PanelGaugeEntry& entry : file.gauges) layout.slots.push_back({entry, entry.line});
  std::sort(layout.slots.begin(), layout.slots.end(), [](const Slot& a, const Slot& b) { return a.line < b.line; });
  const std::size_t given = layout.slots.size();
  for (std::size_t i = 0; i < edits.size(); ++i) {
    try {
      apply(layout, file, edits[i]);
    } catch (const GaugeError& e) {
      throw GaugeError(name + ": edit " + std::to_string(i + 1) + ": " + e.what());
    }
  }

  // What each line of the text becomes: kept, replaced, removed, or followed by new lines.
  std::map<int, std::string> replaced;             // line -> its new text
  std::map<int, std::vector<std::string>> after;   // line -> new lines after it
  std::vector<std::string> at_end;                 // new lines after the last
  std::vector<bool> removed(lines.lines.size() + 1, false);
  for (std::size_t i = 0; i < given; ++i) {
    const Slot& slot = layout.slots[i];
    if (slot.removed) {
      removed[slot.line] = true;
    } else if (slot.changed) {
      ValueLine line = split_value_line(lines.lines[slot.line - 1].text);
      set_gauge_fields(line, slot.entry);
      replaced[slot.line] = line.text();
    }
  }
  const PanelFile::Section* window = window_section(file);
  if (file.window && window == nullptr) throw GaugeError(name + ": the panel's [WindowNN] section is not found");
  if (given < layout.slots.size()) {
    const KeyStyle style = gauge_style(lines, layout.slots);
    const int anchor = given > 0 ? layout.slots[given - 1].line : last_key_line(*window);
    for (std::size_t i = given; i < layout.slots.size(); ++i) {
      if (!layout.slots[i].removed) after[anchor].push_back(new_gauge_line(style, layout.slots[i].entry));
    }
  }
  if (layout.size_changed) {
    const std::string size = std::to_string(layout.width) + "," + std::to_string(layout.height);
    if (const PanelFile::Entry* entry = entry_named(window, "size_mm")) {
      ValueLine line = split_value_line(lines.lines[entry->line - 1].text);
      line.fields = {std::to_string(layout.width), std::to_string(layout.height)};
      replaced[entry->line] = line.text();
    } else {
      after[window->line].insert(after[window->line].begin(), "size_mm=" + size);
    }
  }
  if (layout.background_changed) {
    const PanelFile::Section* panel = section_named(file, "panel");
    if (const PanelFile::Entry* entry = entry_named(panel, "background")) {
      ValueLine line = split_value_line(lines.lines[entry->line - 1].text);
      const std::string& old = line.fields.front();
      const bool lower_case = std::any_of(old.begin(), old.end(), [](char c) { return c >= 'a' && c <= 'f'; });
      line.fields = {colour_text(layout.background, lower_case)};
      line.separators.clear();
      replaced[entry->line] = line.text();
    } else if (panel != nullptr) {
      after[last_key_line(*panel)].push_back("background=" + colour_text(layout.background, false));
    } else {
      at_end = {"[Panel]", "background=" + colour_text(layout.background, false)};
    }
  }

  // The ending of a new line: that of the line it follows, else the file's first.
  std::string file_ending = "\n";
  for (const Line& line : lines.lines) {
    if (line.ending.find('\n') != std::string::npos) {
      file_ending = line.ending;
      break;
    }
  }
  auto ending_after = [&](const Line& line) {
    return line.ending.find('\n') != std::string::npos ? line.ending : file_ending;
  };
  std::vector<Line> out;
  for (std::size_t i = 0; i < lines.lines.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    const Line& line = lines.lines[i];
    if (!removed[number]) {
      const auto change = replaced.find(number);
      out.push_back({change == replaced.end() ? line.text : change->second, line.ending});
    }
    if (const auto added = after.find(number); added != after.end()) {
      for (const std::string& text : added->second) out.push_back({text, ending_after(line)});
    }
  }
  if (!at_end.empty()) {
    const bool separate = !out.empty() && out.back().text.find_first_not_of(" \t") != std::string::npos;
    if (separate) at_end.insert(at_end.begin(), "");
    for (const std::string& text : at_end) out.push_back({text, file_ending});
  }
  // Every line but the last ends as a line must; the last ends as the text's last did, so a file
  // without a final newline keeps going without one.
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i].ending.find('\n') == std::string::npos) out[i].ending = out[i].ending == "\r" ? "\r\n" : file_ending;
  }
  if (!out.empty() && !lines.lines.empty() && lines.lines.back().ending.find('\n') == std::string::npos) {
    out.back().ending = lines.lines.back().ending;
  }

  std::string result = lines.mark;
  for (const Line& line : out) result += line.text + line.ending;
  if (result.size() > PanelFile::MaxBytes) {
    throw GaugeError(name + ": the edited file would be larger than the " + std::to_string(PanelFile::MaxBytes) +
                     " bytes a panel file may hold");
  }
  check_reads_back(result, name, layout);
  return result;
}

void edit_panel_file(const std::string& path, const std::vector<PanelEdit>& edits) {
  const std::string text = read_text_file(path, PanelFile::MaxBytes, "panel file");
  const std::string edited = edit_panel_text(text, edits, path);
  OutputFile out(path);
  out.write(edited.data(), edited.size());
  out.commit();
}

}  // namespace gaugehost
