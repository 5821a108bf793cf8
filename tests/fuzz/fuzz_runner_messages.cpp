// Coverage-guided fuzzing of the messages a module runner and the core exchange: any bytes give
// one whole request or answer, or a ProtocolError, never a crash or a read past them. What
// decodes is in the one form its encoding makes: encoded again it gives the same bytes, and
// those decode to the same message.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "protocol/messages.h"

namespace {

bool has_nan(const gaugehost::Answer& answer) {
  if (answer.model) {
    for (const gaugehost::ElementModel& e : answer.model->elements) {
      if (std::isnan(e.y_min) || std::isnan(e.y_max)) return true;
      for (const gaugehost::CalibrationPoint& point : e.calibration) {
        if (std::isnan(point.value) || std::isnan(point.angle_rad)) return true;
      }
    }
  }
  for (const gaugehost::ElementResult& e : answer.results) {
    if (std::isnan(e.value) || std::isnan(e.x_value) || std::isnan(e.y_value)) return true;
  }
  for (const auto& [name, value] : answer.named) {
    if (std::isnan(value)) return true;
  }
  return false;
}

bool has_nan(const gaugehost::Request& request) {
  for (const auto& [token, value] : request.tokens) {
    if (std::isnan(value)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  try {
    const gaugehost::Answer answer = gaugehost::decode_answer(data, size);
    const gaugehost::Bytes again = gaugehost::encode(answer);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) __builtin_trap();
    const gaugehost::Answer back = gaugehost::decode_answer(again.data(), again.size());
    if (!has_nan(answer) && !(back == answer)) __builtin_trap();
  } catch (const gaugehost::ProtocolError&) {
  }
  try {
    const gaugehost::Request request = gaugehost::decode_request(data, size);
    const gaugehost::Bytes again = gaugehost::encode(request);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) __builtin_trap();
    const gaugehost::Request back = gaugehost::decode_request(again.data(), again.size());
    if (!has_nan(request) && !(back == request)) __builtin_trap();
  } catch (const gaugehost::ProtocolError&) {
  }
  try {
    gaugehost::check_hello(data, size);
    const gaugehost::Bytes ours = gaugehost::encode_hello();  // only our hello passes
    if (size != ours.size() || !std::equal(ours.begin(), ours.end(), data)) __builtin_trap();
  } catch (const gaugehost::ProtocolError&) {
  }
  if (size >= 4) {
    try {
      if (gaugehost::frame_length(data) > gaugehost::MaxMessageBytes) __builtin_trap();
    } catch (const gaugehost::ProtocolError&) {
    }
  }
  return 0;
}
