/*
 * Builds the three JSON texts the page reads from a PageState snapshot. info_json describes the
 * configuration, its named tokens and which gauges read each token. status_json reports each
 * gauge's standing, the faults of unloaded gauges, events newer than the caller's cursor, token
 * values, and the optional script, simulator input and output. state_json hands frame_json the
 * gauges' lines with every set token value. All three dereference page.config, so the snapshot
 * must carry a configuration. Null script, input or output pointers become JSON null.
 */
#if !defined(_WIN32)

#include "live/page_json.h"

#include <cmath>

#include "common/format.h"
#include "output/state.h"

namespace gaugehost::live {
namespace {

// A JSON array of the items, each written by `item`.
template <class List, class Item>
std::string json_list(const List& list, Item item) {
  // An empty list gives "[]"; the `first` flag puts a comma before every item but the first.
  std::string out = "[";
  bool first = true;
  for (const auto& entry : list) {
    if (!first) out += ',';
    first = false;
    out += item(entry);
  }
  return out + "]";
}

// Every named token in its unit, as a JSON object.
std::string named_tokens_json(const PageState& page) {
  std::string out = "{";
  for (const TokenName& n : page.config->names.all()) {
    // out.size() > 1 is true once anything follows the opening brace, so it serves as the comma
    // test. A token never set reads as 0 through PageState::token before n.units converts it.
    out += std::string(out.size() > 1 ? "," : "") + json_string(n.name) + ":" + json_number(n.units(page.token(n.token)));
  }
  return out + "}";
}

}  // namespace

std::string info_json(const PageState& page, const FlightScript* script) {
  const LiveConfig& config = *page.config;
  std::string out = "{\"panel\":" + json_string(config.panel_name) + ",\"config\":" + std::to_string(config.generation) +
                    ",\"width\":" + std::to_string(config.width()) + ",\"height\":" + std::to_string(config.height()) +
                    ",\"gauges\":";
  out += json_list(config.file.gauges, [](const PanelGaugeEntry& entry) {
    return "{\"name\":" + json_string(entry.gauge) + ",\"module\":" + json_string(entry.module) + "}";
  });
  out += ",\"tokens\":";
  out += json_list(config.names.all(), [](const TokenName& n) {
    return "{\"name\":" + json_string(n.name) + ",\"token\":" + std::to_string(n.token) + ",\"unit\":" + json_string(n.unit) +
           ",\"low\":" + json_number(n.low) + ",\"high\":" + json_number(n.high) + "}";
  });
  // page.reads is a set, so the unnamed tokens come out ascending and each only once.
  std::vector<uint32_t> unnamed;
  for (uint32_t token : page.reads) {
    if (!config.named(token)) unnamed.push_back(token);
  }
  out += ",\"unnamed\":" + json_list(unnamed, [](uint32_t t) { return std::to_string(t); });
  out += ",\"readers\":{";
  bool first = true;
  // page.readers is a map, so tokens come out ascending. Each number is quoted because JSON object
  // keys must be strings.
  for (const auto& [token, by] : page.readers) {
    out += (first ? "\"" : ",\"") + std::to_string(token) + "\":" + json_list(by, [](const std::string& s) { return json_string(s); });
    first = false;
  }
  out += "},\"switches\":";
  // Each switch entry becomes a two-number array [first, second], in the map's key order.
  out += json_list(page.switches, [](const auto& s) { return "[" + std::to_string(s.first) + "," + std::to_string(s.second) + "]"; });
  // With a script, its name and the extra script_frames member are written together. Without one
  // only null is written, and script_frames is left out.
  out += ",\"script\":" + (script != nullptr ? json_string(script->name()) + ",\"script_frames\":" +
                                                  std::to_string(script->frame_count())
                                            : std::string("null")) +
         "}";
  return out;
}

// events_after is the caller's cursor: only events numbered above it are sent. A page that passes
// the last number it saw gets only new events, and 0 sends every event kept.
std::string status_json(const PageState& page, uint64_t events_after, uint64_t frame, double fps,
                        const FlightScript* script, const SimInput* input, bool link_live,
                        const SimOutput* output) {
  const LiveConfig& config = *page.config;
  std::string out = "{\"frame\":" + std::to_string(frame) + ",\"fps\":" + json_number(fps) +
                    ",\"loads\":" + std::to_string(page.loads) + ",\"config\":" + std::to_string(config.generation) +
                    ",\"gauges\":[";
  // Both bounds keep indexing in range when places and the configuration's gauges differ in
  // length. For example, 3 places against 5 gauges writes 3 entries.
  for (std::size_t k = 0; k < page.places.size() && k < config.file.gauges.size(); ++k) {
    if (k > 0) out += ',';
    out += "{\"name\":" + json_string(config.file.gauges[k].gauge) + ",\"status\":" + json_string(page.places[k].status) +
           ",\"note\":" + json_string(page.places[k].note) + "}";
  }
  // The faults of the gauges taken off, each of which the page may load again.
  out += "],\"faults\":[";
  bool first = true;
  for (std::size_t k = 0; k < page.places.size() && k < config.file.gauges.size(); ++k) {
    // Only gauges taken off after a fault are listed here; running and missing ones are reported
    // in "gauges" alone.
    if (page.places[k].status != "unloaded") continue;
    out += std::string(first ? "" : ",") + "{\"gauge\":" + json_string(config.file.gauges[k].gauge) +
           ",\"message\":" + json_string(page.places[k].fault) + "}";
    first = false;
  }
  out += "],\"warnings\":" + json_list(page.warnings, [](const std::string& w) { return json_string(w); });
  out += ",\"events\":[";
  first = true;
  for (const EventRecord& e : page.events) {
    if (e.number <= events_after) continue;
    out += std::string(first ? "" : ",") + "{\"n\":" + std::to_string(e.number) + ",\"event\":" +
           std::to_string(e.event) + ",\"value\":" + std::to_string(e.value) + ",\"gauge\":" + json_string(e.gauge);
    if (e.token) out += ",\"token\":" + std::to_string(*e.token) + ",\"to\":" + json_number(e.to);
    if (!e.out.empty()) out += ",\"out\":" + json_string(e.out);
    out += "}";
    first = false;
  }
  out += "],\"tokens\":" + named_tokens_json(page) + ",\"raw\":{";
  first = true;
  for (uint32_t t : page.reads) {
    // Named tokens are already in "tokens" in their units, so only unnamed ones appear here, as
    // raw values keyed by number.
    if (config.named(t)) continue;
    out += std::string(first ? "" : ",") + "\"" + std::to_string(t) + "\":" + json_number(page.token(t));
    first = false;
  }
  out += "},\"script\":";
  if (script != nullptr) {
    const FlightStatus& f = page.flight;
    out += "{\"playing\":" + std::string(f.playing ? "true" : "false") + ",\"frame\":" + std::to_string(f.frame) +
           ",\"frames\":" + std::to_string(script->frame_count()) + ",\"finished\":" + (f.finished ? "true" : "false") +
           ",\"error\":" + json_string(f.error) + "}";
  } else {
    out += "null";
  }
  out += ",\"input\":";
  if (input != nullptr) {
    const InputStatus in = input->status();
    std::set<uint32_t> fed;
    // A set, so a token fed by several chunks is listed once, ascending.
    for (const auto& [index, fed_by] : config.inputs) fed.insert(fed_by.token.token);
    const auto number = [](uint32_t t) { return std::to_string(t); };
    out += "{\"source\":" + json_string(in.source) + ",\"sender\":" + json_string(in.sender) +
           ",\"sender_given\":" + (in.sender_given ? "true" : "false") + ",\"datagrams\":" + std::to_string(in.datagrams) +
           ",\"bad\":" + std::to_string(in.bad) + ",\"dropped\":" + std::to_string(in.dropped) +
           ",\"refused\":" + std::to_string(in.refused) + ",\"refused_from\":" + json_string(in.refused_from) +
           ",\"refused_from_count\":" + std::to_string(in.refused_from_count) + ",\"rate\":" + json_number(in.rate) +
           ",\"age\":" + (in.age ? json_number(*in.age) : std::string("null")) + ",\"error\":" + json_string(in.last_error) +
           ",\"fed\":" + json_list(fed, number) + ",\"held\":" + json_list(page.held, number) +
           ",\"live\":" + (link_live ? "true" : "false") + "}";
  } else {
    out += "null";
  }
  out += ",\"output\":";
  if (output != nullptr) {
    const OutputStatus o = output->status();
    out += "{\"target\":" + json_string(o.target) + ",\"connected\":" + (o.connected ? "true" : "false") +
           ",\"answers\":" + (o.answers ? "true" : "false") + ",\"queued\":" + std::to_string(o.queued) +
           ",\"sent\":" + std::to_string(o.sent) + ",\"answered\":" + std::to_string(o.answered) +
           ",\"failed\":" + std::to_string(o.failed) + ",\"dropped\":" + std::to_string(o.dropped) +
           ",\"last_sent\":" + json_string(o.last_sent) + ",\"last_answer\":" + json_string(o.last_answer) +
           ",\"round_trip_ms\":" + json_number(std::round(o.last_round_trip_ms * 10) / 10) +
           ",\"error\":" + json_string(o.last_error) + "}";
  } else {
    out += "null";
  }
  out += ",\"watch\":" + (page.watch ? "{\"note\":" + json_string(page.watch_note) + ",\"error\":" + json_string(page.watch_error) + "}"
                                     : std::string("null"));
  out += ",\"down\":" + json_string(page.down) + "}";
  return out;
}

std::string state_json(const PageState& page, uint64_t frame, const std::string& gauges) {
  std::string raw = "{";
  // Unlike status's "raw", this holds every token set, named or not.
  for (const auto& [t, value] : page.tokens) {
    raw += std::string(raw.size() > 1 ? "," : "") + "\"" + std::to_string(t) + "\":" + json_number(value);
  }
  return frame_json(frame, gauges, ",\"tokens\":" + named_tokens_json(page) + ",\"raw\":" + raw + "}");
}

}  // namespace gaugehost::live

#endif
