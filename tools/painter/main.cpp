// painter OUTDIR: paints every gauge's bitmaps into OUTDIR/<gauge name>/XXXX.bmp.
// painter OUTDIR GAUGE [RESOURCES_RC]: paints that gauge's alone and, given the gauge's resource script, fails naming every bitmap the script lists
//   that the gauge's painting did not paint (the module build runs it so, before it compiles the
//   resources), and warns of each one painted that the script does not list.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "painter.h"

// One entry per gauge folder that paints bitmaps, generated from gauges/*/paint_*.cpp.
#define PAINTED_GAUGE(name, art) void paint_##name(const painter::BitmapSink& sink);
#include "painted_gauges.inc"
#undef PAINTED_GAUGE

namespace {

struct Job {
  const char* name;
  const char* art;  // its paint_<folder>.cpp, from the top of the sources
  void (*paint)(const painter::BitmapSink&);
};
const Job Jobs[] = {
#define PAINTED_GAUGE(name, art) {#name, art, paint_##name},
#include "painted_gauges.inc"
#undef PAINTED_GAUGE
};

// The bitmap files a resource script lists (0x1100 BITMAP "1100.bmp"), in its order. A script
// is a few lines; one far longer is not a gauge's.
std::vector<std::string> listed_bitmaps(const std::filesystem::path& script) {
  std::ifstream in(script);
  if (!in) throw std::runtime_error("cannot read " + script.string());
  const std::regex line_form(R"(^\s*\S+\s+BITMAP\s+"([^"]+)\")");
  std::vector<std::string> files;
  std::string line;
  for (int lines = 0; std::getline(in, line); ++lines) {
    if (lines > 100000) throw std::runtime_error(script.string() + " is far longer than a resource script");
    std::smatch match;
    if (std::regex_search(line, match, line_form)) files.push_back(match[1].str());
  }
  return files;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : ", ") + word;
  return text.empty() ? "none" : text;
}

int paint_one(const std::filesystem::path& out, const std::string& gauge, const char* script) {
  const Job* job = nullptr;
  for (const Job& j : Jobs) {
    if (gauge == j.name) job = &j;
  }
  if (job == nullptr) {
    std::string known;
    for (const Job& j : Jobs) known += std::string(known.empty() ? "" : ", ") + j.name;
    std::fprintf(stderr,
                 "painter: this painter has no gauge \"%s\" (it paints %s): it was built before the gauge's "
                 "folder was made, or the folder's paint_<folder>.cpp defines no paint_%s; building the "
                 "painter again finds every folder under gauges/\n",
                 gauge.c_str(), known.c_str(), gauge.c_str());
    return 1;
  }
  const painter::BitmapSink sink(out / job->name);
  job->paint(sink);
  if (script == nullptr) return 0;
  const std::vector<std::string> listed = listed_bitmaps(script);
  const std::set<std::string> painted(sink.written().begin(), sink.written().end());
  std::vector<std::string> missing;
  for (const std::string& file : listed) {
    if (!painted.count(file)) missing.push_back(file);
  }
  const std::set<std::string> listed_set(listed.begin(), listed.end());
  for (const std::string& file : sink.written()) {
    if (!listed_set.count(file)) {
      std::fprintf(stderr, "painter: warning: %s painted %s, which %s does not list: the module will not carry it\n",
                   job->art, file.c_str(), script);
    }
  }
  if (missing.empty()) return 0;
  std::fprintf(stderr,
               "painter: %s lists %s, which %s (paint_%s) did not paint; it painted %s. Paint each there "
               "(sink.write24(0xID, canvas) writes ID.bmp) or take its line out of the resource script\n",
               script, joined(missing).c_str(), job->art, job->name, joined(sink.written()).c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: painter OUTDIR [GAUGE [RESOURCES_RC]]\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  try {
    if (argc >= 3) return paint_one(out, argv[2], argc == 4 ? argv[3] : nullptr);
    for (const Job& job : Jobs) {
      std::fprintf(stderr, "painting %s\n", job.name);
      job.paint(painter::BitmapSink(out / job.name));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "painter: %s\n", e.what());
    return 1;
  }
  return 0;
}
