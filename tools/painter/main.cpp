// painter OUTDIR: paints every gauge's bitmaps into OUTDIR/<gauge name>/XXXX.bmp.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "painter.h"

// One entry per gauge folder that paints bitmaps, generated from gauges/*/paint_*.cpp.
#define PAINTED_GAUGE(name) void paint_##name(const painter::BitmapSink& sink);
#include "painted_gauges.inc"
#undef PAINTED_GAUGE

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: painter OUTDIR\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  try {
    struct Job {
      const char* name;
      void (*paint)(const painter::BitmapSink&);
    };
    const Job jobs[] = {
#define PAINTED_GAUGE(name) {#name, paint_##name},
#include "painted_gauges.inc"
#undef PAINTED_GAUGE
    };
    for (const Job& job : jobs) {
      std::fprintf(stderr, "painting %s\n", job.name);
      job.paint(painter::BitmapSink(out / job.name));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "painter: %s\n", e.what());
    return 1;
  }
  return 0;
}
