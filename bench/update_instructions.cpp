// Runs under callgrind (scripts/count-instructions.sh): loads one gauge of the benchmark
// scenarios, warms it up, and collects the instructions of exactly one update; or collects
// the instructions of one snprintf of a number, the cost the readout budgets leave aside.
//
//   valgrind --tool=callgrind --collect-atstart=no update_instructions GAUGE
//   valgrind --tool=callgrind --collect-atstart=no update_instructions --format FORMAT VALUE
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>

#include "scenarios.h"

namespace {

// Kept out of line and apart, so nothing of the caller is counted.
[[gnu::noinline]] void one_update(gaugehost::Gauge& gauge) {
  CALLGRIND_TOGGLE_COLLECT;
  gauge.update();
  CALLGRIND_TOGGLE_COLLECT;
}

[[gnu::noinline]] int one_format(char* text, std::size_t size, const char* format, double value) {
  CALLGRIND_TOGGLE_COLLECT;
  const int n = std::snprintf(text, size, format, value);
  CALLGRIND_TOGGLE_COLLECT;
  return n;
}

int usage() {
  std::fprintf(stderr, "usage: update_instructions GAUGE | --format FORMAT VALUE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--format") == 0) {
    char* end = nullptr;
    const double value = std::strtod(argv[3], &end);
    if (end == argv[3] || *end != '\0') return usage();
    char text[64];
    std::snprintf(text, sizeof text, argv[2], value);  // warm: first-call binding and locale
    one_format(text, sizeof text, argv[2], value);
    std::printf("%s\n", text);
    return 0;
  }
  if (argc != 2) return usage();
  const std::string_view name = argv[1];
  try {
    for (const gaugebench::Scenario& scenario : gaugebench::scenarios()) {
      if (name != scenario.gauge) continue;
      auto gauge = gaugebench::load_scenario(scenario, 100);
      one_update(*gauge);
      for (const gaugehost::Element& element : gauge->elements()) {
        if (element.kind == StringKind) std::printf("text \"%s\"\n", element.text.c_str());
      }
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "update_instructions: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "update_instructions: no gauge %s\n", argv[1]);
  return 1;
}
