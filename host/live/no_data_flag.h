// How the panel itself shows that the simulator's values are not coming (none yet, or none for
// a while): each gauge that reads one of them is dimmed and carries a red flag across its upper
// part, "NO DATA", as an instrument shows invalid data with its OFF flag. A pilot reads it at a
// glance on the picture, without the side panel; nothing the gauge shows then passes for a value.
#pragma once

#include <vector>

#include "output/draw.h"
#include "scripts/panel_layout.h"

namespace gaugehost::live {

inline constexpr const char* NoDataWords = "NO DATA";

// Dims the places marked (by place of the layout) and draws the flag over each, in the picture
// of the whole panel. Allocates nothing.
void flag_no_data(Image& picture, const PanelLayout& layout, const std::vector<bool>& flagged);

}  // namespace gaugehost::live
