// Panel files and token names: the example panel read into its fields, what the reader passes
// over (and says so) and what it refuses with FILE:LINE, the scale a gauge is drawn at, and
// values in a name's unit turned into token values and back.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/errors.h"
#include "scripts/panel_file.h"
#include "scripts/panel_layout.h"
#include "scripts/tokens.h"

namespace {

using gaugehost::GaugeError;
using gaugehost::PanelFile;
using gaugehost::PanelGaugeEntry;
using gaugehost::TokenName;
using gaugehost::TokenNames;

// Returns the message of the GaugeError that parsing throws, or "" when the text parses; any other
// exception is not caught here.
std::string error_of(const std::string& text) {
  try {
    PanelFile::parse(text, "p.cfg");
  } catch (const GaugeError& e) {
    return e.what();
  }
  return "";
}

TEST(PanelFile, TheExamplePanelReadsIntoItsFields) {
  // GAUGE_SOURCE_DIR and the relative path are joined by literal concatenation into one path
  // string.
  const PanelFile file = PanelFile::read(GAUGE_SOURCE_DIR "/examples/panel.cfg");
  EXPECT_NO_THROW(file.require_panel());
  // The streamed message is only evaluated when the check fails, so front() is only reached when
  // the list holds at least one warning.
  EXPECT_TRUE(file.warnings.empty()) << file.warnings.front();
  EXPECT_EQ(file.window, 0);
  EXPECT_EQ(file.width, 882);
  EXPECT_EQ(file.height, 784);
  EXPECT_EQ(file.background, 0x2A2D30u);
  ASSERT_EQ(file.gauges.size(), 4u);
  const PanelGaugeEntry& radalt = file.gauges[0];
  EXPECT_EQ(radalt.module, "orvikradalt");
  EXPECT_EQ(radalt.gauge, "orvikradalt");
  EXPECT_EQ(radalt.x, 24);
  EXPECT_EQ(radalt.y, 24);
  EXPECT_EQ(radalt.scale_for(512, 512), 0.85) << "435.2 of 512, exactly";
  EXPECT_EQ(file.gauges[1].gauge, "orviktq");
  EXPECT_FALSE(file.gauges[1].width.has_value());
  EXPECT_EQ(file.gauges[2].scale_for(750, 528), 0.5);
  EXPECT_EQ(file.gauges[3].gauge, "orvikstab");
  // line keeps the number of the file line the gauge was read from, here for the fourth gauge.
  EXPECT_EQ(file.gauges[3].line, 27);

  ASSERT_EQ(file.tokens.all().size(), 21u);
  const TokenName* height = file.tokens.find("radalt");
  ASSERT_NE(height, nullptr);
  EXPECT_EQ(height->token, 614u);
  EXPECT_EQ(height->unit, "ft");
  EXPECT_EQ(height->low, 0.0);
  EXPECT_EQ(height->high, 2000.0);
  const TokenName* fuel = file.tokens.find("fuel_l");
  ASSERT_NE(fuel, nullptr);
  EXPECT_EQ(fuel->unit, "") << "an empty unit field";
  ASSERT_EQ(file.switches.size(), 11u);
  EXPECT_EQ(file.switches.front(), (std::pair<uint32_t, uint32_t>{66241, 364})) << "mstr resolved to its token";
  // The simulator's own keys are kept as read.
  ASSERT_GE(file.sections.size(), 2u);
  EXPECT_EQ(file.sections[0].name, "Window Titles");
  EXPECT_EQ(file.sections[1].entries[1].key, "position");
  EXPECT_EQ(file.sections[1].entries[1].value, "7");
}

TEST(PanelFile, WhatThisHostDoesNotUseIsPassedOverAndNamed) {
  // The text mixes a byte-order mark, CRLF endings, keys and section names in other case, a lower
  // window numbered after a higher one, and sections the host does not use.
  const PanelFile file = PanelFile::parse(
      "\xEF\xBB\xBF"
      "stray=1\r\n"
      "; a comment\r\n"
      "[WINDOW03]\r\n"
      "SIZE_MM=50,40\r\n"
      "[Window01]\r\n"
      "size_mm=300,200\r\n"
      "Gauge10=m!late, 5, 6        // drawn last: the numbers give the order\r\n"
      "gauge2=m!early, -10, 0, 50, , ignored\r\n"
      "background_color=0,0,0\r\n"
      "[Vcockpit01]\r\n"
      "pixel_size=512,512\r\n"
      "[panel]\r\n"
      "Background=0a0B0c\r\n"
      "shadow=yes\r\n",
      "p.cfg");
  // [WINDOW03] comes first in the file, but [Window01] has the lower number, so it is the panel
  // and [WINDOW03] draws a warning.
  EXPECT_EQ(file.window, 1) << "the lowest-numbered window is the panel";
  EXPECT_EQ(file.width, 300);
  EXPECT_EQ(file.background, 0x0A0B0Cu);
  ASSERT_EQ(file.gauges.size(), 2u);
  EXPECT_EQ(file.gauges[0].gauge, "early");
  EXPECT_EQ(file.gauges[0].x, -10);
  // "50, , ignored" gives a width of 50, no height because the field is empty, and a warning for
  // the field after it.
  EXPECT_EQ(*file.gauges[0].width, 50.0);
  EXPECT_FALSE(file.gauges[0].height.has_value());
  EXPECT_EQ(file.gauges[1].gauge, "late");
  // Joins the warnings, one per line, so a failure can show them all.
  const std::string warnings = [&] {
    std::string all;
    for (const std::string& w : file.warnings) all += w + "\n";
    return all;
  }();
  for (const char* expected : {"p.cfg:1: \"stray\" stands before any section and is ignored",
                               "p.cfg:3: only [Window01] is the panel; [WINDOW03] is ignored",
                               "p.cfg:8: what follows the height is ignored", "p.cfg:14: [Panel] has no key \"shadow\""}) {
    EXPECT_NE(warnings.find(expected), std::string::npos) << expected << " in\n" << warnings;
  }
  // Exactly four: background_color in the window and the whole of [Vcockpit01] are passed over
  // without a warning.
  EXPECT_EQ(file.warnings.size(), 4u) << warnings;
}

TEST(PanelFile, FaultsNameTheFileAndLine) {
  std::string many = "[Window00]\nsize_mm=10,10\n";
  for (int i = 0; i <= 256; ++i) many += "gauge" + std::to_string(i) + "=m!g" + std::to_string(i) + ",0,0\n";
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"[Window00\n", "p.cfg:1: a section line is [NAME]"},
      {"[Window00] x\n", "p.cfg:1: a section line is [NAME]"},
      {"[]\n", "p.cfg:1: a section needs a name"},
      {"[Tokens]\n[tokens]\n", "p.cfg:2: section [tokens] is given twice (first on line 1)"},
      {"[Window00]\njust words\n", "p.cfg:2: \"just words\" is neither [SECTION] nor KEY=VALUE"},
      {"[Window00]\n=5\n", "p.cfg:2: a key needs a name"},
      {"[Window00]\nsize_mm=1,1\nSIZE_MM=2,2\n", "p.cfg:3: \"SIZE_MM\" is given twice in [Window00] (first on line 2)"},
      {"[Window00]\nsize_mm=100\n", "p.cfg:2: size_mm is W,H"},
      {"[Window00]\nsize_mm=0,10\n", "p.cfg:2: panel width \"0\" is not a whole number from 1 to 32768"},
      {"[Window00]\nsize_mm=32768,32768\n", "p.cfg:2: a panel of 32768 x 32768 pixels is larger than the host draws"},
      {"[Window00]\ngauge00=m!g, 1\n", "p.cfg:2: a gauge line is module!gauge, x, y[, w[, h]]"},
      {"[Window00]\ngauge00=mg, 1, 2\n", "p.cfg:2: \"mg\" is not module!gauge"},
      {"[Window00]\ngauge00=../m!g, 1, 2\n", "p.cfg:2: module \"../m\" is not a file name in the module folder"},
      {"[Window00]\ngauge00=sub/m!g, 1, 2\n", "p.cfg:2: module \"sub/m\" is not a file name"},
      {"[Window00]\ngauge00=m!, 1, 2\n", "p.cfg:2: gauge name \"\" is empty"},
      {"[Window00]\ngauge00=m!a b, 1, 2\n", "p.cfg:2: gauge name \"a b\" holds a space"},
      // A byte that is no printable ASCII is named by its number, and shown escaped, never raw.
      {"[Window00]\ngauge00=m!a\x80" "b, 1, 2\n", "p.cfg:2: gauge name \"a\\x80b\" holds the byte 0x80"},
      {"[Window00]\ngauge00=m!a\x1b[2Jb, 1, 2\n", "p.cfg:2: gauge name \"a\\x1b[2Jb\" holds the byte 0x1B"},
      {"[Window00]\ngauge00=m!g, 1.5, 2\n", "p.cfg:2: x \"1.5\" is not a whole number from -32768 to 32768"},
      {"[Window00]\ngauge00=m!g, 1, 40000\n", "p.cfg:2: y \"40000\" is not a whole number"},
      {"[Window00]\ngauge00=m!g, 1, 2, 0\n", "p.cfg:2: width \"0\" is not a size above 0"},
      {"[Window00]\ngauge00=m!g, 1, 2, 10, -1\n", "p.cfg:2: height \"-1\" is not a size above 0"},
      {"[Window00]\ngauge00=m!g, 1, 2, nan\n", "p.cfg:2: width \"nan\" is not a finite number"},
      {"[Window00]\ngauge01=m!g,0,0\ngauge1=m!h,0,0\n", "p.cfg:3: gauge1 is given twice (first on line 2)"},
      {"[Window00]\ngauge00=m!g,0,0\ngauge01=n!g,0,0\n", "p.cfg:3: gauge g is placed twice (first on line 2)"},
      {many, "p.cfg:259: more than 256 gauges"},
      {"[Tokens]\n9lives = 1\n", "p.cfg:2: token name \"9lives\" must be a letter"},
      {"[Tokens]\nt = 1\nt = 2\n", "p.cfg:3: \"t\" is given twice in [Tokens]"},
      {"[Tokens]\nt = -1\n", "p.cfg:2: token \"-1\" is not an unsigned 32-bit number"},
      {"[Tokens]\nt = 1, 0\n", "p.cfg:2: the scale of a token name must be a finite number other than 0"},
      {"[Tokens]\nt = 1, 1, inf\n", "p.cfg:2: offset \"inf\" is not a finite number"},
      {"[Tokens]\nt = 1, 1, 0, ft, 5\n", "p.cfg:2: a token name is NAME = TOKEN[, SCALE"},
      {"[Tokens]\nt = 1, 1, 0, ft, 5, 5\n", "p.cfg:2: the range of token name \"t\" must be two finite numbers, low < high"},
      {"[Tokens]\nt = 1, 1, 0, \"ft\"\n", "p.cfg:2: unit \"\"ft\"\" is longer than 16 characters or holds a quote"},
      {"[Switches]\nkey = 5\n", "p.cfg:2: token \"key\" is not an unsigned 32-bit number"},
      {"[Switches]\n5 = lamp\n", "p.cfg:2: token \"lamp\" is neither a number nor a name of [Tokens]"},
      {"[Switches]\n5 = 1\n[Tokens]\n[Switches2]\n", ""},
      {"[Panel]\nbackground=red\n", "p.cfg:2: colour \"red\" is not RRGGBB"},
      {std::string("[Window00]\nsize_mm=1,1\0\n", 24), "p.cfg:2: line holds a NUL byte"},
      {"[Window00]\n" + std::string(5000, 'x') + "\n", "p.cfg:2: line of 5000 bytes"},
  };
  // SCOPED_TRACE shows at most the first 60 characters of the text, enough to tell the cases
  // apart.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    const std::string message = error_of(c.text);
    // An empty expected message means the text must parse without error.
    if (*c.message == '\0') {
      EXPECT_EQ(message, "");
    } else {
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
  }
  // The 0x10 switch token resolves; a switch naming a token defined after it, too.
  const PanelFile file = PanelFile::parse("[Switches]\n7 = lamp\n16=0x10\n[Tokens]\nlamp = 364\n", "p.cfg");
  EXPECT_EQ(file.switches, (std::vector<std::pair<uint32_t, uint32_t>>{{7, 364}, {16, 16}}));
}

