/*
 * Builds the immutable LiveConfig a running panel uses, from a parsed panel file, its token names
 * and, when given, a simulator protocol and key-event outputs. config_sources records once, at
 * start, whether each path is a symbolic link. reread_config compares each path against that
 * record through links_for before any byte is read, then reads, parses and builds the next
 * configuration. A reload that throws leaves the caller's current configuration untouched.
 */
#if !defined(_WIN32)

#include "live/live_config.h"

#include <sys/stat.h>

#include "common/errors.h"
#include "common/files.h"
#include "live/panel_save.h"
#include "scripts/panel_layout.h"

namespace gaugehost::live {

void LiveConfig::check_click(int x, int y) const { check_on_panel(width(), height(), x, y); }

bool LiveConfig::named(uint32_t token) const {
  for (const TokenName& n : names.all()) {
    if (n.token == token) return true;
  }
  return false;
}

std::shared_ptr<const LiveConfig> make_config(PanelFile file, const ConfigSources& sources,
                                              const GenericProtocol* protocol, uint64_t generation,
                                              std::string mark) {
  file.require_panel();
  auto config = std::make_shared<LiveConfig>();
  config->generation = generation;
  config->panel_name = sources.panel_name;
  config->mark = std::move(mark);
  config->names = token_names_for(file, sources.tokens_path);
  // Inputs are mapped only with a protocol; outputs only when key events are sent, and
  // output_mapping accepts a null protocol.
  if (protocol != nullptr) config->inputs = input_mapping(*protocol, file, config->names);
  if (sources.sends_events) config->outputs = output_mapping(protocol, file);
  // Moved in last: names, inputs and outputs above are all computed from `file`, and moving it
  // earlier would hand them a moved-from value.
  config->file = std::move(file);
  return config;
}

namespace {

bool is_link(const std::string& path) {
  struct stat s {};
  // lstat examines the path itself, not its target; a path that cannot be examined counts as no
  // link.
  return ::lstat(path.c_str(), &s) == 0 && S_ISLNK(s.st_mode);
}

// How a file of the sources is read again: a link now where there was none is refused, before it
// is opened and (should one be swapped in after this look) by the open itself.
Links links_for(const std::string& path, bool was_link, const std::string& what) {
  if (was_link) return Links::follow;
  if (is_link(path)) {
    throw GaugeError("the " + what + " " + path + " is now a link to another file; a watched file must stay a regular " +
                     "file of its own, so it is not read");
  }
  return Links::refuse;
}

}  // namespace

ConfigSources config_sources(const std::optional<std::string>& panel_path,
                             const std::optional<std::string>& tokens_path) {
  ConfigSources sources;
  sources.panel_name = panel_path ? *panel_path : "(built-in panel)";
  sources.panel_path = panel_path;
  sources.tokens_path = tokens_path;
  sources.panel_link = panel_path && is_link(*panel_path);
  sources.tokens_link = tokens_path && is_link(*tokens_path);
  return sources;
}

std::shared_ptr<const LiveConfig> reread_config(const LiveConfig& current, const ConfigSources& sources,
                                                const GenericProtocol* protocol) {
  if (!sources.panel_path) throw GaugeError("the built-in panel is not read again");
  const std::string& path = *sources.panel_path;
  const Links panel_links = links_for(path, sources.panel_link, "panel file");
  // The tokens file is only checked here; make_config reads it through token_names_for.
  if (sources.tokens_path) links_for(*sources.tokens_path, sources.tokens_link, "tokens file");
  const std::string text = read_text_file(path, PanelFile::MaxBytes, "panel file", panel_links);
  // The mark comes from the same bytes that were parsed; generation 3 becomes 4.
  return make_config(PanelFile::parse(text, path), sources, protocol, current.generation + 1, panel_mark(text));
}

}  // namespace gaugehost::live

#endif
