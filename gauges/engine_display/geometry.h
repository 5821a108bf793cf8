// Where the engine display's parts are, in pixels of its 300 x 447 background, which bitmap each
// one shows and which token drives it. One table for the module's records, the painter's art and
// the tests, so a tape's window, its strip and the paint under it cannot drift apart. Plain
// integers only: the painter is built for the build machine, not for the module's target.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine_display {

inline constexpr int32_t BackgroundWidth = 300, BackgroundHeight = 447;

// Host tokens the display reads (the scale each is given is in the README).
inline constexpr uint32_t NgToken = 135;           // 16384 = 100 %
inline constexpr uint32_t EngineSpeedToken = 136;  // 16384 = 100 %
inline constexpr uint32_t TgtToken = 155;          // 16069.64 per degree
inline constexpr uint32_t TorqueToken = 156;       // 16384 = 120 %
inline constexpr uint32_t RotorSpeedToken = 161;   // 16384 = 100 %
inline constexpr uint32_t FuelRightToken = 303;    // tape step = half the value
inline constexpr uint32_t FuelLeftToken = 304;
inline constexpr uint32_t FuelTotalToken = 791;    // readout = 0.75 x the value

// Chain positions, in drawing order: each element lies over the ones before it. A tape that
// computes a shared step comes before the tapes that show it, so they show the step of the
// same update.
enum At : std::size_t {
  Background,
  TorqueReadoutRight,
  TorqueTapeRight,  // computes the torque step
  TorqueReadoutLeft,
  TorqueTapeLeft,
  TgtReadoutLeft,
  TgtReadoutRight,
  FuelTotalReadout,
  NgReadoutLeft,
  NgReadoutRight,
  TorqueHighTapeLeft,
  TorqueHighTapeRight,
  TgtTapeLeft,  // computes the TGT step
  TgtTapeRight,
  FuelTapeLeft,
  FuelTapeRight,
  NgTapeLeft,  // computes the Ng step
  NgTapeRight,
  RotorHighTape,
  EngGreenLightLeft,
  EngGreenLightRight,
  FuelYellowLightLeft,
  FuelRedLightLeft,
  RotorTape,
  FuelYellowLightRight,
  FuelRedLightRight,
  EngYellowLightLeft,
  EngYellowLightRight,
  EngTapeLeft,
  EngTapeRight,
  ElementCount,
};

// By chain position, for messages.
inline constexpr const char* ElementNames[ElementCount] = {
    "Background",          "TorqueReadoutRight",   "TorqueTapeRight",    "TorqueReadoutLeft",
    "TorqueTapeLeft",      "TgtReadoutLeft",       "TgtReadoutRight",    "FuelTotalReadout",
    "NgReadoutLeft",       "NgReadoutRight",       "TorqueHighTapeLeft", "TorqueHighTapeRight",
    "TgtTapeLeft",         "TgtTapeRight",         "FuelTapeLeft",       "FuelTapeRight",
    "NgTapeLeft",          "NgTapeRight",          "RotorHighTape",      "EngGreenLightLeft",
    "EngGreenLightRight",  "FuelYellowLightLeft",  "FuelRedLightLeft",   "RotorTape",
    "FuelYellowLightRight", "FuelRedLightRight",   "EngYellowLightLeft", "EngYellowLightRight",
    "EngTapeLeft",         "EngTapeRight",
};

// ---------------------------------------------------------------------------------------------
// Bar tapes: a segment strip (resource_id) seen through a window (resource_id + 1) as wide as
// the strip and half as high. The strip's upper half is dim, its lower half lit.

inline constexpr int32_t TapeWidth = 9;

enum class Strip : uint8_t { Green200, Green230, Green44, Red200, Red80 };

struct StripShape {
  int32_t height;     // rows; the window is half of it
  int32_t first_lit;  // first row of the lit half, counted from 0 at the top
  bool red;
};

constexpr StripShape shape(Strip strip) {
  switch (strip) {
    case Strip::Green200: return {200, 99, false};
    case Strip::Green230: return {230, 114, false};
    case Strip::Green44: return {44, 20, false};
    case Strip::Red200: return {200, 100, true};
    case Strip::Red80: return {80, 40, true};
  }
  return {0, 0, false};
}

struct Tape {
  At at;
  uint32_t resource_id;  // the strip; resource_id + 1 is the window
  Strip strip;
  int32_t x, y;          // the window's top-left corner
  uint32_t token;        // y_source; 0 where the tape shows a step its twin computed
  double y_min, y_max;   // values at which the window shows the dim half and the lit half
};

