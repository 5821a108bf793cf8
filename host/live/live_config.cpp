#if !defined(_WIN32)

#include "live/live_config.h"

#include "common/errors.h"
#include "common/files.h"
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
                                              const GenericProtocol* protocol, uint64_t generation) {
  file.require_panel();
  auto config = std::make_shared<LiveConfig>();
  config->generation = generation;
  config->panel_name = sources.panel_name;
  config->names = token_names_for(file, sources.tokens_path);
  if (protocol != nullptr) config->inputs = input_mapping(*protocol, file, config->names);
  config->file = std::move(file);
  return config;
}

std::shared_ptr<const LiveConfig> reread_config(const LiveConfig& current, const ConfigSources& sources,
                                                const GenericProtocol* protocol) {
  if (!sources.panel_path) throw GaugeError("the built-in panel is not read again");
  const std::string& path = *sources.panel_path;
  return make_config(PanelFile::parse(read_text_file(path, PanelFile::MaxBytes, "panel file"), path), sources, protocol,
                     current.generation + 1);
}

}  // namespace gaugehost::live

#endif
