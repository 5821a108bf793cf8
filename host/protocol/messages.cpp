#include "protocol/messages.h"

#include <algorithm>
#include <cstring>

#include "common/little_endian.h"

namespace gaugehost {
namespace {

enum MessageKind : uint8_t { HelloMessage = 0x48, RequestMessage = 0x51, AnswerMessage = 0x41 };

// Longest strings a message carries: a module path or an error message, a name or a text.
constexpr uint32_t MaxString = 1u << 16;
// Most entries of a list, so that no message makes the core hold much more than its own size.
constexpr uint32_t MaxEntries = 1u << 16;
constexpr uint32_t MaxEvents = 1u << 20;  // key events, refreshed tokens, token values

// Each message is written and read by one list of its fields (the *_fields templates below), run
// once with a Writer and once with a Reader, so the two cannot disagree on the layout. A Writer
// takes the fields as they are; a Reader fills them, checking every length against the bytes.
class Writer {
 public:
  explicit Writer(uint8_t kind) : bytes_(own_) { bytes_.push_back(kind); }
  // Into `out` after what it holds, its room kept.
  Writer(uint8_t kind, Bytes& out) : bytes_(out) { bytes_.push_back(kind); }
  void field(uint8_t v) { bytes_.push_back(v); }
  void field(uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) bytes_.push_back(static_cast<uint8_t>(v >> shift));
  }
  void field(int32_t v) { field(static_cast<uint32_t>(v)); }
  void field(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    field(static_cast<uint32_t>(bits));
    field(static_cast<uint32_t>(bits >> 32));
  }
  void field(bool v) { field(static_cast<uint8_t>(v ? 1 : 0)); }
  // Longer strings are cut to the limit the reader holds them to.
  void field(const std::string& s, uint32_t limit = MaxString) {
    const std::size_t size = std::min<std::size_t>(s.size(), limit);
    field(static_cast<uint32_t>(size));
    bytes_.insert(bytes_.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(size));
  }
  void field(const Bytes& b) {
    field(static_cast<uint32_t>(b.size()));
    bytes_.insert(bytes_.end(), b.begin(), b.end());
  }
  template <class T, class Each>
  void list(const std::vector<T>& items, std::size_t, uint32_t, Each each) {
    field(static_cast<uint32_t>(items.size()));
    for (const T& item : items) each(item);
  }
  template <class T, class Each>
  void optional(const std::optional<T>& value, Each each) {
    field(value.has_value());
    if (value) each(*value);
  }
  Bytes take() { return std::move(bytes_); }

 private:
  Bytes own_;
  Bytes& bytes_;
};

class Reader {
 public:
  Reader(const uint8_t* data, std::size_t size, uint8_t kind) : data_(data), size_(size) {
    if (size == 0 || data[0] != kind) throw ProtocolError("a message of another kind");
    at_ = 1;
  }
  void field(uint8_t& v) { v = *take(1); }
  void field(uint32_t& v) { v = load32(take(4)); }
  void field(int32_t& v) { v = static_cast<int32_t>(load32(take(4))); }
  void field(double& v) {
    const uint64_t low = load32(take(4));
    const uint64_t high = load32(take(4));
    const uint64_t bits = low | (high << 32);
    std::memcpy(&v, &bits, 8);
  }
  void field(bool& v) {
    const uint8_t byte = *take(1);
    if (byte > 1) throw ProtocolError("a truth value of " + std::to_string(byte));
    v = byte == 1;
  }
  void field(std::string& s, uint32_t limit = MaxString) {
    uint32_t size;
    field(size);
    if (size > limit) throw ProtocolError("a string of " + std::to_string(size) + " bytes");
    const uint8_t* p = take(size);
    s.assign(reinterpret_cast<const char*>(p), size);
  }
  void field(Bytes& b) {
    uint32_t size;
    field(size);
    const uint8_t* p = take(size);
    b.assign(p, p + size);
  }
  // A list's count is checked against the bytes left (each entry takes at least `least` of
  // them) and against `most` entries.
  template <class T, class Each>
  void list(std::vector<T>& items, std::size_t least, uint32_t most, Each each) {
    uint32_t n;
    field(n);
    if (static_cast<uint64_t>(n) * least > size_ - at_) throw ProtocolError("a list longer than its message");
    if (n > most) throw ProtocolError("a list of " + std::to_string(n) + " entries");
    items.resize(n);
    for (T& item : items) each(item);
  }
  template <class T, class Each>
  void optional(std::optional<T>& value, Each each) {
    bool present;
    field(present);
    if (present) each(value.emplace());
  }
  void finish() const {
    const std::size_t left = size_ - at_;
    if (left != 0) throw ProtocolError(std::to_string(left) + (left == 1 ? " byte" : " bytes") + " after the message");
  }