TEST(PanelFile, APanelNeedsAWindowWithItsSize) {
  // Parsing alone does not ask for a window; only require_panel demands a [WindowNN] and its
  // size_mm.
  EXPECT_NO_THROW(PanelFile::parse("[Tokens]\nt = 1\n", "p.cfg")) << "a file of token names alone reads";
  try {
    PanelFile::parse("[Tokens]\nt = 1\n", "p.cfg").require_panel();
    ADD_FAILURE();
  } catch (const GaugeError& e) {
    EXPECT_STREQ(e.what(), "p.cfg: no [WindowNN] section: the file describes no panel");
  }
  try {
    PanelFile::parse("[Window07]\ngauge00=m!g,0,0\n", "p.cfg").require_panel();
    ADD_FAILURE();
  } catch (const GaugeError& e) {
    EXPECT_STREQ(e.what(), "p.cfg: [Window07] gives no size_mm=W,H");
  }
}

TEST(PanelFile, AGaugeKeepsItsAspectAndIsNeverDrawnLarger) {
  // Each row gives a gauge line, the gauge's own size, and the scale and pixel size it must be
  // drawn at.
  const struct {
    const char* line;
    int width, height;  // the gauge's own size
    double scale;
    int panel_width, panel_height;
  } cases[] = {
      {"m!g, 0, 0", 300, 447, 1.0, 300, 447},
      {"m!g, 0, 0, 150", 300, 447, 0.5, 150, 224},            // h follows w
      {"m!g, 0, 0, , 223.5", 300, 447, 0.5, 150, 224},        // w follows h
      {"m!g, 0, 0, 600, 100", 300, 400, 0.25, 75, 100},       // the smaller share wins
      {"m!g, 0, 0, 900, 900", 300, 447, 1.0, 300, 447},       // never above its size
      {"m!g, 0, 0, 0.5", 512, 512, 0.5 / 512, 1, 1},          // tiny, still above 0
  };
  // Worked rows: a width of 150 for a 300-wide gauge gives 150 / 300 = 0.5 and a height of 447 ×
  // 0.5 = 223.5, drawn as 224. For 600 x 100 on a 300 x 400 gauge the shares are 2 and 0.25, so
  // 0.25 and 75 x 100.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const PanelFile file = PanelFile::parse(std::string("[Window00]\nsize_mm=10,10\ngauge00=") + c.line + "\n", "p.cfg");
    const gaugehost::PanelPlace place = gaugehost::place_gauge(file.gauges.at(0), c.width, c.height);
    EXPECT_EQ(place.scale, c.scale);
    EXPECT_EQ(place.panel_width(), c.panel_width);
    EXPECT_EQ(place.panel_height(), c.panel_height);
  }
  // A gauge that is not loaded keeps the size given, else 100 x 100.
  const PanelFile file = PanelFile::parse("[Window00]\nsize_mm=10,10\ngauge0=m!g,1,2,80.4\ngauge1=m!h,0,0\n", "p.cfg");
  // The box of a gauge given only a width is square: 80.4 becomes 80 pixels both ways.
  EXPECT_EQ(gaugehost::place_box(file.gauges[0]).panel_width(), 80);
  EXPECT_EQ(gaugehost::place_box(file.gauges[0]).panel_height(), 80);
  EXPECT_EQ(gaugehost::place_box(file.gauges[1]).panel_width(), gaugehost::MissingGaugeSize);
}

