// Which tokens a loaded gauge reads: its elements' sources, and by name with their values.
#include "runtime/tokens_read.h"

#include "runtime/simulator.h"

namespace gaugehost {

std::set<uint32_t> source_tokens(const Gauge& gauge) {
  std::set<uint32_t> read;
  for (const Element& element : gauge.elements()) {
    switch (element.kind) {
      case NeedleKind: read.insert(element.as<NeedleElement>().source.token_id); break;
      case StringKind: read.insert(element.as<StringElement>().source.token_id); break;
      case IconKind: read.insert(element.as<IconElement>().source.token_id); break;
      case MovingImageKind:
        read.insert(element.as<MovingImageElement>().x_source.token_id);
        read.insert(element.as<MovingImageElement>().y_source.token_id);
        break;
      default: break;
    }
  }
  read.erase(0);  // bound to nothing
  return read;
}

std::vector<std::pair<std::string, double>> named_tokens_read(const Gauge& gauge, const TokenNames& names,
                                                              const std::vector<uint32_t>& refreshed) {
  std::set<uint32_t> read = source_tokens(gauge);
  read.insert(refreshed.begin(), refreshed.end());
  std::vector<std::pair<std::string, double>> values;
  for (const TokenName& name : names.all()) {
    if (read.count(name.token) != 0) values.emplace_back(name.name, name.units(Simulator::instance().token(name.token)));
  }
  return values;
}

}  // namespace gaugehost
