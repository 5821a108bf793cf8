// The modules of serve's folder, each with the name and size of its gauge, for the page's layout
// editor to add from. A module's gauge is learnt by loading it in a runner of its own (its start-up
// code runs there, as when the panel loads it), unless the running panel already holds it; what
// was learnt is kept while the file stays as it was (its size and time), so the list is made once.
#pragma once

#if !defined(_WIN32)

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "protocol/runner_link.h"

namespace gaugehost::live {

struct CatalogModule {
  std::string module;  // the file's name without its extension, as a panel file names it
  std::string gauge;   // its gauge's name; "" when it could not be loaded
  int width = 0, height = 0;
  std::string error;   // why it could not be loaded
};

struct ModuleList {
  std::vector<CatalogModule> modules;  // by name
  std::size_t more = 0;                // modules past the most listed, not listed
};

// [any thread] One listing at a time: a second waits for the first and finds what it learnt.
class ModuleCatalog {
 public:
  // The most modules listed, and loaded to be listed; the most entries of the folder looked at.
  static constexpr std::size_t MaxModules = 64;
  static constexpr std::size_t MaxEntries = 10000;

  ModuleCatalog(std::string folder, RunnerStarter starter) : folder_(std::move(folder)), starter_(std::move(starter)) {}

  // The folder's modules (NAME.gau, else NAME.so, as the panel finds them), the first MaxModules
  // by name; `known` are those the running panel holds, which are not loaded again.
  ModuleList list(const std::vector<CatalogModule>& known);

 private:
  struct Learnt {
    uintmax_t size = 0;
    std::filesystem::file_time_type time;
    CatalogModule module;
  };

  std::string folder_;
  RunnerStarter starter_;
  std::mutex mutex_;
  std::map<std::string, Learnt> learnt_;  // by file path
};

// {"modules":[{"module","gauge","width","height","error"}...],"more":N}
std::string module_list_json(const ModuleList& list);

}  // namespace gaugehost::live

#endif