// "over" at 50, 50 with scale 0.5 covers panel pixels 50 to 99, and "under" covers 0 to 99.
TEST(PanelLayout, APointGoesToTheGaugeDrawnOverIt) {
  gaugehost::PanelLayout layout;
  layout.places.push_back({.gauge = "under", .x = 0, .y = 0, .width = 100, .height = 100});
  layout.places.push_back({.gauge = "over", .x = 50, .y = 50, .scale = 0.5, .width = 100, .height = 100});
  EXPECT_EQ(layout.place_at(10, 10), 0);
  EXPECT_EQ(layout.place_at(60, 60), 1) << "drawn later, so on top";
  EXPECT_EQ(layout.place_at(99, 99), 1);
  // Just past both gauges, and left of the panel, no gauge is hit and place_at gives -1.
  EXPECT_EQ(layout.place_at(100, 100), -1);
  EXPECT_EQ(layout.place_at(-1, 5), -1);
  // check_inside counts in the gauge's own 100 x 100 pixels, not in panel pixels, so 100 is
  // outside and 99 inside.
  EXPECT_THROW(gaugehost::check_inside(layout.places[1], 100, 0), GaugeError) << "in its own pixels";
  EXPECT_NO_THROW(gaugehost::check_inside(layout.places[1], 99, 99));
  EXPECT_THROW(layout.known("neither"), GaugeError);
}