// TORQUE: green tapes 0 to 100 % in ten steps, red ones above them 100 to 140 %. TGT: ten
// segments for 0 to 800 degrees. Ng: full from 90 %. FUEL: from a token of 4 up, at their
// minimum below 6. ENG RTR: red speed tapes to 94 % (they hide above it and leave their dim
// paint), the rotor's green band 94 to 104 % above its red tape.
//                                 strip                     window
//  element              id      art               x    y    token             range
inline constexpr Tape Tapes[] = {
    {TorqueTapeRight,     0x1200, Strip::Green200, 269, 70,  TorqueToken,      0.0,  10.0},
    {TorqueTapeLeft,      0x1500, Strip::Green200, 222, 70,  0,                0.0,  10.0},
    {TorqueHighTapeLeft,  0x1400, Strip::Red80,    222, 30,  0,                10.0, 14.0},
    {TorqueHighTapeRight, 0x1600, Strip::Red80,    269, 30,  0,                10.0, 14.0},
    {TgtTapeLeft,         0x1900, Strip::Green200, 124, 70,  TgtToken,         0.0,  8.0},
    {TgtTapeRight,        0x1800, Strip::Green200, 166, 70,  0,                0.0,  8.0},
    {FuelTapeLeft,        0x2000, Strip::Green230, 21,  249, FuelLeftToken,    2.0,  15.0},
    {FuelTapeRight,       0x3800, Strip::Green230, 64,  249, FuelRightToken,   2.0,  15.0},
    {NgTapeLeft,          0x2700, Strip::Green200, 122, 289, NgToken,          0.0,  9.0},
    {NgTapeRight,         0x2200, Strip::Green200, 166, 289, 0,                0.0,  9.0},
    {RotorHighTape,       0x2800, Strip::Green44,  239, 291, RotorSpeedToken,  94.0, 104.0},
    {RotorTape,           0x3000, Strip::Red200,   239, 314, RotorSpeedToken,  0.0,  94.0},
    {EngTapeLeft,         0x3600, Strip::Red200,   216, 317, EngineSpeedToken, 0.0,  94.0},
    {EngTapeRight,        0x3700, Strip::Red200,   258, 315, EngineSpeedToken, 0.0,  94.0},
};

// The red speed tapes hide themselves above their band, so the paint under them must be their
// own dim segments.
constexpr bool hides_over_paint(const Tape& tape) { return tape.strip == Strip::Red200; }

// ---------------------------------------------------------------------------------------------
// Limit lights: frame 0 (resource_id) dim, frame 1 (resource_id + 1) lit, one segment each,
// drawn over dim paint of their own colour.

enum class Lamp : uint8_t { Yellow, Red, Green };

constexpr int32_t lamp_height(Lamp lamp) { return lamp == Lamp::Green ? 6 : 8; }

struct Light {
  At at;
  uint32_t resource_id;  // frame 0; resource_id + 1 is frame 1
  Lamp lamp;
  int32_t x, y;          // top-left corner of both frames; TapeWidth wide, lamp_height high
};

// Under each fuel column a yellow and a red light below the tape's range; on the two engine
// columns a yellow light for 94 % to 98 % and a green one above.
//  element               id      lamp          x    y
inline constexpr Light Lights[] = {
    {FuelYellowLightLeft,  0x2600, Lamp::Yellow, 21,  365},
    {FuelRedLightLeft,     0x2900, Lamp::Red,    21,  374},
    {FuelYellowLightRight, 0x3200, Lamp::Yellow, 63,  364},
    {FuelRedLightRight,    0x3300, Lamp::Red,    62,  373},
    {EngYellowLightLeft,   0x3400, Lamp::Yellow, 217, 307},
    {EngYellowLightRight,  0x3500, Lamp::Yellow, 258, 307},
    {EngGreenLightLeft,    0x2500, Lamp::Green,  216, 301},
    {EngGreenLightRight,   0x2400, Lamp::Green,  258, 300},
};

// ---------------------------------------------------------------------------------------------
// Readouts: green text boxes that reach two pixels past the background's right edge, so they
// overlap one another; the host paints nothing of a box but the text.

inline constexpr uint32_t ReadoutBoxHeight = 26;
inline constexpr uint32_t ReadoutFontWeight = 200;

struct Readout {
  At at;
  int32_t x, y;    // top-left of the text box
  uint32_t token;
};

constexpr uint32_t readout_box_width(const Readout& readout) {
  return static_cast<uint32_t>(BackgroundWidth + 2 - readout.x);
}

//  element             x    y    token
inline constexpr Readout Readouts[] = {
    {TorqueReadoutRight, 258, 174, TorqueToken},
    {TorqueReadoutLeft,  215, 174, TorqueToken},
    {TgtReadoutLeft,     117, 174, TgtToken},
    {TgtReadoutRight,    158, 174, TgtToken},
    {FuelTotalReadout,   53,  395, FuelTotalToken},
    {NgReadoutLeft,      115, 395, NgToken},
    {NgReadoutRight,     155, 395, NgToken},
};

// The muted green windows painted on the background where the digits appear (inclusive
// bounds), and the readouts drawn in each; both Ng numbers share one window.
struct ReadoutWindow {
  const char* name;
  int32_t x0, y0, x1, y1;
  At first, second;  // second is ElementCount where the window holds one readout
};
//  name             x0   y0   x1   y1   readouts
inline constexpr ReadoutWindow ReadoutWindows[] = {
    {"TGT left",     115, 178, 146, 194, TgtReadoutLeft,     ElementCount},
    {"TGT right",    155, 177, 188, 194, TgtReadoutRight,    ElementCount},
    {"TORQUE left",  212, 177, 245, 194, TorqueReadoutLeft,  ElementCount},
    {"TORQUE right", 255, 177, 288, 194, TorqueReadoutRight, ElementCount},
    {"Ng",           112, 397, 183, 413, NgReadoutLeft,      NgReadoutRight},
    {"FUEL TOTAL",   50,  397, 84,  413, FuelTotalReadout,   ElementCount},
};

// Counted by hand: <iterator> here, ahead of <cstdio> in readouts.cpp, changes how the compiler
// lays out the readouts' code, and the module is to stay the same to the byte.
inline constexpr std::size_t TapeCount = sizeof Tapes / sizeof Tapes[0];
inline constexpr std::size_t LightCount = sizeof Lights / sizeof Lights[0];
inline constexpr std::size_t ReadoutCount = sizeof Readouts / sizeof Readouts[0];
static_assert(1 + TapeCount + LightCount + ReadoutCount == ElementCount, "every element in exactly one table");

}  // namespace engine_display
