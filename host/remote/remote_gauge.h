// A gauge whose module runs in a runner (runner_link.h): the core's handle on it. It sends the
// runner the token values set since the last request, the life-cycle steps, clicks and service
// ids, and keeps what comes back: the model and the bitmaps at loading, and after every request
// what each element shows, the key events, the published names and the refreshed tokens. Drawing
// and the state line are made here from those, with no module code in the process.
//
// A runner that crashes or hangs is reported by a GaugeError naming the module call; what the
// gauge showed before stays readable (results(), state()), and every later request throws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "output/draw.h"
#include "output/state.h"
#include "remote/gauge_scene.h"
#include "protocol/runner_link.h"
#include "remote/token_store.h"
#include "scripts/tokens.h"

namespace gaugehost {

class RemoteGauge {
 public:
  // Starts a runner and loads the module in it (its start-up code runs there); every request
  // sends it the values of `tokens` set since the last, so the store must outlive the gauge.
  // Throws GaugeError.
  static std::unique_ptr<RemoteGauge> load(const std::string& path, const TokenStore& tokens,
                                           const RunnerStarter& starter = runner_starter());
  ~RemoteGauge();
  RemoteGauge(const RemoteGauge&) = delete;
  RemoteGauge& operator=(const RemoteGauge&) = delete;

  // As the Gauge of the runtime: ServiceSetUp and ServiceStart; updates; a click (returns the
  // mouse functions called); any service id; ServiceEnd; end and start again.
  void start();
  void update(int count = 1);
  int click(int x, int y);
  void send_service(int32_t service, uint32_t extra = 0);
  void end();
  void restart();
  // Ends a running gauge and unloads the module, its runner kept (its library calls are kept
  // too); nothing may be asked of the gauge after.
  void unload();
  bool running() const { return running_; }

  const std::string& path() const { return path_; }
  const std::string& name() const { return model_.name; }
  int width() const { return model_.width; }
  int height() const { return model_.height; }
  const GaugeModel& model() const { return model_; }
  const std::vector<ElementResult>& results() const { return results_; }
  // Published names and values as of the last answer; tokens refreshed in the last update.
  const std::vector<std::pair<std::string, double>>& named() const { return named_; }
  const std::vector<uint32_t>& refreshed() const { return refreshed_; }
  // Key events and library calls since the previous take.
  std::vector<KeyEvent> take_key_events();
  std::vector<LibraryCallName> take_library_calls();

  // The state line (gauge_state): elements, the key events since the previous state, names,
  // refreshed tokens, and with names the named tokens it reads.
  GaugeState state(const TokenNames* names = nullptr);
  void render_into(Image& image, const RenderOptions& options = {}) const;
  Image render(const RenderOptions& options = {}) const;
  // A number that stays the same while render would draw the same picture: it changes with a
  // load and with results that differ bit for bit from the last, and no two gauges share one.
  uint64_t picture_stamp() const { return picture_stamp_; }

 private:
  RemoteGauge() = default;
  // Sends the request (with the token values changed since the last) and keeps what comes back;
  // the answer stays in answer_ until the next call.
  Answer& call(Request& request);
  // The kept request, made ready for one of this kind (its token list's room kept).
  Request& next_request(Request::Kind kind);

  std::unique_ptr<RunnerLink> link_;
  const TokenStore* tokens_ = nullptr;
  uint64_t tokens_sent_ = 0;  // the token store's stamp as last sent
  std::string path_;
  GaugeModel model_;
  SpriteSet sprites_;
  std::vector<ElementResult> results_;
  std::vector<KeyEvent> key_events_;
  std::vector<LibraryCallName> library_calls_;
  std::vector<std::pair<std::string, double>> named_;
  std::vector<uint32_t> refreshed_;
  bool running_ = false;
  uint64_t picture_stamp_ = 0;
  mutable Scene scene_;  // kept from frame to frame
  // The last request and answer, kept so that an update allocates nothing once one has run.
  Request request_;
  Answer answer_;
};

}  // namespace gaugehost
