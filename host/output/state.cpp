/*
 * Renders a GaugeState in two forms: to_json builds one JSON object by hand, and summary builds
 * indented text lines. Both walk the elements in order and add fields that depend on each
 * element's kind. frame_json wraps strings that are already rendered into one frame object.
 */
#include "output/state.h"

#include <cmath>
#include <cstdio>

#include "common/format.h"

namespace gaugehost {

std::string to_json(const GaugeState& state) {
  // Names and text go through json_string and values through json_number, so this function writes
  // only the punctuation and integers.
  std::string out = "{\"gauge\":" + json_string(state.gauge) + ",\"elements\":[";
  for (std::size_t i = 0; i < state.elements.size(); ++i) {
    const ElementState& e = state.elements[i];
    if (i > 0) out += ',';
    out += "{\"kind\":\"" + std::string(kind_name(e.kind)) + "\",\"resource_id\":" + std::to_string(e.resource_id) +
           ",\"x\":" + std::to_string(e.x) + ",\"y\":" + std::to_string(e.y) +
           ",\"hidden\":" + (e.hidden ? "true" : "false");
    // Only needles, strings, icons and moving images get extra fields; any other kind closes after
    // "hidden".
    switch (e.kind) {
      case NeedleKind: out += ",\"value\":" + json_number(e.value); break;
      case StringKind: out += ",\"text\":" + json_string(e.text); break;
      case IconKind: out += ",\"value\":" + json_number(e.value) + ",\"frame\":" + std::to_string(e.frame); break;
      case MovingImageKind:
        out += ",\"x_value\":" + json_number(e.x_value) + ",\"y_value\":" + json_number(e.y_value);
        break;
      default: break;
    }
    out += '}';
  }
  out += ']';
  // When tokens is unset the key is left out entirely; a set but empty list still writes {}.
  if (state.tokens) {
    out += ",\"tokens\":{";
    for (std::size_t i = 0; i < state.tokens->size(); ++i) {
      if (i > 0) out += ',';
      out += json_string((*state.tokens)[i].first) + ":" + json_number((*state.tokens)[i].second);
    }
    out += '}';
  }
  // Each key event is written as a two-element array [event, value].
  out += ",\"key_events\":[";
  for (std::size_t i = 0; i < state.key_events.size(); ++i) {
    if (i > 0) out += ',';
    out += '[';
    out += std::to_string(state.key_events[i].event);
    out += ',';
    out += std::to_string(state.key_events[i].value);
    out += ']';
  }
  out += "],\"named\":{";
  for (std::size_t i = 0; i < state.named.size(); ++i) {
    if (i > 0) out += ',';
    out += json_string(state.named[i].first) + ":" + json_number(state.named[i].second);
  }
  out += "},\"refreshed\":[";
  for (std::size_t i = 0; i < state.refreshed.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(state.refreshed[i]);
  }
  out += ']';
  // Like tokens, library_calls appears only when set, each as a [first, second] pair of strings.
  if (state.library_calls) {
    out += ",\"library_calls\":[";
    for (std::size_t i = 0; i < state.library_calls->size(); ++i) {
      if (i > 0) out += ',';
      out += '[' + json_string((*state.library_calls)[i].first) + ',' + json_string((*state.library_calls)[i].second) + ']';
    }
    out += ']';
  }
  return out + '}';
}

std::string summary(const GaugeState& state) {
  // Names shown on the terminal go through terminal_text, unlike the JSON form.
  std::string out = "gauge " + terminal_text(state.gauge) + ", " + std::to_string(state.elements.size()) + " elements\n";
  char line[160];
  for (std::size_t i = 0; i < state.elements.size(); ++i) {
    const ElementState& e = state.elements[i];
    // The line is cut off at 159 characters if longer. The resource id is shown as at least four
    // hex digits, so 26 prints as 0x001A.
    std::snprintf(line, sizeof line, "  %2zu %-6s 0x%04X at (%d, %d)%s", i, kind_name(e.kind),
                  static_cast<unsigned>(e.resource_id), e.x, e.y, e.hidden ? " hidden" : "");
    out += line;
    switch (e.kind) {
      case NeedleKind: out += "  value " + plain_number(e.value); break;
      case StringKind: out += "  text " + json_string(e.text); break;
      case IconKind: out += "  value " + plain_number(e.value) + "  frame " + std::to_string(e.frame); break;
      case MovingImageKind: out += "  x " + plain_number(e.x_value) + "  y " + plain_number(e.y_value); break;
      default: break;
    }
    out += '\n';
  }
  out += "key events:";
  // Each empty list prints " none" so the heading never stands bare.
  if (state.key_events.empty()) out += " none";
  for (const KeyEvent& k : state.key_events) {
    out += ' ';
    out += std::to_string(k.event);
    out += '/';
    out += std::to_string(k.value);
  }
  out += "\nnamed variables:";
  if (state.named.empty()) out += " none";
  for (const auto& [name, value] : state.named) {
    out += ' ';
    out += terminal_text(name);
    out += '=';
    out += plain_number(value);
  }
  // The tokens whose variables the gauge's own code asked the host to refresh in the last update;
  // the elements' sources, which the host refreshes for every gauge, are not among them.
  out += "\ntoken variables its code refreshed (besides its elements' sources):";
  if (state.refreshed.empty()) out += " none";
  for (uint32_t token : state.refreshed) {
    out += ' ';
    out += std::to_string(token);
  }
  return out + "\n";
}

// gauges must already be JSON. more is placed just before the closing brace, so when it is not
// empty it must begin with a comma.
std::string frame_json(uint64_t frame, const std::string& gauges, const std::string& more) {
  return "{\"frame\":" + std::to_string(frame) + ",\"gauges\":" + gauges + more + "}";
}

}  // namespace gaugehost
