// painter OUTDIR: paints every gauge's bitmaps into OUTDIR/<gauge name>/XXXX.bmp.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "painter.h"

void paint_orvikstab(const painter::BitmapSink& sink);
#if __has_include("../../gauges/radar_altimeter/paint_radar_altimeter.cpp")
#define HAVE_RADALT 1
void paint_orvikradalt(const painter::BitmapSink& sink);
#endif
#if __has_include("../../gauges/lights_panel/paint_lights_panel.cpp")
#define HAVE_LIGHTS 1
void paint_orvikpwrlts(const painter::BitmapSink& sink);
#endif
#if __has_include("../../gauges/engine_display/paint_engine_display.cpp")
#define HAVE_ENGINE 1
void paint_orviktq(const painter::BitmapSink& sink);
#endif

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
        {"orvikstab", paint_orvikstab},
#ifdef HAVE_RADALT
        {"orvikradalt", paint_orvikradalt},
#endif
#ifdef HAVE_LIGHTS
        {"orvikpwrlts", paint_orvikpwrlts},
#endif
#ifdef HAVE_ENGINE
        {"orviktq", paint_orviktq},
#endif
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