TEST(PanelLayout, AGaugeOffThePanelOrLargerThanItIsNamed) {
  gaugehost::PanelLayout layout;
  layout.width = 300;
  layout.height = 200;
  struct Row {
    const char* name;
    gaugehost::PanelPlace place;
    std::string expected;  // empty: no warning
  };
  // Only a gauge wholly off the panel, or drawn larger than it, is named; one that only overlaps
  // an edge is not.
  const Row rows[] = {
      {"inside", {.gauge = "g", .x = 10, .y = 10, .width = 100, .height = 50}, ""},
      {"fills the panel exactly", {.gauge = "g", .x = 0, .y = 0, .width = 300, .height = 200}, ""},
      {"overlaps the right edge", {.gauge = "g", .x = 250, .y = 0, .width = 100, .height = 100}, ""},
      {"last column", {.gauge = "g", .x = 299, .y = 199, .width = 10, .height = 10}, ""},
      {"one pixel left of the panel", {.gauge = "g", .x = -100, .y = 0, .width = 100, .height = 100},
       "gauge g (100 x 100 pixels at -100, 0) lies wholly outside the panel (300 x 200 pixels) and is not seen"},
      {"below the panel", {.gauge = "g", .x = 0, .y = 200, .width = 10, .height = 10}, "lies wholly outside"},
      {"right of the panel", {.gauge = "g", .x = 300, .y = 0, .width = 10, .height = 10}, "lies wholly outside"},
      {"above, as drawn scaled", {.gauge = "g", .x = 0, .y = -50, .scale = 0.5, .width = 100, .height = 100},
       "lies wholly outside"},
      {"one pixel wider", {.gauge = "big", .x = 0, .y = 0, .width = 301, .height = 10},
       "gauge big is drawn 301 x 10 pixels, larger than the panel (300 x 200 pixels); only part of it is seen"},
      {"taller", {.gauge = "g", .x = 5, .y = 5, .width = 10, .height = 201}, "larger than the panel"},
      {"larger, but fits once scaled", {.gauge = "g", .x = 0, .y = 0, .scale = 0.5, .width = 600, .height = 400}, ""},
  };
  for (const Row& row : rows) {
    const std::string misfit = layout.misfit(row.place);
    if (row.expected.empty()) {
      EXPECT_EQ(misfit, "") << row.name;
    } else {
      EXPECT_NE(misfit.find(row.expected), std::string::npos) << row.name << ": " << misfit;
    }
  }
}