 private:
  const uint8_t* take(std::size_t n) {
    if (n > size_ - at_) throw ProtocolError("a message cut short");
    const uint8_t* p = data_ + at_;
    at_ += n;
    return p;
  }
  const uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// The fields of each message, in their order on the wire. `M` is the message itself for a
// Reader and the same type const for a Writer.
template <class IO, class M>
void model_fields(IO& io, M& model) {
  io.field(model.name);
  io.field(model.width);
  io.field(model.height);
  io.list(model.elements, 4 * 11 + 8 * 2, MaxEntries, [&io](auto& e) {
    io.field(e.kind);
    io.field(e.resource_id);
    io.field(e.pivot_x);
    io.field(e.pivot_y);
    io.list(e.calibration, 16, MaxEntries, [&io](auto& point) {
      io.field(point.value);
      io.field(point.angle_rad);
    });
    io.field(e.frame_count);
    io.field(e.y_min);
    io.field(e.y_max);
    io.field(e.box_width);
    io.field(e.box_height);
    io.field(e.text_colour);
    io.field(e.sources[0]);
    io.field(e.sources[1]);
  });
}

template <class IO, class M>
void request_fields(IO& io, M& request) {
  io.list(request.tokens, 12, MaxEvents, [&io](auto& token) {
    io.field(token.first);
    io.field(token.second);
  });
  io.field(request.path);
  io.field(request.count);
  io.field(request.x);
  io.field(request.y);
  io.field(request.service);
  io.field(request.extra);
}

template <class IO, class M>
void answer_fields(IO& io, M& answer) {
  io.optional(answer.error, [&io](auto& error) { io.field(error); });
  io.optional(answer.model, [&io](auto& model) { model_fields(io, model); });
  io.list(answer.bitmaps, 8, MaxEntries, [&io](auto& bitmap) {
    io.field(bitmap.first);
    io.field(bitmap.second);
  });
  io.field(answer.running);
  io.field(answer.clicked);
  io.list(answer.results, 4 * 3 + 1 + 8 * 3, MaxEntries, [&io](auto& e) {
    io.field(e.x);
    io.field(e.y);
    io.field(e.hidden);
    io.field(e.value);
    io.field(e.x_value);
    io.field(e.y_value);
    io.field(e.text);
  });
  io.list(answer.key_events, 8, MaxEvents, [&io](auto& event) {
    io.field(event.event);
    io.field(event.value);
  });
  io.list(answer.named, 12, MaxEntries, [&io](auto& named) {
    io.field(named.first);
    io.field(named.second);
  });
  io.list(answer.refreshed, 4, MaxEvents, [&io](auto& token) { io.field(token); });
  io.list(answer.library_calls, 8, MaxEntries, [&io](auto& call) {
    io.field(call.first);
    io.field(call.second);
  });
}

}  // namespace

Bytes encode(const Request& request) {
  Writer w(RequestMessage);
  w.field(static_cast<uint8_t>(request.kind));
  request_fields(w, request);
  return w.take();
}

void encode_framed(const Request& request, Bytes& out) {
  out.assign(4, 0);
  Writer w(RequestMessage, out);
  w.field(static_cast<uint8_t>(request.kind));
  request_fields(w, request);
  store32(out.data(), static_cast<uint32_t>(out.size() - 4));
}

Request decode_request(const uint8_t* data, std::size_t size) {
  Reader r(data, size, RequestMessage);
  Request request;
  uint8_t kind;
  r.field(kind);
  if (kind < Request::Load || kind > Request::Unload) throw ProtocolError("request kind " + std::to_string(kind));
  request.kind = static_cast<Request::Kind>(kind);
  request_fields(r, request);
  r.finish();
  return request;
}

Bytes encode(const Answer& answer) {
  Writer w(AnswerMessage);
  answer_fields(w, answer);
  return w.take();
}

Answer decode_answer(const uint8_t* data, std::size_t size) {
  Answer answer;
  decode_answer(data, size, answer);
  return answer;
}

void decode_answer(const uint8_t* data, std::size_t size, Answer& answer) {
  Reader r(data, size, AnswerMessage);
  // What a message may leave out must not stay from the last one.
  answer.error.reset();
  answer.model.reset();
  answer_fields(r, answer);
  r.finish();
}

Bytes encode_hello() {
  Writer w(HelloMessage);
  w.field(std::string(RunnerHelloWord));
  w.field(RunnerProtocolVersion);
  return w.take();
}

void check_hello(const uint8_t* data, std::size_t size) {
  std::string word;
  uint32_t version = 0;
  try {
    Reader r(data, size, HelloMessage);
    r.field(word, 64);
    r.field(version);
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
  store32(framed.data(), static_cast<uint32_t>(message.size()));
  std::memcpy(framed.data() + 4, message.data(), message.size());
  return framed;
}

uint32_t frame_length(const uint8_t header[4]) {
  const uint32_t length = load32(header);
  if (length > MaxMessageBytes) throw ProtocolError("a message of " + std::to_string(length) + " bytes");
  return length;
}

}  // namespace gaugehost
