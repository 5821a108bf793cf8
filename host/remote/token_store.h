// The simulator's token values as the host keeps them for one panel (or one gauge): the panel's
// gauges are each handed the store, and each gauge's runner is sent the values set since it last
// heard (remote_gauge.h). Whoever drives the panel owns its store; two panels in one process keep
// two stores. (Inside a runner, where module code calls the host's services with no context to
// find a store by, the runtime keeps one per process: runtime/simulator.h.)
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace gaugehost {

// [one thread] Read and written only by the thread that drives its gauges (in serve, the live
// panel's tick thread); it takes no lock.
class TokenStore {
 public:
  // A token never set reads 0.
  double get(uint32_t token) const {
    const auto it = values_.find(token);
    return it == values_.end() ? 0.0 : it->second.value;
  }
  void set(uint32_t token, double value) { values_[token] = {value, ++stamp_}; }
  // Forgets every value (a runner keeps what it was sent: start gauges after a reset).
  void reset() { values_.clear(); }

  // The count of sets so far; the values set after a count, by token.
  uint64_t stamp() const { return stamp_; }
  std::vector<std::pair<uint32_t, double>> changes_since(uint64_t stamp) const {
    std::vector<std::pair<uint32_t, double>> changes;
    changes_since(stamp, changes);
    return changes;
  }
  // The same into `changes`, its room kept.
  void changes_since(uint64_t stamp, std::vector<std::pair<uint32_t, double>>& changes) const {
    changes.clear();
    for (const auto& [token, entry] : values_) {
      if (entry.stamp > stamp) changes.emplace_back(token, entry.value);
    }
  }

 private:
  struct Entry {
    double value;
    uint64_t stamp;
  };
  std::map<uint32_t, Entry> values_;
  uint64_t stamp_ = 0;
};

}  // namespace gaugehost
