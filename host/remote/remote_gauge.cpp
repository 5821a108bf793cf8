#include "remote/remote_gauge.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <set>

#include "common/errors.h"
#include "framework/abi/element_kind.h"
#include "formats/bitmap.h"

namespace gaugehost {
namespace {

// Every answer after loading carries one result for each element of the model.
void check_result_count(std::size_t results, std::size_t elements) {
  if (results != elements) {
    throw GaugeError("the module runner sent results for " + std::to_string(results) + " of " +
                     std::to_string(elements) + " elements");
  }
}

// Whether two results draw the same: the same bits in every field (a needle at -0.0 and one at
// +0.0 count as different, so the picture is drawn again rather than assumed).
bool same_bits(const std::vector<ElementResult>& a, const std::vector<ElementResult>& b) {
  const auto bits = [](double v) { return std::bit_cast<uint64_t>(v); };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](const ElementResult& p, const ElementResult& q) {
    return p.x == q.x && p.y == q.y && p.hidden == q.hidden && bits(p.value) == bits(q.value) &&
           bits(p.x_value) == bits(q.x_value) && bits(p.y_value) == bits(q.y_value) && p.text == q.text;
  });
}

uint64_t new_picture_stamp() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

}  // namespace

std::unique_ptr<RemoteGauge> RemoteGauge::load(const std::string& path, const TokenStore& tokens,
                                               const RunnerStarter& starter) {
  std::unique_ptr<RemoteGauge> gauge(new RemoteGauge());
  gauge->path_ = path;
  gauge->tokens_ = &tokens;
  gauge->link_ = starter(path);
  Request& request = gauge->next_request(Request::Load);
  request.path = path;
  Answer& answer = gauge->call(request);
  if (!answer.model) throw GaugeError("the module runner loaded " + path + " but described no gauge");
  gauge->model_ = std::move(*answer.model);
  const GaugeModel& model = gauge->model_;
  if (const std::string fault = model_fault(model); !fault.empty()) {
    throw GaugeError("the module runner described " + path + " with " + fault);
  }
  if (model.elements.empty() || model.elements.front().kind != StaticImageKind) {
    throw GaugeError("the module runner described " + path + " without its background");
  }
  check_result_count(gauge->results_.size(), model.elements.size());
  gauge->sprites_ = make_sprites(model, answer.bitmaps, path);
  const Sprite& background = gauge->sprites_.at(model.elements.front().resource_id);
  if (background.width != model.width || background.height != model.height) {
    throw GaugeError("the module runner gave " + path + " a size other than its background's");
  }
  return gauge;
}

RemoteGauge::~RemoteGauge() = default;

Answer& RemoteGauge::call(Request& request) {
  tokens_->changes_since(tokens_sent_, request.tokens);
  tokens_sent_ = tokens_->stamp();
  Answer& answer = answer_;
  link_->exchange(request, answer);
  // After unloading there is nothing to show, and a runner that reports its own crash sends no
  // results: what was shown last is kept. (Lists are swapped rather than moved, so both keep
  // their room for the next answer.)
  if (request.kind != Request::Unload && !(answer.error && answer.results.empty())) {
    // (While loading there is no model yet: load() checks the count once there is.)
    if (!model_.elements.empty()) check_result_count(answer.results.size(), model_.elements.size());
    if (picture_stamp_ == 0 || !same_bits(results_, answer.results)) picture_stamp_ = new_picture_stamp();
    std::swap(results_, answer.results);
  }
  key_events_.insert(key_events_.end(), answer.key_events.begin(), answer.key_events.end());
  library_calls_.insert(library_calls_.end(), answer.library_calls.begin(), answer.library_calls.end());
  std::swap(named_, answer.named);
  std::swap(refreshed_, answer.refreshed);
  running_ = answer.running;
  if (answer.error) throw GaugeError(*answer.error);
  return answer;
}

Request& RemoteGauge::next_request(Request::Kind kind) {
  std::vector<std::pair<uint32_t, double>> tokens = std::move(request_.tokens);
  request_ = Request{};
  request_.kind = kind;
  request_.tokens = std::move(tokens);
  return request_;
}

void RemoteGauge::start() { call(next_request(Request::Start)); }

void RemoteGauge::update(int count) {
  // One request per update: each has the runner's time limit on the host's clock, so a module
  // that hangs is stopped within one limit however many updates were asked for.
  for (int done = 0; done < std::max(count, 1); ++done) {
    Request& request = next_request(Request::Update);
    request.count = std::min(count, 1);
    call(request);
  }
}

int RemoteGauge::click(int x, int y) {
  Request& request = next_request(Request::Click);
  request.x = x;
  request.y = y;
  return call(request).clicked;
}

void RemoteGauge::send_service(int32_t service, uint32_t extra) {
  Request& request = next_request(Request::Service);
  request.service = service;
  request.extra = extra;
  call(request);
}

void RemoteGauge::end() { call(next_request(Request::End)); }

void RemoteGauge::restart() { call(next_request(Request::Restart)); }

void RemoteGauge::unload() { call(next_request(Request::Unload)); }

std::vector<KeyEvent> RemoteGauge::take_key_events() {
  std::vector<KeyEvent> taken;
  taken.swap(key_events_);
  return taken;
}

std::vector<LibraryCallName> RemoteGauge::take_library_calls() {
  std::vector<LibraryCallName> taken;
  taken.swap(library_calls_);
  return taken;
}

GaugeState RemoteGauge::state(const TokenNames* names) {
  return gauge_state(model_, results_, take_key_events(), named_, refreshed_, names, tokens_);
}

void RemoteGauge::render_into(Image& image, const RenderOptions& options) const {
  draw_gauge(model_, results_, sprites_, scene_, image, options);
}

Image RemoteGauge::render(const RenderOptions& options) const {
  Image image;
  render_into(image, options);
  return image;
}

}  // namespace gaugehost
