// The hosttest gauge's records as the loaded module holds them, reached from its Linkage
// without the host's checks, for tests that damage them on purpose.
#pragma once

#include <cstddef>
#include <vector>

#include "framework/abi/gauge_records.h"
#include "framework/abi/module_linkage.h"
#include "runtime/module_image.h"

namespace gaugetest {

struct Records {
  ModuleLinkage* linkage;
  GaugeHeader* header;
  std::vector<ElementHeader*> chain;  // background, tape, lamp, needle, readout
  template <class Record>
  Record& at(std::size_t i) {
    return element_record<Record>(chain[i]);
  }
};

inline Records records_of(gaugehost::ModuleImage& image) {
  Records r;
  r.linkage = static_cast<ModuleLinkage*>(image.symbol("Linkage"));
  r.header = r.linkage->gauges[0];
  for (ElementHeader* e = r.header->element_list[0]; e != nullptr; e = e->next_list ? e->next_list[0] : nullptr) {
    r.chain.push_back(e);
  }
  return r;
}

}  // namespace gaugetest
