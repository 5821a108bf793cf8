// The twelve push-buttons of the LIGHTS panel. One table serves the module's records and the
// painter's art, so lamps, button frames, labels and mouse boxes cannot drift apart. Plain
// integers only: the painter is built for the build machine, not for the module's target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace lights_panel {

inline constexpr int32_t BackgroundWidth = 750, BackgroundHeight = 528;
// Both frames of a lamp are drawn from the icon's top-left corner; the lit one is a row shorter.
inline constexpr int32_t UnlitFrameWidth = 73, UnlitFrameHeight = 69;
inline constexpr int32_t LitFrameWidth = 73, LitFrameHeight = 68;

inline constexpr uint32_t FlareEvent = 66579;  // 0x10413

struct Box {
  int32_t x, y, width, height;
};

struct Button {
  const char* label;     // painted on the panel; '\n' starts a second line
  const char* legend;    // engraved on the unlit lens; '\n' starts a second line
  uint32_t resource_id;  // unlit frame; resource_id + 1 is the lit frame
  int32_t icon_x, icon_y;  // top-left corner of both frames
  uint32_t token;        // host token the lamp shows; 0 on FLARE, which shows its own counter
  Box box;               // mouse box: x, y, width, height
  uint32_t event;        // key event a click sends, value 0
};

// In panel order: top row left to right, then the bottom row. The element chain runs in this
// order. In the bottom row the ids do not follow the panel: PANEL uses 0x2400, TAXI 0x2000.
//                 label           legend         id     icon x, y  token  mouse box            key event
inline constexpr Button Buttons[] = {
    {"MSTR",        "MSTR",        0x1100, 40,  179, 364, {39, 176, 75, 71},  66241},
    {"GUN",         "STRT",        0x1200, 160, 179, 620, {159, 176, 73, 72}, 66376},
    {"HELL\nFIRE",  "APU",         0x1300, 279, 179, 11,  {280, 177, 72, 71}, 65560},
    {"NAV",         "NAV",         0x1400, 397, 179, 619, {396, 176, 74, 71}, 66379},
    {"STROBE",      "STRB",        0x1500, 517, 179, 622, {517, 177, 72, 69}, 66377},
    {"ANTI\nCOLL",  "BCN",         0x1600, 631, 179, 368, {631, 177, 73, 71}, 66239},
    {"AVNC",        "AVNC",        0x1700, 40,  291, 773, {38, 288, 76, 73},  66293},
    {"RED\nSMOKE",  "FUEL\nPUMP",  0x1800, 159, 291, 621, {159, 289, 74, 71}, 66378},
    {"FLARE",       "PITOT",       0x1900, 279, 291, 0,   {276, 288, 76, 72}, FlareEvent},
    {"PANEL",       "PNL",         0x2400, 398, 291, 10,  {396, 288, 74, 70}, 65750},
    {"TAXI",        "SRCH",        0x2000, 516, 291, 369, {515, 288, 72, 73}, 66240},
    {"LLDG\nFORM",  "LDG",         0x2600, 630, 291, 14,  {630, 289, 74, 70}, 65751},
};
inline constexpr std::size_t ButtonCount = std::size(Buttons);
inline constexpr std::size_t ButtonsPerRow = 6;
inline constexpr std::size_t FlareButton = 8;

}  // namespace lights_panel
