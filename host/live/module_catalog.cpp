/*
 * Lists the modules of serve's folder for the layout editor. It gathers the stems of the folder's
 * .gau and .so files, with caps on the entries looked at and the modules listed. Each module comes
 * from the running panel's `known` list, from the cache while its file's size and time are
 * unchanged, or else from loading its gauge in a runner of its own against an empty token store. A
 * gauge that fails to load is still listed, with its error. `module_list_json` turns the result
 * into the page's JSON.
 */
#if !defined(_WIN32)

#include "live/module_catalog.h"

#include <algorithm>
#include <set>

#include "common/errors.h"
#include "common/format.h"
#include "remote/remote_gauge.h"
#include "remote/token_store.h"

namespace gaugehost::live {

ModuleList ModuleCatalog::list(const std::vector<CatalogModule>& known) {
  namespace fs = std::filesystem;
  // The names of the folder's modules: NAME.gau and NAME.so are one module, as the panel loads it.
  std::set<std::string> names;
  // Errors go into ec rather than throwing: a folder that cannot be read, or an entry that fails,
  // ends the scan quietly with what was found so far.
  std::error_code ec;
  fs::directory_iterator entries(folder_, ec);
  std::size_t looked = 0;
  // looked counts every entry, modules or not, so a huge folder stops after MaxEntries.
  for (; !ec && entries != fs::directory_iterator() && looked < MaxEntries; entries.increment(ec), ++looked) {
    const fs::path& path = entries->path();
    const std::string extension = path.extension().string();
    // The set merges NAME.gau and NAME.so into one name and keeps the names sorted.
    if ((extension == ".gau" || extension == ".so") && entries->is_regular_file(ec)) names.insert(path.stem().string());
  }
  ModuleList out;
  // For example, 70 names give 64 listed and more = 6.
  if (names.size() > MaxModules) out.more = names.size() - MaxModules;

  // Locked only after the folder scan, around learnt_ and the loads; a second listing waits here
  // and then finds what the first learnt.
  std::lock_guard lock(mutex_);
  std::size_t listed = 0;
  for (const std::string& name : names) {
    if (listed++ == MaxModules) break;
    const auto held = std::find_if(known.begin(), known.end(), [&](const CatalogModule& m) { return m.module == name; });
    if (held != known.end()) {
      out.modules.push_back(*held);
      continue;
    }
    fs::path file = fs::path(folder_) / (name + ".gau");
    // .gau is preferred, falling back to .so, as the panel loads it.
    if (!fs::is_regular_file(file, ec)) file = fs::path(folder_) / (name + ".so");
    const uintmax_t size = fs::file_size(file, ec);
    const fs::file_time_type time = fs::last_write_time(file, ec);
    const auto kept = learnt_.find(file.string());
    // Reused only when both size and time match those seen when it was learnt.
    if (kept != learnt_.end() && kept->second.size == size && kept->second.time == time) {
      out.modules.push_back(kept->second.module);
      continue;
    }
    CatalogModule module;
    module.module = name;
    try {
      TokenStore tokens;  // a gauge loaded to be looked at reads no values
      const auto gauge = RemoteGauge::load(file.string(), tokens, starter_);
      module.gauge = gauge->name();
      module.width = gauge->width();
      module.height = gauge->height();
    } catch (const GaugeError& e) {
      module.error = e.what();
    }
    learnt_[file.string()] = {size, time, module};
    out.modules.push_back(std::move(module));
  }
  return out;
}

std::string module_list_json(const ModuleList& list) {
  std::string out = "{\"modules\":[";
  for (std::size_t i = 0; i < list.modules.size(); ++i) {
    const CatalogModule& m = list.modules[i];
    out += std::string(i > 0 ? "," : "") + "{\"module\":" + json_string(m.module) + ",\"gauge\":" + json_string(m.gauge) +
           ",\"width\":" + std::to_string(m.width) + ",\"height\":" + std::to_string(m.height) +
           ",\"error\":" + json_string(m.error) + "}";
  }
  // more goes after the array, outside the modules.
  return out + "],\"more\":" + std::to_string(list.more) + "}";
}

}  // namespace gaugehost::live

#endif
