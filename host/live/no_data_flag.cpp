/*
 * Draws the NO DATA mark on a picture of the whole panel. Each flagged place is dimmed to a third
 * of its light. A white-rimmed red band with the words is then laid over its upper part. Places
 * and flags are walked together only as far as the shorter of the two lists, and every fill is
 * clipped to the picture.
 */
#include "live/no_data_flag.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "output/text.h"

namespace gaugehost::live {
namespace {

void fill_rgb(Image& picture, int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b) {
  // Clipped to the picture; a rectangle wholly outside leaves the loops empty.
  x0 = std::max(x0, 0), y0 = std::max(y0, 0);
  x1 = std::min(x1, picture.width), y1 = std::min(y1, picture.height);
  for (int y = y0; y < y1; ++y) {
    // Rows are width × 4 bytes of RGBA; only the colour bytes are written and alpha is kept.
    uint8_t* p = &picture.rgba[(static_cast<std::size_t>(y) * picture.width + x0) * 4];
    for (int x = x0; x < x1; ++x, p += 4) p[0] = r, p[1] = g, p[2] = b;
  }
}

}  // namespace

void flag_no_data(Image& picture, const PanelLayout& layout, const std::vector<bool>& flagged) {
  for (std::size_t k = 0; k < layout.places.size() && k < flagged.size(); ++k) {
    if (!flagged[k]) continue;
    const PanelPlace& place = layout.places[k];
    const int w = place.panel_width(), h = place.panel_height();
    // Clipped, so a place partly off the picture is dimmed only where it shows.
    const int x0 = std::max(place.x, 0), y0 = std::max(place.y, 0);
    const int x1 = std::min(place.x + w, picture.width), y1 = std::min(place.y + h, picture.height);
    // A third of its light: what it shows stays legible as a stale picture, not as a reading.
    for (int y = y0; y < y1; ++y) {
      uint8_t* p = &picture.rgba[(static_cast<std::size_t>(y) * picture.width + x0) * 4];
      for (int x = x0; x < x1; ++x, p += 4) {
        p[0] = static_cast<uint8_t>(p[0] / 3), p[1] = static_cast<uint8_t>(p[1] / 3), p[2] = static_cast<uint8_t>(p[2] / 3);
      }
    }
    // The flag: a red band with a white rim, the words centred, a quarter of the way down.
    const int band = std::clamp(h / 7, 14, 48);
    int text_height = band - 4;
    while (text_height > 8 && text_width(NoDataWords, text_height) > w - 12) --text_height;
    const int words = text_width(NoDataWords, text_height);
    // Half a band of margin on each side of the words, but never wider than w − 4; a place too
    // narrow for any flag stays dimmed without one.
    const int flag_w = std::min(w - 4, words + band);
    if (flag_w <= 4) continue;
    // Centred across the place, with the band's middle at a quarter of its height: w = 200 and
    // flag_w = 100 give fx = place.x + 50.
    const int fx = place.x + (w - flag_w) / 2, fy = place.y + h / 4 - band / 2;
    fill_rgb(picture, fx, fy, fx + flag_w, fy + band, 0xF0, 0xF0, 0xF0);
    // Red inset by 2 pixels, which leaves the white fill as a 2-pixel rim.
    fill_rgb(picture, fx + 2, fy + 2, fx + flag_w - 2, fy + band - 2, 0xC8, 0x20, 0x18);
    draw_text(picture, NoDataWords, fx + (flag_w - words) / 2, fy + (band - text_height) / 2, words + 2, text_height,
              0x00FFFFFF);
  }
}

}  // namespace gaugehost::live