TEST(PanelLayout, AGaugeDrawnOverAnotherIsNamed) {
  gaugehost::PanelLayout layout;
  layout.width = 300;
  layout.height = 200;
  const gaugehost::PanelPlace under{.gauge = "under", .x = 100, .y = 100, .width = 50, .height = 40, .line = 3};
  struct Row {
    const char* name;
    gaugehost::PanelPlace top;
    std::string expected;  // empty: no warning
  };
  // Worked rows: at 149, 139 a 10 x 10 gauge shares only pixel 149, 139; 220 at scale 0.5 is drawn
  // 110 wide, covering 0 to 109, so it meets "under" in 10 x 10 pixels; 200 at 0.5 ends at 99,
  // clear of it.
  const Row rows[] = {
      {"beside it, edge to edge", {.gauge = "top", .x = 150, .y = 100, .width = 10, .height = 10}, ""},
      {"below it, edge to edge", {.gauge = "top", .x = 100, .y = 140, .width = 10, .height = 10}, ""},
      {"one pixel in its corner", {.gauge = "top", .x = 149, .y = 139, .width = 10, .height = 10},
       "gauge top is drawn over gauge under (line 3) in 1 x 1 pixels; there only top is seen and takes the clicks"},
      {"inside it", {.gauge = "top", .x = 110, .y = 110, .width = 5, .height = 5}, "in 5 x 5 pixels"},
      {"over it, as drawn scaled", {.gauge = "top", .x = 0, .y = 0, .scale = 0.5, .width = 220, .height = 220},
       "in 10 x 10 pixels"},
      {"clear of it once scaled", {.gauge = "top", .x = 0, .y = 0, .scale = 0.5, .width = 200, .height = 200}, ""},
  };
  for (const Row& row : rows) {
    layout.places = {under, row.top};
    // Gauges are drawn in list order, so the first can be drawn over nothing and overlap(0) is
    // always empty here.
    EXPECT_EQ(layout.overlap(0), "") << "the first gauge is drawn over nothing";
    const std::string said = layout.overlap(1);
    if (row.expected.empty()) {
      EXPECT_EQ(said, "") << row.name;
    } else {
      EXPECT_NE(said.find(row.expected), std::string::npos) << row.name << ": " << said;
    }
  }
}

