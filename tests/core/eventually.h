// Waiting in the tests for what a thread of its own brings about (a reader, a link): whether it
// comes to hold within a generous limit, looked at every few milliseconds.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace gaugehost {

inline bool eventually(const std::function<bool()>& ready, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace gaugehost
