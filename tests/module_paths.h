// Where the tests find a gauge module, by gauge name, in each of its two builds:
//   native  the i386 Linux .so built in this tree (its bitmaps beside it in NAME.bitmaps/);
//   gau     the real PE32 module NAME.gau in GAUGE_DIST_DIR (scripts/test.sh passes dist/),
//           run through the host's PE loader.
// A gauge test runs over both:
//
//   class StabilatorTest : public ::testing::TestWithParam<gaugetest::Build> {};
//   TEST_P(StabilatorTest, Something) {
//     const std::string path = gaugetest::module_path("orvikstab", GetParam());
//     if (path.empty()) GTEST_SKIP() << gaugetest::missing_message("orvikstab", GetParam());
//     auto gauge = gaugehost::Gauge::load(path);
//     ...
//   }
//   INSTANTIATE_TEST_SUITE_P(Builds, StabilatorTest, gaugetest::AllBuilds(), gaugetest::BuildName());
//
// giving the test names Builds/StabilatorTest.Something/native and .../gau.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>
#include <utility>

namespace gaugetest {

enum class Build { native, gau };

inline const char* build_name(Build build) { return build == Build::native ? "native" : "gau"; }

// How GoogleTest shows the build in test names and messages.
inline void PrintTo(Build build, std::ostream* os) { *os << build_name(build); }

// The module file of the gauge in that build, or an empty string where that build of the gauge
// is not there (not built yet, or no GAUGE_DIST_DIR given).
inline std::string module_path(std::string_view gauge, Build build) {
  if (build == Build::native) {
    static const std::pair<const char*, const char*> native[] = {
#include "native_modules.inc"
        {"", ""},
    };
    for (const auto& [name, path] : native) {
      if (gauge == name && *name != '\0') return path;
    }
    return {};
  }
#ifdef GAUGE_DIST_DIR
  const std::filesystem::path path = std::filesystem::path(GAUGE_DIST_DIR) / (std::string(gauge) + ".gau");
  if (std::filesystem::exists(path)) return path.string();
#endif
  return {};
}

// The module of every folder under gauges/ (cmake/gauge_folders.cmake), for the tests that sweep
// all gauges: a new gauge folder is swept without a list to edit.
inline const std::vector<std::string>& folder_gauges() {
  static const std::vector<std::string> gauges = {
#include "gauge_folders.inc"
  };
  return gauges;
}

inline std::string missing_message(std::string_view gauge, Build build) {
  return std::string(build_name(build)) + " build of " + std::string(gauge) + " not available";
}

inline auto AllBuilds() { return ::testing::Values(Build::native, Build::gau); }

struct BuildName {
  std::string operator()(const ::testing::TestParamInfo<Build>& info) const { return build_name(info.param); }
};

}  // namespace gaugetest
