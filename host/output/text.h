// Readout text: an embedded monospaced bold face, rasterised once per size and glyph.
//
// The modules ask for a face the host cannot ship, so every string is drawn in DejaVu Sans
// Mono Bold, sized so that the readouts fit the windows the gauges paint for them: a 26-pixel
// box gets digits 11 pixels high (three of them 27 pixels wide), a 100-pixel box 40, their
// middle at 44 % of the box's height.
#pragma once

#include <cstdint>

namespace gaugehost {

struct Image;

// Height in pixels of capitals and digits for a text box of the given height.
int text_cap_height(int box_height);
// Rows from the top of a text box of the given height down to the baseline of its text.
int text_baseline(int box_height);

// How many pixels wide draw_text makes the text in a box of the given height.
int text_width(const char* text, int box_height);

// Draws text from the left edge of the box (x, y, width, height), clipped to the box and the
// image, in colour 0x00BBGGRR. Nothing else of the box is painted.
void draw_text(Image& image, const char* text, int x, int y, int width, int height, uint32_t colour);

}  // namespace gaugehost
