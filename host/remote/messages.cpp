/*
 * Writes and reads the messages between the core and a runner. Writer appends little-endian fields
 * after a one-byte message kind. Reader walks the same fields in the same order and checks each
 * one against the bytes left, so an encoder and its decoder must list their fields identically.
 * write_model and read_model share the element layout inside a load's answer. check_hello and the
 * frame helpers guard the edges of the pipe.
 */
#include "remote/messages.h"

#include <cstring>

#include "common/little_endian.h"

namespace gaugehost {
namespace {

// The first byte of each message. A Reader built for one kind throws on any other, so a request
// can never be read as an answer.
enum MessageKind : uint8_t { HelloMessage = 0x48, RequestMessage = 0x51, AnswerMessage = 0x41 };

// Longest strings a message carries: a module path or an error message, a name or a text.
constexpr uint32_t MaxString = 1u << 16;

// Builds one message in memory, starting with its kind byte; take moves the bytes out and leaves
// the writer empty.
class Writer {
 public:
  explicit Writer(uint8_t kind) { bytes_.push_back(kind); }
  void u8(uint8_t v) { bytes_.push_back(v); }
  void u32(uint32_t v) {
    // Lowest byte first: 0x12345678 is written as 78 56 34 12.
    for (int shift = 0; shift < 32; shift += 8) bytes_.push_back(static_cast<uint8_t>(v >> shift));
  }
  void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
  // The double's IEEE bits go as two 32-bit halves, low half first, which together make the 64-bit
  // value little-endian.
  void f64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    u32(static_cast<uint32_t>(bits));
    u32(static_cast<uint32_t>(bits >> 32));
  }
  void boolean(bool v) { u8(v ? 1 : 0); }
  // No terminator: a 32-bit length, then the bytes, so a zero byte inside the string survives.
  void string(const std::string& s) { bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
  void bytes(const uint8_t* data, std::size_t size) {
    u32(static_cast<uint32_t>(size));
    bytes_.insert(bytes_.end(), data, data + size);
  }
  Bytes take() { return std::move(bytes_); }

 private:
  Bytes bytes_;
};

// Reads one message in place from the caller's buffer, which must stay alive while it is read; at_
// starts past the kind byte that the constructor checked.
class Reader {
 public:
  Reader(const uint8_t* data, std::size_t size, uint8_t kind) : data_(data), size_(size) {
    // An empty buffer is refused here, before data[0] is touched.
    if (size == 0 || data[0] != kind) throw ProtocolError("a message of another kind");
    at_ = 1;
  }
  uint8_t u8() { return *take(1); }
  uint32_t u32() { return load32(take(4)); }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  double f64() {
    const uint64_t low = u32();
    const uint64_t high = u32();
    const uint64_t bits = low | (high << 32);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
  }
  bool boolean() {
    const uint8_t v = u8();
    if (v > 1) throw ProtocolError("a truth value of " + std::to_string(v));
    return v == 1;
  }
  // MaxString by default; check_hello asks for far less.
  std::string string(uint32_t limit = MaxString) {
    const uint32_t size = u32();
    if (size > limit) throw ProtocolError("a string of " + std::to_string(size) + " bytes");
    const uint8_t* p = take(size);
    return std::string(reinterpret_cast<const char*>(p), size);
  }
  // Limited only by the bytes left, so a bitmap may be as long as its message.
  Bytes bytes() {
    const uint32_t size = u32();
    const uint8_t* p = take(size);
    return Bytes(p, p + size);
  }
  // A list's count, checked against the bytes left (each entry takes at least `least` bytes).
  uint32_t count(std::size_t least) {
    const uint32_t n = u32();
    // The count is checked before any resize, so a count of four billion cannot make the decoder
    // allocate that many entries: with 40 bytes left and entries of at least 12 bytes, at most 3
    // pass. The product is taken in 64 bits, so it cannot wrap.
    if (static_cast<uint64_t>(n) * least > size_ - at_) throw ProtocolError("a list longer than its message");
    return n;
  }
  void finish() const {
    // Bytes after the last field are an error, so a buffer must hold exactly one message.
    if (at_ != size_) throw ProtocolError(std::to_string(size_ - at_) + " bytes after the message");
  }

