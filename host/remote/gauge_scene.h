// A gauge as the host draws it and reports it: the drawing forms of its bitmaps made from the bytes
// its runner sent, the scene of one frame from its model and results, and the elements of its state
// line.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "output/draw.h"
#include "output/sprite.h"
#include "output/state.h"
#include "protocol/gauge_model.h"
#include "remote/token_store.h"
#include "scripts/tokens.h"

namespace gaugehost {

// The drawing forms of a gauge's bitmaps, by resource id.
using SpriteSet = std::map<uint32_t, Sprite>;

// The drawing forms of every bitmap the model names (bitmap_ids), decoded from the DIB bytes a
// runner read out of the module, a needle's with the padding it is turned in. Throws GaugeError
// naming `path` and the bitmap when one is missing or does not decode.
SpriteSet make_sprites(const GaugeModel& model, const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& bitmaps,
                       const std::string& path);

// Fills the scene from the model, the results and the sprites (every id bitmap_ids names must be
// there). The background first, then every element in chain order; hidden ones are left out.
// The scene keeps its memory, with room for every element: once it has been filled for a model,
// filling it again allocates nothing, whichever elements are hidden.
void describe(const GaugeModel& model, const std::vector<ElementResult>& results, const SpriteSet& sprites,
              Scene& scene);

// The elements of a state line (kind, id, place, hidden and what each shows).
std::vector<ElementState> element_states(const GaugeModel& model, const std::vector<ElementResult>& results);

// What a gauge shows and did, as its state line says it: its elements from the model and results,
// and what it sent and published. With names (not empty), `tokens` holds those of the named
// tokens it reads (its elements' sources and what it refreshed), in the order of the names, with
// their values in `tokens` (which names needs) in their units.
GaugeState gauge_state(const GaugeModel& model, const std::vector<ElementResult>& results,
                       std::vector<KeyEvent> key_events, std::vector<std::pair<std::string, double>> named,
                       std::vector<uint32_t> refreshed, const TokenNames* names = nullptr,
                       const TokenStore* tokens = nullptr);

// One frame of the gauge drawn into `image` (its memory reused): the scene described into
// `scene`, then drawn.
void draw_gauge(const GaugeModel& model, const std::vector<ElementResult>& results, const SpriteSet& sprites,
                Scene& scene, Image& image, const RenderOptions& options);

}  // namespace gaugehost
