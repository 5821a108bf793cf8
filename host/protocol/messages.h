// The messages between the core and a module runner (the process that loads one module and
// calls it): one request, one answer, each a frame of bytes on a pipe.
//
// A frame is a 32-bit little-endian length (at most MaxMessageBytes) and that many bytes; the
// first byte names the message. Numbers are little-endian, doubles their IEEE bits, strings a
// 32-bit length and their bytes, lists a 32-bit count and their entries. The runner's first frame
// is its hello: the word "gaugehost-runner" and the version of this format, which the core checks
// before anything else. Every read is bounds-checked: a frame that is short, long, of an unknown
// kind or holds more than it may is a ProtocolError, never a read past the bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "protocol/key_event.h"
#include "protocol/gauge_model.h"

namespace gaugehost {

inline constexpr uint32_t RunnerProtocolVersion = 1;
inline constexpr uint32_t MaxMessageBytes = 64u << 20;
inline constexpr char RunnerHelloWord[] = "gaugehost-runner";

struct ProtocolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Bytes = std::vector<uint8_t>;

struct Request {
  enum Kind : uint8_t { Load = 1, Start, Update, Click, Service, Restart, End, Unload };
  Kind kind = Update;
  // Token values changed since the runner last heard of them, set before the request runs.
  std::vector<std::pair<uint32_t, double>> tokens;
  std::string path;                          // load: the module file
  int32_t count = 1;                         // update: how many
  int32_t x = 0, y = 0;                      // click: gauge pixels
  int32_t service = 0;                       // service: the id and its extra value
  uint32_t extra = 0;
  bool operator==(const Request&) const = default;
};

// A LoadLibraryA, GetProcAddress or FreeLibrary call the module made: the function and the name.
using LibraryCallName = std::pair<std::string, std::string>;

struct Answer {
  // The request failed: the host's message (a damaged module, a fault a service or a check
  // found). The runner goes on; the core raises it as a GaugeError.
  std::optional<std::string> error;
  // load: what the records say, and the DIB bytes of every bitmap they name, by id.
  std::optional<GaugeModel> model;
  std::vector<std::pair<uint32_t, Bytes>> bitmaps;
  bool running = false;
  int32_t clicked = 0;  // click: mouse functions called
  // After every request: what each element shows, the key events sent and the library calls made
  // during it, the published names with their values, and the tokens refreshed in the last update.
  std::vector<ElementResult> results;
  std::vector<KeyEvent> key_events;
  std::vector<std::pair<std::string, double>> named;
  std::vector<uint32_t> refreshed;
  std::vector<LibraryCallName> library_calls;
  bool operator==(const Answer&) const = default;
};

Bytes encode(const Request& request);
Bytes encode(const Answer& answer);
Bytes encode_hello();
// Each throws ProtocolError for bytes that are not one whole message of its kind.
Request decode_request(const uint8_t* data, std::size_t size);
Answer decode_answer(const uint8_t* data, std::size_t size);
// The same into `answer`, whose lists and strings keep their room: decoding an update's answer
// allocates nothing once one has been decoded.
void decode_answer(const uint8_t* data, std::size_t size, Answer& answer);
// Throws ProtocolError naming what the runner said when it is not our hello, or our version.
void check_hello(const uint8_t* data, std::size_t size);

// The frame around a message: its length as four bytes, then the message.
Bytes frame(const Bytes& message);
// A request framed, into `out` (its room kept).
void encode_framed(const Request& request, Bytes& out);
// The length a frame header announces; ProtocolError past MaxMessageBytes.
uint32_t frame_length(const uint8_t header[4]);

}  // namespace gaugehost
