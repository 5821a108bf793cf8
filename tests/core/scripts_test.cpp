// The play- and flight-script readers: every command read into its fields, every fault named
// with its line, and the bounds on what a script may hold.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "common/errors.h"
#include "scripts/flight_script.h"
#include "scripts/play_script.h"
#include "scripts/tokens.h"

namespace {

using namespace std::string_view_literals;
using gaugehost::FlightScript;
using gaugehost::GaugeError;
using gaugehost::PlayCommand;
using gaugehost::PlayScript;

// Each case pairs a script with a piece of the message it must fail with; the check is a substring
// search, so the piece need not be the whole message.
struct ErrorCase {
  // A string_view and not a const char*, so a script written with the sv suffix keeps its embedded
  // NUL byte, which the line-holds-a-NUL-byte cases depend on.
  std::string_view script;
  const char* message;
};

// Runs every case through read, which must throw GaugeError. A read that returns records "no
// error" and goes on to the next case. An exception of another type is not caught here.
template <class Read>
void expect_errors(const std::vector<ErrorCase>& cases, Read read) {
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(std::string(c.script));
    try {
      // Building the std::string from the view copies all its bytes, NUL included, where a C
      // string would stop at the NUL.
      read(std::string(c.script));
      ADD_FAILURE() << "no error";
    } catch (const GaugeError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// A blank line and a "#" comment make no command, so the eleven text lines give ten commands, and
// line numbers still count the blank line.
TEST(PlayScript, EveryCommandIsReadIntoItsFields) {
  const PlayScript script = PlayScript::parse(
      "load gauges/orvikstab.gau   # the stabilator\n"
      "\n"
      "set 0x3D 75\n"
      "update\n"
      "update 12\n"
      "click 10 20\n"
      "service -2147483648\n"
      "restart\n"
      "render out.png --zoom 3 --backdrop 20a0FF\n"
      "state\n"
      "end\n",
      "p.txt");
  ASSERT_EQ(script.commands.size(), 10u);
  const auto& c = script.commands;
  EXPECT_EQ(c[0].kind, PlayCommand::Load);
  EXPECT_EQ(c[0].path, "gauges/orvikstab.gau");
  // The set command stands on the third text line because the blank second line is counted.
  EXPECT_EQ(c[1].line, 3);
  // The hexadecimal token "0x3D" reads as 3 × 16 + 13 = 61.
  EXPECT_EQ(c[1].token, 61u);
  EXPECT_EQ(c[1].value, 75.0);
  // An update with no count runs once.
  EXPECT_EQ(c[2].count, 1);
  EXPECT_EQ(c[3].count, 12);
  EXPECT_EQ(c[4].x, 10);
  EXPECT_EQ(c[4].y, 20);
  // -2147483648 is the smallest signed 32-bit value and is taken. One more at the top, 2147483648,
  // is refused in the error cases.
  EXPECT_EQ(c[5].service, INT32_MIN);
  EXPECT_EQ(c[6].kind, PlayCommand::Restart);
  EXPECT_EQ(c[7].path, "out.png");
  EXPECT_EQ(c[7].zoom, 3);
  // The backdrop's hex digits may mix cases: "20a0FF" gives 0x20A0FF.
  EXPECT_EQ(c[7].backdrop, 0x20A0FFu);
  EXPECT_EQ(c[8].kind, PlayCommand::State);
  EXPECT_EQ(c[9].kind, PlayCommand::End);
}

TEST(PlayScript, ErrorsNameTheLineAndTheFault) {
  const std::string long_line(5000, 'x');
  // Every expected message starts with the script's name and its 1-based line number. The
  // 5000-byte line fails on its length, before its word is ever read as a command.
  expect_errors(
      {
          {"state\nfly 3\n", "p.txt:2: unknown command \"fly\""},
          {"load\n", "p.txt:1: \"load\" takes 1 operands"},
          {"set 61\n", "p.txt:1: \"set\" takes 2 operands"},
          {"set 61 fast\n", "p.txt:1: value \"fast\" is not a finite number"},
          {"set 61 1e999\n", "p.txt:1: value \"1e999\" is not a finite number"},
          {"set 61 1e-400\n", "p.txt:1: value \"1e-400\" is too small for a double"},
          {"update 100000001\n", "p.txt:1: update count \"100000001\" is not a whole number from 0 to 100000000"},
          {"click 1 -1\n", "p.txt:1: coordinate \"-1\" is not a whole number from 0 to 1000000"},
          {"service 2147483648\n", "p.txt:1: service id \"2147483648\" is not a signed 32-bit number"},
          {"render a.png --zoom 65\n", "p.txt:1: zoom \"65\" is not a whole number from 1 to 64"},
          {"render a.png --zoom\n", "p.txt:1: --zoom needs a value"},
          {"render a.png --size 2\n", "p.txt:1: unknown render option \"--size\""},
          {"load a\0b.gau\n"sv, "p.txt:1: line holds a NUL byte"},
          {long_line, "p.txt:1: line of 5000 bytes, more than the 4096 a script line may hold"},
      },
      [](const std::string& text) { PlayScript::parse(text, "p.txt"); });
}

TEST(PlayScript, ABadValueIsQuotedShort) {
  try {
    // 20 << 20 is 20,971,520 sevens followed by a z. The test checks only that the message stays
    // under 200 bytes, not which fault it names.
    PlayScript::parse("set 61 " + std::string(20 << 20, '7') + "z\n", "p.txt");
    FAIL() << "no error";
  } catch (const GaugeError& e) {
    // The 20 MB word is cut in the message, its length given.
    EXPECT_LT(std::string(e.what()).size(), 200u);
  }
}

TEST(FlightScript, ErrorsNameTheLineAndTheFault) {
  std::string many_frames;
  for (int i = 0; i < 10; ++i) many_frames += "frames 100000\n";
  many_frames += "frames 1\n";
  expect_errors(
      {
          {"frames 2\nwobble 3\n", "f.txt:2: unknown command \"wobble\""},
          {"set torque 50\n", "f.txt:1: \"torque\" is no token name given with \"token\" before this line"},
          {"token t 156\ntoken t 155\n", "f.txt:2: token name \"t\" is given twice"},
          {"token 9t 156\n", "f.txt:1: token name \"9t\" must be a letter"},
          {"token t 156 0\n", "f.txt:1: the scale of a token name must be a finite number other than 0"},
          {"set 156 fast\n", "f.txt:1: value \"fast\" is not a finite number"},
          {"set 156 1e-400\n", "f.txt:1: value \"1e-400\" is too small for a double"},
          {"set 0x1G 1\n", "f.txt:1: token \"0x1G\" is not an unsigned 32-bit number"},
          {"ramp 156 nan\nframes 1\n", "f.txt:1: a ramp needs a finite value"},
          {"frames 1\nramp 156 10\n", "f.txt:2: this ramp never moves: no \"frames\" follow it"},
          {"frames 0\n", "f.txt:1: frame count \"0\" is not a whole number from 1 to 100000"},
          {"update -1\n", "f.txt:1: update count \"-1\" is not a whole number from 0 to 100000"},
          {"click orvikpwrlts 76\n", "f.txt:1: \"click\" takes 3 operands"},
          {"click orvikpwrlts 760 10\n", "f.txt:1: click (760, 10) lies outside orvikpwrlts (750 x 528 pixels)"},
          {"click cockpit 1 1\n", "f.txt:1: \"cockpit\" is not a gauge of the panel"},
          {"switch 66241\n", "f.txt:1: \"switch\" takes 2 operands"},
          {"frames 1\nset 156 1\0\n"sv, "f.txt:2: line holds a NUL byte"},
          {many_frames, "f.txt:11: more than 1000000 frames"},
      },
      [](const std::string& text) {
        // Clicks are checked against the panel the script is read for.
        gaugehost::PanelLayout layout;
        // The layout has a single gauge, 750 by 528 pixels, so x = 760 falls outside it and
        // "cockpit" names no gauge.
        layout.places.push_back({.gauge = "orvikpwrlts", .module = "orvikpwrlts", .width = 750, .height = 528});
        FlightScript::parse(text, "f.txt", {.layout = &layout});
      });
}

TEST(FlightScript, TheExampleFlightReads) {
  // The path is the source-tree directory macro pasted onto the file name as adjacent string
  // literals.
  const FlightScript script = FlightScript::read(GAUGE_SOURCE_DIR "/examples/flight.txt");
  EXPECT_GT(script.frame_count(), 0);
  EXPECT_FALSE(script.commands().empty());
}

// A value reaches the module as it was given: the sign of a zero and a NaN's payload survive a
// name without a conversion, and a conversion without an offset keeps the sign of zero.
TEST(TokenNames, RawValuesPassBitForBit) {
  // bit_cast builds NaNs with chosen bits: one with low payload bits set, one with the sign bit
  // set. An arithmetic path could lose those bits.
  const double payload_nan = std::bit_cast<double>(uint64_t{0x7FF8000000012345});
  const double negative_nan = std::bit_cast<double>(uint64_t{0xFFF8000000000001});
  // No scale is given, so in the rows below raw and units are the same value.
  gaugehost::TokenName plain{.name = "stab", .token = 61};
  // With a scale of 136.5, 2 units give 2 × 136.5 = 273 raw. -0 times 136.5 stays -0, keeping its
  // sign.
  gaugehost::TokenName scaled{.name = "torque", .token = 156, .scale = 136.5};
  const struct {
    const char* name;
    const gaugehost::TokenName& token;
    double units, raw;
  } rows[] = {
      {"-0 plain", plain, -0.0, -0.0},
      {"NaN payload plain", plain, payload_nan, payload_nan},
      {"negative NaN plain", plain, negative_nan, negative_nan},
      {"-0 scaled", scaled, -0.0, -0.0},
      {"2 scaled", scaled, 2.0, 273.0},
  };
  for (const auto& row : rows) {
    // Bit patterns are compared because == holds for -0.0 against 0.0 and fails for any NaN, so it
    // would miss exactly what these rows check.
    EXPECT_EQ(std::bit_cast<uint64_t>(row.token.raw(row.units)), std::bit_cast<uint64_t>(row.raw)) << row.name;
    EXPECT_EQ(std::bit_cast<uint64_t>(row.token.units(row.raw)), std::bit_cast<uint64_t>(row.units)) << row.name;
  }
  // Through the readers: an assignment, and a play script's set.
  gaugehost::TokenNames names;
  names.add(plain);
  // signbit separates -0 from +0, which compare equal. The second line reaches the same token by
  // its number, 61, instead of its name.
  EXPECT_TRUE(std::signbit(names.assignment("stab=-0.0").second));
  EXPECT_TRUE(std::signbit(names.assignment("61=-0").second));
  // The names let "set stab" resolve. Both commands must carry the negative zero through.
  const PlayScript script = PlayScript::parse("set stab -0.0\nset 61 -0\n", "p.txt", &names);
  ASSERT_EQ(script.commands.size(), 2u);
  for (const PlayCommand& c : script.commands) EXPECT_TRUE(std::signbit(c.value)) << c.value;
}

}  // namespace

