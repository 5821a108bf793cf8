// A gauge loaded in this process (the runner's side), drawn as the host draws every gauge: its
// model and bitmap bytes as a runner sends them, the sprites made from those by the host's own
// code, and each frame described from the element results and drawn (remote/gauge_model.h,
// output/draw.h), and its state as the host writes it. For the gauge tests and the benchmarks,
// which call modules in process and check what the host would show.
#pragma once

#include <vector>

#include "output/draw.h"
#include "remote/gauge_scene.h"
#include "runtime/gauge.h"
#include "runtime/gauge_report.h"
#include "runtime/simulator.h"
#include "output/state.h"

namespace gaugehost {

class InProcessPicture {
 public:
  // The model and sprites of the records as they stand now.
  explicit InProcessPicture(const Gauge& gauge)
      : gauge_(gauge), model_(model_of(gauge)), sprites_(make_sprites(model_, bitmap_bytes(gauge), gauge.path())) {}

  // The gauge's last update drawn into `image`. The image, the results and the scene keep their
  // memory from frame to frame, as a remote gauge's do, so a frame allocates nothing once they
  // have their sizes.
  void draw_into(Image& image, const RenderOptions& options = {}) {
    results_into(gauge_, results_);
    draw_gauge(model_, results_, sprites_, scene_, image, options);
  }

 private:
  const Gauge& gauge_;
  GaugeModel model_;
  SpriteSet sprites_;
  std::vector<ElementResult> results_;
  Scene scene_;
};

// What the gauge shows and did, as the host would report it from its runner's answers; takes the
// key events sent since the previous capture out of the simulator.
inline GaugeState capture_state(const Gauge& gauge) {
  Simulator& simulator = Simulator::instance();
  return gauge_state(model_of(gauge), results_of(gauge), simulator.take_key_events(), simulator.named_values(),
                     simulator.refreshed());
}

inline Image render(const Gauge& gauge, const RenderOptions& options = {}) {
  Image image;
  InProcessPicture(gauge).draw_into(image, options);
  return image;
}

}  // namespace gaugehost