 private:
  const uint8_t* take(std::size_t n) {
    // Written as n > size_ - at_ rather than at_ + n > size_, so a huge n cannot wrap; at_ never
    // passes size_, so the subtraction never goes below zero.
    if (n > size_ - at_) throw ProtocolError("a message cut short");
    const uint8_t* p = data_ + at_;
    at_ += n;
    return p;
  }
  const uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// The order here must match read_model field for field; the message carries no field names.
void write_model(Writer& w, const GaugeModel& model) {
  w.string(model.name);
  w.i32(model.width);
  w.i32(model.height);
  w.u32(static_cast<uint32_t>(model.elements.size()));
  for (const ElementModel& e : model.elements) {
    w.u32(e.kind);
    w.u32(e.resource_id);
    w.i32(e.pivot_x);
    w.i32(e.pivot_y);
    w.u32(static_cast<uint32_t>(e.calibration.size()));
    for (const CalibrationPoint& point : e.calibration) {
      w.f64(point.value);
      w.f64(point.angle_rad);
    }
    w.u32(e.frame_count);
    w.f64(e.y_min);
    w.f64(e.y_max);
    w.u32(e.box_width);
    w.u32(e.box_height);
    w.u32(e.text_colour);
    w.u32(e.sources[0]);
    w.u32(e.sources[1]);
  }
}

GaugeModel read_model(Reader& r) {
  GaugeModel model;
  model.name = r.string();
  model.width = r.i32();
  model.height = r.i32();
  const uint32_t elements = r.count(4 * 14 + 8 * 2);
  model.elements.resize(elements);
  for (ElementModel& e : model.elements) {
    e.kind = r.u32();
    e.resource_id = r.u32();
    e.pivot_x = r.i32();
    e.pivot_y = r.i32();
    // Each calibration point is two doubles, 16 bytes.
    e.calibration.resize(r.count(16));
    for (CalibrationPoint& point : e.calibration) {
      point.value = r.f64();
      point.angle_rad = r.f64();
    }
    e.frame_count = r.u32();
    e.y_min = r.f64();
    e.y_max = r.f64();
    e.box_width = r.u32();
    e.box_height = r.u32();
    e.text_colour = r.u32();
    e.sources[0] = r.u32();
    e.sources[1] = r.u32();
  }
  return model;
}

}  // namespace

// Every field is written whatever the kind, so all requests share one layout; fields that a kind
// does not use go out as their defaults.
Bytes encode(const Request& request) {
  Writer w(RequestMessage);
  w.u8(request.kind);
  w.u32(static_cast<uint32_t>(request.tokens.size()));
  for (const auto& [token, value] : request.tokens) {
    w.u32(token);
    w.f64(value);
  }
  w.string(request.path);
  w.i32(request.count);
  w.i32(request.x);
  w.i32(request.y);
  w.i32(request.service);
  w.u32(request.extra);
  return w.take();
}

Request decode_request(const uint8_t* data, std::size_t size) {
  Reader r(data, size, RequestMessage);
  Request request;
  const uint8_t kind = r.u8();
  // Kinds outside Load to Unload (1 to 8) are refused before the cast, so request.kind always
  // holds a named value.
  if (kind < Request::Load || kind > Request::Unload) throw ProtocolError("request kind " + std::to_string(kind));
  request.kind = static_cast<Request::Kind>(kind);
  // 12 bytes per entry: a 32-bit token and a double.
  request.tokens.resize(r.count(12));
  for (auto& [token, value] : request.tokens) {
    token = r.u32();
    value = r.f64();
  }
  request.path = r.string();
  request.count = r.i32();
  request.x = r.i32();
  request.y = r.i32();
  request.service = r.i32();
  request.extra = r.u32();
  r.finish();
  return request;
}

Bytes encode(const Answer& answer) {
  Writer w(AnswerMessage);
  // An optional field is a truth byte, followed by the value only when one is present.
  w.boolean(answer.error.has_value());
  if (answer.error) w.string(*answer.error);
  w.boolean(answer.model.has_value());
  if (answer.model) write_model(w, *answer.model);
  w.u32(static_cast<uint32_t>(answer.bitmaps.size()));
  for (const auto& [id, dib] : answer.bitmaps) {
    w.u32(id);
    w.bytes(dib.data(), dib.size());
  }
  w.boolean(answer.running);
  w.i32(answer.clicked);
  w.u32(static_cast<uint32_t>(answer.results.size()));
  for (const ElementResult& e : answer.results) {
    w.i32(e.x);
    w.i32(e.y);
    w.boolean(e.hidden);
    w.f64(e.value);
    w.f64(e.x_value);
    w.f64(e.y_value);
    w.string(e.text);
  }
  w.u32(static_cast<uint32_t>(answer.key_events.size()));
  for (const KeyEvent& event : answer.key_events) {
    w.u32(event.event);
    w.u32(event.value);
  }
  w.u32(static_cast<uint32_t>(answer.named.size()));
  for (const auto& [name, value] : answer.named) {
    w.string(name);
    w.f64(value);
  }
  w.u32(static_cast<uint32_t>(answer.refreshed.size()));
  for (uint32_t token : answer.refreshed) w.u32(token);
  w.u32(static_cast<uint32_t>(answer.library_calls.size()));
  for (const auto& [function, name] : answer.library_calls) {
    w.string(function);
    w.string(name);
  }
  return w.take();
}

Answer decode_answer(const uint8_t* data, std::size_t size) {
  Reader r(data, size, AnswerMessage);
  Answer answer;
  // The presence bytes decide whether anything follows, so error and model must be read before the
  // lists, in this order.
  if (r.boolean()) answer.error = r.string();
  if (r.boolean()) answer.model = read_model(r);
  // 8 bytes at least: the id and the byte list's length, for an empty bitmap.
  answer.bitmaps.resize(r.count(8));
  for (auto& [id, dib] : answer.bitmaps) {
    id = r.u32();
    dib = r.bytes();
  }
  answer.running = r.boolean();
  answer.clicked = r.i32();
  // x, y and the text's length, the hidden byte and three doubles: an element with empty text
  // takes 37 bytes.
  answer.results.resize(r.count(4 * 3 + 1 + 8 * 3));
  for (ElementResult& e : answer.results) {
    e.x = r.i32();
    e.y = r.i32();
    e.hidden = r.boolean();
    e.value = r.f64();
    e.x_value = r.f64();
    e.y_value = r.f64();
    e.text = r.string();
  }
  answer.key_events.resize(r.count(8));
  for (KeyEvent& event : answer.key_events) {
    event.event = r.u32();
    event.value = r.u32();
  }
  answer.named.resize(r.count(12));
  for (auto& [name, value] : answer.named) {
    name = r.string();
    value = r.f64();
  }
  answer.refreshed.resize(r.count(4));
  for (uint32_t& token : answer.refreshed) token = r.u32();
  // Two string lengths, for a call whose function and name are both empty.
  answer.library_calls.resize(r.count(8));
  for (auto& [function, name] : answer.library_calls) {
    function = r.string();
    name = r.string();
  }
  r.finish();
  return answer;
}

Bytes encode_hello() {
  Writer w(HelloMessage);
  w.string(RunnerHelloWord);
  w.u32(RunnerProtocolVersion);
  return w.take();
}

// Any malformed hello (cut short, of another kind, or with a word over 64 bytes) gets one message
// saying the program is not a runner. The version is compared only after the word has matched, so
// a wrong program is never reported as a version mismatch.
void check_hello(const uint8_t* data, std::size_t size) {
  std::string word;
  uint32_t version = 0;
  try {
    Reader r(data, size, HelloMessage);
    word = r.string(64);
    version = r.u32();
    r.finish();
  } catch (const ProtocolError&) {
    throw ProtocolError("the program started as the module runner did not greet as one");
  }
  if (word != RunnerHelloWord) throw ProtocolError("the program started as the module runner did not greet as one");
  if (version != RunnerProtocolVersion) {
    throw ProtocolError("the module runner speaks version " + std::to_string(version) + " of the messages, this host " +
                        std::to_string(RunnerProtocolVersion));
  }
}

Bytes frame(const Bytes& message) {
  Bytes framed(4 + message.size());
  // A 5-byte message becomes 9 bytes: 05 00 00 00, then the message.
  store32(framed.data(), static_cast<uint32_t>(message.size()));
  std::memcpy(framed.data() + 4, message.data(), message.size());
  return framed;
}

uint32_t frame_length(const uint8_t header[4]) {
  const uint32_t length = load32(header);
  // Checked before the caller reads or allocates the body, so a bad header cannot ask for
  // gigabytes.
  if (length > MaxMessageBytes) throw ProtocolError("a message of " + std::to_string(length) + " bytes");
  return length;
}

}  // namespace gaugehost