TEST(TokenNames, ValuesInAUnitBecomeTokenValuesAndBack) {
  TokenNames names;
  // A value in the name's unit becomes value × scale + offset as the token value.
  names.add({.name = "radalt", .token = 614, .scale = 0.30478512648582746, .offset = 1.6763181956720512, .unit = "ft"});
  names.add({.name = "stab", .token = 61, .scale = -3.75, .offset = 150, .unit = "deg"});
  const struct {
    const char* text;
    uint32_t token;
    double raw;
  } cases[] = {
      {"stab=20", 61, 75.0},
      {"stab=-4", 61, 165.0},
      {"radalt=0", 614, 1.6763181956720512},
      {"radalt=1e3", 614, 1000 * 0.30478512648582746 + 1.6763181956720512},
      {"614=100", 614, 100.0},       // a number: the raw value
      {"0x3D=7.5", 61, 7.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // EXPECT_DOUBLE_EQ allows a few units of rounding, since the radalt value is computed in
    // floating point.
    const auto [token, raw] = names.assignment(c.text);
    EXPECT_EQ(token, c.token);
    EXPECT_DOUBLE_EQ(raw, c.raw);
  }
  // "nan" is taken as a value and passes through as NaN, while a word such as "fast" is refused.
  EXPECT_TRUE(std::isnan(names.assignment("stab=nan").second));
  // units goes back from token value to unit: (75 - 150) / -3.75 = 20.
  EXPECT_EQ(names.find("stab")->units(75.0), 20.0);
  const struct {
    const char* text;
    const char* message;
  } bad[] = {
      {"stab", "\"stab\" is not TOKEN=VALUE"},
      {"Stab=1", "token \"Stab\" is not a number nor a token name of the ones given"},
      {"stab=", "value \"\" is not a number"},
      {"stab=fast", "value \"fast\" is not a finite number"},
      {"=1", "token \"\" is not an unsigned 32-bit number"},
      {"-1=1", "token \"-1\" is not an unsigned 32-bit number"},
  };
  for (const auto& c : bad) {
    try {
      names.assignment(c.text);
      ADD_FAILURE() << c.text;
    } catch (const GaugeError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // add refuses a name already given, while put replaces it, so the count stays at two.
  EXPECT_THROW(names.add({.name = "stab", .token = 1}), GaugeError) << "twice";
  names.put({.name = "stab", .token = 61, .scale = 1.0});
  EXPECT_EQ(names.assignment("stab=20").second, 20.0) << "put replaces";
  EXPECT_EQ(names.all().size(), 2u);
  try {
    // With no names given at all, resolving a name is refused with its own message.
    TokenNames().resolve("radalt");
    ADD_FAILURE();
  } catch (const GaugeError& e) {
    EXPECT_NE(std::string(e.what()).find("no token names are given"), std::string::npos) << e.what();
  }
  // A name of 65 letters is refused; letters, digits and '_' pass.
  EXPECT_FALSE(TokenNames::valid_name(std::string(65, 'a')));
  EXPECT_TRUE(TokenNames::valid_name("fuel_l2"));
}

}  // namespace
