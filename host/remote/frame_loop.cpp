#include "remote/frame_loop.h"

#include "common/errors.h"

namespace gaugehost {
namespace {

// A flight played on the panel: its sets, ramps, switches, clicks and updates go to the panel
// and the token store it is fed from; a frame's end is one update.
class PanelTarget : public FlightTarget {
 public:
  PanelTarget(Panel& panel, std::vector<std::string>& recorded) : panel_(panel), recorded_(recorded) {}
  double token(uint32_t token) const override { return panel_.tokens().get(token); }
  void set_token(uint32_t token, double value) override { panel_.tokens().set(token, value); }
  void add_switch(uint32_t event, uint32_t token) override { panel_.add_switch(event, token); }
  void click(const std::string& gauge, int x, int y) override { panel_.click(gauge, x, y); }
  void update(int count) override { panel_.update(count); }
  void frame() override { panel_.update(1); }
  void recorded_event(const std::string& sent) override { recorded_.push_back(sent); }

 private:
  Panel& panel_;
  std::vector<std::string>& recorded_;
};

}  // namespace

FrameResult FrameLoop::run(const FrameInput& input) {
  Panel& panel = *panel_;
  FrameResult result;
  for (const auto& [token, value] : input.values) panel.tokens().set(token, value);
  refused_.clear();
  for (const PanelClick& click : input.clicks) {
    try {
      if (click.gauge.empty()) {
        panel.click_panel(click.x, click.y);
      } else {
        panel.click(click.gauge, click.x, click.y);
      }
    } catch (const GaugeError& e) {
      refused_.emplace_back(e.what());
    }
  }
  result.refused = &refused_;
  recorded_.clear();
  result.recorded_events = &recorded_;
  if (input.flight != nullptr) {
    PanelTarget target(panel, recorded_);
    try {
      while (result.flight_frames < input.flight_frames && (result.flight_more = input.flight->next_frame(target))) {
        ++result.flight_frames;
      }
    } catch (const GaugeError& e) {
      result.flight_error = e.what();
      result.flight_more = false;
    }
  }
  // A frame of the flight is its own update; a flight that came to its end or stopped on an error
  // is not updated past it.
  if (result.flight_frames == 0 && result.flight_more) panel.update(input.updates);
  if (input.draw) {
    Image& picture = input.into != nullptr ? *input.into : picture_;
    panel.render_into(picture);
    result.picture = &picture;
  }
  return result;
}

}  // namespace gaugehost
