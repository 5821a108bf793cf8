// The messages between the core and a module runner: every field survives encoding and decoding
// bit for bit (NaN payloads and infinities included), and bytes that are not one whole message
// are refused with a ProtocolError that says why, without reading past them. Each message is
// decoded from a buffer exactly as long as its bytes, so a read past it is caught by
// AddressSanitizer.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "framework/abi/element_kind.h"
#include "protocol/messages.h"

namespace gaugehost {
namespace {

// Infinities of both signs are placed in calibration, limits, results, named values and tokens, so
// each slot must carry them through unchanged.
constexpr double Inf = std::numeric_limits<double>::infinity();
// 1 << 16 is 65536: strings of exactly this length must round-trip in full_answer(true), and one
// byte more is refused as "a string of 65537 bytes".
constexpr uint32_t LongestString = 1u << 16;  // the longest string a message may carry

// Each offset of the smallest Answer (no error, no model, every list empty).
constexpr std::size_t ErrorFlagAt = 1, ModelFlagAt = 2, BitmapCountAt = 3, RunningAt = 7, ResultCountAt = 12,
                      KeyEventCountAt = 16, RefreshedCountAt = 24, EmptyAnswerSize = 32;

// Writes v least significant byte first, so 0x12345678 at 0 becomes 78 56 34 12; `bytes` must
// already hold four bytes from `at`, since nothing here grows it.
void put32(Bytes& bytes, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Grows by four bytes first, so put32 writes into the new tail in the same byte order.
void append32(Bytes& bytes, uint32_t v) {
  bytes.resize(bytes.size() + 4);
  put32(bytes, bytes.size() - 4, v);
}
// Takes its own copy and splices `more` in before index `at`, so bytes before `at` keep their
// offsets and everything after shifts by more.size().
Bytes insert_at(Bytes bytes, std::size_t at, const Bytes& more) {
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), more.begin(), more.end());
  return bytes;
}

// Decoding from a copy of exactly the bytes given.
Answer answer_of(const Bytes& bytes) {
  // The decoder is given the data of a vector built from exactly these bytes, never a slice of a
  // larger buffer.
  const Bytes exact(bytes);
  return decode_answer(exact.data(), exact.size());
}
Request request_of(const Bytes& bytes) {
  const Bytes exact(bytes);
  return decode_request(exact.data(), exact.size());
}

// Only kind and resource id are set; every other field keeps its default, so callers set just what
// a case needs.
ElementModel element(uint32_t kind, uint32_t id) {
  ElementModel e;
  e.kind = kind;
  e.resource_id = id;
  return e;
}

// An Answer with every field set to something other than its default; `long_parts` adds strings
// at their limit and long lists.
Answer full_answer(bool long_parts) {
  Answer a;
  a.error = "the update callback faulted";
  GaugeModel model;
  model.name = "Radar altitude";
  model.width = 180;
  // A negative height checks that signed fields keep their sign.
  model.height = -7;
  model.elements.push_back(element(StaticImageKind, 100));
  ElementModel needle = element(NeedleKind, 101);
  needle.pivot_x = -3;
  needle.pivot_y = 2147483647;
  // Infinities as both value and angle, plus 1e-310, a subnormal double, which must keep its exact
  // bits.
  needle.calibration = {{0.0, -Inf}, {2500.0, 3.14159}, {Inf, -0.5}, {-Inf, 1e-310}};
  needle.sources[0] = 0x25;
  needle.sources[1] = 0xFFFFFFFF;
  model.elements.push_back(needle);
  ElementModel icon = element(IconKind, 110);
  icon.frame_count = 7;
  model.elements.push_back(icon);
  ElementModel moving = element(MovingImageKind, 120);
  moving.y_min = -Inf;
  moving.y_max = 1.5e300;
  model.elements.push_back(moving);
  ElementModel text = element(StringKind, 0);
  text.box_width = 64;
  text.box_height = 12;
  text.text_colour = 0x00FFEEDD;
  model.elements.push_back(text);
  model.elements.push_back(element(77, 0xFFFFFFFF));  // a kind the host does not draw
  a.model = model;
  // An empty bitmap and the largest id sit beside an ordinary one, so a zero length and a full
  // 32-bit id both round-trip.
  a.bitmaps = {{100, Bytes{1, 2, 3}}, {101, Bytes{}}, {0xFFFFFFFF, Bytes(300, 0xAB)}};
  a.running = true;
  a.clicked = -2;
  a.results = {{.x = -5, .y = 9, .hidden = true, .value = Inf, .x_value = -Inf, .y_value = -0.25, .text = ""},
               {.x = 1, .y = 2, .hidden = false, .value = 1.0, .x_value = 2.0, .y_value = 3.0, .text = "RA 2500"}};
  a.key_events = {{0x10000, 0}, {0x1FFFF, 0xFFFFFFFF}};
  // An empty name must come back as an entry, not be dropped.
  a.named = {{"", 0.0}, {"radar_alt_test", -Inf}};
  a.refreshed = {0x3C, 0};
  a.library_calls = {{"LoadLibraryA", "gdi32.dll"}, {"GetProcAddress", ""}};
  // At full length, strings of 0xFF bytes and of '\0' bytes must still round-trip, so a length,
  // not a terminator, has to bound each string.
  if (long_parts) {
    a.error = std::string(LongestString, 'e');
    a.model->name = std::string(LongestString, 'n');
    a.results[1].text = std::string(LongestString, '\xFF');
    a.library_calls.push_back({std::string(1000, 'f'), std::string(LongestString, '\0')});
    for (uint32_t i = 0; i < 5000; ++i) {
      a.key_events.push_back({i, ~i});
      a.refreshed.push_back(i * 7);
      a.named.push_back({"n" + std::to_string(i), i * 0.5});
    }
    for (uint32_t i = 0; i < 200; ++i) a.results.push_back({.x = static_cast<int32_t>(i), .text = "r"});
    // A 1 << 20 byte bitmap, 1048576 bytes, makes the encoded answer large.
    a.bitmaps.push_back({7, Bytes(1 << 20, 0x5A)});
  }
  return a;
}

// Every field is off its default, and the extremes sit where sign or width could slip: count -1, x
// at INT32_MAX, y at INT32_MIN, a token of -0.0 and a path with non-ASCII bytes.
Request full_request(Request::Kind kind) {
  Request r;
  r.kind = kind;
  r.tokens = {{0x25, 2500.0}, {0, -Inf}, {0xFFFFFFFF, Inf}, {7, -0.0}};
  r.path = "gauges/radar altimeter/\xC3\xA9.gau";
  r.count = -1;
  r.x = 2147483647;
  // Written as -2147483647 - 1 because 2147483648 does not fit an int, so negating that literal
  // would not give an int.
  r.y = -2147483647 - 1;
  r.service = 0x13;
  r.extra = 0xFFFFFFFF;
  return r;
}

TEST(RunnerMessages, AnswersRoundTrip) {
  GaugeModel plain;  // elements with no calibration, and nothing after the model
  plain.name = "plain";
  // Nine copies of one element with no calibration.
  plain.elements.assign(9, element(StaticImageKind, 1));
  Answer only_model;
  only_model.model = plain;
  Answer only_error;
  // The error is set but empty, kept apart from "nothing set", so an empty error must not decode
  // as no error.
  only_error.error = "";
  const struct {
    const char* name;
    Answer answer;
  } cases[] = {
      {"every field", full_answer(false)},
      {"strings at their limit, long lists", full_answer(true)},
      {"nothing set", Answer{}},
      {"an empty error", only_error},
      {"only a model of plain elements", only_model},
  };
  // Decoded into one answer after another, as a gauge's link does, each comes out as it went in:
  // nothing stays from the answer before (its error and model least of all).
  Answer reused = full_answer(true);
  // For each case, decoding must give back an equal Answer and re-encoding must give the same
  // bytes. Then decoding into `reused` catches any field left over from the larger answer before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = encode(c.answer);
    const Answer back = answer_of(bytes);
    EXPECT_TRUE(back == c.answer);
    EXPECT_EQ(encode(back), bytes);
    // This overload fills an existing Answer instead of returning a new one.
    decode_answer(bytes.data(), bytes.size(), reused);
    EXPECT_TRUE(reused == c.answer);
  }
  // Pins the smallest answer at 32 bytes, which the offsets above assume.
  EXPECT_EQ(encode(Answer{}).size(), EmptyAnswerSize);
}

TEST(RunnerMessages, RequestsRoundTrip) {
  for (Request::Kind kind : {Request::Load, Request::Start, Request::Update, Request::Click, Request::Service,
                             Request::Restart, Request::End, Request::Unload}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const Request request = full_request(kind);
    const Bytes bytes = encode(request);
    const Request back = request_of(bytes);
    EXPECT_TRUE(back == request);
    EXPECT_EQ(encode(back), bytes);  // -0.0 keeps its sign
    // The three stale bytes must be gone afterwards, because the result has to equal frame(bytes)
    // exactly.
    Bytes framed = {9, 9, 9};  // what a link sent before
    encode_framed(request, framed);
    EXPECT_EQ(framed, frame(bytes));
  }
  Request many = full_request(Request::Update);
  // 10000 tokens whose values, such as 1/3, have no short binary form.
  for (uint32_t i = 0; i < 10000; ++i) many.tokens.push_back({i, i / 3.0});
  many.path = std::string(LongestString, '/');
  EXPECT_TRUE(request_of(encode(many)) == many);
  // A default Request round-trips as well.
  EXPECT_TRUE(request_of(encode(Request{})) == Request{});
}

// NaN never equals itself, so its bits are compared, each slot with a payload of its own.
TEST(RunnerMessages, NaNKeepsItsBits) {
  // All exponent bits are set and the payload goes in the low 52 bits; every payload used here is
  // non-zero, or the value would be infinity. Negating sets the sign bit.
  const auto nan = [](uint64_t payload) { return std::bit_cast<double>(0x7FF0000000000000u | payload); };
  const auto bits = [](double v) { return std::bit_cast<uint64_t>(v); };
  Answer a = full_answer(false);
  a.model->elements[1].calibration[0] = {nan(1), nan(2)};
  a.model->elements[3].y_min = nan(3);
  a.model->elements[3].y_max = -nan(4);
  a.results[0].value = nan(5);
  a.results[0].x_value = nan(0x8000000000000);  // the quiet bit alone
  // All 52 fraction bits set.
  a.results[0].y_value = nan(0xFFFFFFFFFFFFF);
  a.named[1].second = -nan(6);
  const Answer back = answer_of(encode(a));
  ASSERT_TRUE(back.model);
  EXPECT_EQ(bits(back.model->elements[1].calibration[0].value), bits(nan(1)));
  EXPECT_EQ(bits(back.model->elements[1].calibration[0].angle_rad), bits(nan(2)));
  EXPECT_EQ(bits(back.model->elements[3].y_min), bits(nan(3)));
  EXPECT_EQ(bits(back.model->elements[3].y_max), bits(-nan(4)));
  EXPECT_EQ(bits(back.results[0].value), bits(nan(5)));
  EXPECT_EQ(bits(back.results[0].x_value), bits(nan(0x8000000000000)));
  EXPECT_EQ(bits(back.results[0].y_value), bits(nan(0xFFFFFFFFFFFFF)));
  EXPECT_EQ(bits(back.named[1].second), bits(-nan(6)));

  Request r = full_request(Request::Update);
  r.tokens[0].second = nan(9);
  r.tokens[1].second = -nan(0x8000000000001);
  const Request request_back = request_of(encode(r));
  EXPECT_EQ(bits(request_back.tokens[0].second), bits(nan(9)));
  EXPECT_EQ(bits(request_back.tokens[1].second), bits(-nan(0x8000000000001)));
}

// Every prefix of a whole message is one cut short.
TEST(RunnerMessages, EveryTruncationIsRefused) {
  // Every length from 0 up to one short of the whole is decoded, and each must throw.
  const Bytes answer = encode(full_answer(false));
  for (std::size_t size = 0; size < answer.size(); ++size) {
    const Bytes prefix(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_THROW(answer_of(prefix), ProtocolError) << "answer cut to " << size << " of " << answer.size();
  }
  // Only Load and Update requests are cut.
  for (Request::Kind kind : {Request::Load, Request::Update}) {
    const Bytes request = encode(full_request(kind));
    for (std::size_t size = 0; size < request.size(); ++size) {
      const Bytes prefix(request.begin(), request.begin() + static_cast<std::ptrdiff_t>(size));
      EXPECT_THROW(request_of(prefix), ProtocolError) << "request cut to " << size << " of " << request.size();
    }
  }
}

// Each case changes a valid encoding in one place and expects the decoder's exact text.
TEST(RunnerMessages, DamagedMessagesAreRefusedByName) {
  const Bytes empty_answer = encode(Answer{});
  const Bytes request = encode(full_request(Request::Click));
  // Returns a copy of the empty answer with a 32-bit word overwritten at `at`.
  const auto answer_with = [&](std::size_t at, uint32_t word) {
    Bytes b = empty_answer;
    put32(b, at, word);
    return b;
  };
  // The same, for one byte.
  const auto answer_byte = [&](std::size_t at, uint8_t v) {
    Bytes b = empty_answer;
    b[at] = v;
    return b;
  };
  // An error string one byte over the limit, every byte of it there.
  Bytes long_error = answer_byte(ErrorFlagAt, 1);
  // A length prefix of 65537 followed by all 65537 'e' bytes, so the limit, not missing bytes,
  // must cause the refusal.
  Bytes error_string;
  append32(error_string, LongestString + 1);
  error_string.resize(4 + LongestString + 1, 'e');
  // Placed right after the error flag, where a present error's length is expected.
  long_error = insert_at(long_error, ErrorFlagAt + 1, error_string);
  // A model whose element count exceeds what its bytes could hold.
  Bytes many_elements = answer_byte(ModelFlagAt, 1);
  Bytes model_head;
  append32(model_head, 0);  // name
  append32(model_head, 1);  // width
  append32(model_head, 1);  // height
  append32(model_head, 2);  // elements: each takes 60 bytes or more, 29 are left
  // The head goes after the model flag at offset 3, leaving the 29 bytes of the empty answer after
  // it.
  many_elements = insert_at(many_elements, ModelFlagAt + 1, model_head);
  // A bitmap longer than the message.
  Bytes long_bitmap = answer_with(BitmapCountAt, 1);
  // One bitmap, id 7, with length 0xFFFFFFFF: the expected text for this is "a message cut short",
  // not the list error.
  long_bitmap = insert_at(long_bitmap, BitmapCountAt + 4, Bytes{7, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
  // A result with a hidden bit of 2.
  Bytes hidden_two = answer_with(ResultCountAt, 1);
  // Sized as a result with empty text: x, y, the hidden byte at offset 8, three doubles and a zero
  // text length, 37 bytes in all.
  Bytes result(4 + 4 + 1 + 24 + 4, 0);
  result[8] = 2;
  hidden_two = insert_at(hidden_two, ResultCountAt + 4, result);
  // More results than a message may list, every byte of them there (zeros read as results).
  constexpr uint32_t TooManyResults = (1u << 16) + 1;
  Bytes many_results = answer_with(ResultCountAt, TooManyResults);
  // 65537 × 37 = 2424869 zero bytes, so the count fits the bytes present and only the entry limit
  // can refuse it.
  many_results = insert_at(many_results, ResultCountAt + 4, Bytes(std::size_t{TooManyResults} * 37, 0));
  Bytes request_kind_high = request;
  // Byte 1 holds the request kind; the expected text shows Unload + 1 reads as kind 9.
  request_kind_high[1] = Request::Unload + 1;
  Bytes request_kind_zero = request;
  request_kind_zero[1] = 0;
  Bytes request_tokens = request;
  // The token count at offset 2 is set to one more than the bytes after offset 6 could hold at 12
  // bytes a token.
  put32(request_tokens, 2, static_cast<uint32_t>((request.size() - 6) / 12 + 1));
  Bytes request_long_path = encode(Request{});
  // A default request has no tokens, so its path length sits at 6 and the path bytes start at 10.
  put32(request_long_path, 6, LongestString + 1);
  request_long_path = insert_at(request_long_path, 10, Bytes(LongestString + 1, 'p'));
  Bytes request_trailing = request;
  request_trailing.push_back(0);
  Bytes answer_trailing = empty_answer;
  answer_trailing.push_back(0);
  // Two extra bytes, to check the plural "2 bytes" against the request's singular "1 byte".
  answer_trailing.push_back(0);

  const struct {
    const char* name;
    bool is_request;
    Bytes bytes;
    const char* message;
  } cases[] = {
      {"nothing", false, {}, "a message of another kind"},
      {"a request read as an answer", false, request, "a message of another kind"},
      {"an answer read as a request", true, empty_answer, "a message of another kind"},
      {"a hello read as an answer", false, encode_hello(), "a message of another kind"},
      {"request kind 0", true, request_kind_zero, "request kind 0"},
      {"request kind past the last", true, request_kind_high, "request kind 9"},
      {"error flag 2", false, answer_byte(ErrorFlagAt, 2), "a truth value of 2"},
      {"model flag 255", false, answer_byte(ModelFlagAt, 255), "a truth value of 255"},
      {"running 2", false, answer_byte(RunningAt, 2), "a truth value of 2"},
      {"hidden 2", false, hidden_two, "a truth value of 2"},
      {"an error past the string limit", false, long_error, "a string of 65537 bytes"},
      {"a path past the string limit", true, request_long_path, "a string of 65537 bytes"},
      {"bitmaps beyond the bytes left", false, answer_with(BitmapCountAt, 4), "a list longer than its message"},
      {"results beyond the bytes left", false, answer_with(ResultCountAt, 0xFFFFFFFF), "a list longer than its message"},
      {"key events beyond the bytes left", false, answer_with(KeyEventCountAt, 2), "a list longer than its message"},
      {"refreshed beyond the bytes left", false, answer_with(RefreshedCountAt, 2), "a list longer than its message"},
      {"elements beyond the bytes left", false, many_elements, "a list longer than its message"},
      {"tokens beyond the bytes left", true, request_tokens, "a list longer than its message"},
      {"a bitmap longer than the message", false, long_bitmap, "a message cut short"},
      {"more results than a message may list", false, many_results, "a list of 65537 entries"},
      {"answer with trailing bytes", false, answer_trailing, "2 bytes after the message"},
      {"request with trailing bytes", true, request_trailing, "1 byte after the message"},
  };
  // ADD_FAILURE is reached only if decoding returns; any exception other than ProtocolError
  // escapes and fails the test.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      if (c.is_request) {
        request_of(c.bytes);
      } else {
        answer_of(c.bytes);
      }
      ADD_FAILURE() << "accepted";
    } catch (const ProtocolError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(RunnerMessages, FramesAndTheirLength) {
  const Bytes message = encode(Answer{});
  // A frame is the message preceded by a 4-byte length.
  const Bytes framed = frame(message);
  ASSERT_EQ(framed.size(), 4 + message.size());
  EXPECT_EQ(frame_length(framed.data()), message.size());
  EXPECT_TRUE(std::equal(message.begin(), message.end(), framed.begin() + 4));

  const struct {
    uint32_t length;
    bool accepted;
  } cases[] = {{0, true}, {MaxMessageBytes, true}, {MaxMessageBytes + 1, false}, {0xFFFFFFFF, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    Bytes header(4);
    put32(header, 0, c.length);
    if (c.accepted) {
      EXPECT_EQ(frame_length(header.data()), c.length);
    } else {
      try {
        frame_length(header.data());
        ADD_FAILURE() << "accepted";
      } catch (const ProtocolError& e) {
        EXPECT_EQ(std::string(e.what()), "a message of " + std::to_string(c.length) + " bytes");
      }
    }
  }
}

TEST(RunnerMessages, TheHelloNamesTheRunnerAndItsVersion) {
  const Bytes ours = encode_hello();
  // The temporary copy lives until the end of the full expression, so its data stays valid for the
  // whole call.
  EXPECT_NO_THROW(check_hello(Bytes(ours).data(), ours.size()));

  // Builds a hello by hand: the byte 0x48, a length-prefixed word, then a 32-bit version.
  const auto hello = [](const std::string& word, uint32_t version) {
    Bytes b{0x48};
    append32(b, static_cast<uint32_t>(word.size()));
    b.insert(b.end(), word.begin(), word.end());
    append32(b, version);
    return b;
  };
  // With this matching encode_hello, each case below differs from our own hello only in the part
  // it names.
  ASSERT_EQ(hello(RunnerHelloWord, RunnerProtocolVersion), ours);
  Bytes trailing = ours;
  trailing.push_back(0);
  const std::string stranger = "the program started as the module runner did not greet as one";
  const struct {
    const char* name;
    Bytes bytes;
    std::string message;
  } cases[] = {
      {"another word", hello("gaugehost-rumner", RunnerProtocolVersion), stranger},
      {"our word cut short", hello("gaugehost-runne", RunnerProtocolVersion), stranger},
      {"a word past its limit", hello(std::string(65, 'g'), RunnerProtocolVersion), stranger},
      {"nothing", {}, stranger},
      {"an answer", encode(Answer{}), stranger},
      {"our hello cut short", Bytes(ours.begin(), ours.end() - 1), stranger},
      {"our hello with more", trailing, stranger},
      {"the next version", hello(RunnerHelloWord, RunnerProtocolVersion + 1),
       "the module runner speaks version 2 of the messages, this host 1"},
      {"version 0", hello(RunnerHelloWord, 0), "the module runner speaks version 0 of the messages, this host 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Decoded from its own exact copy, as in answer_of.
    const Bytes exact(c.bytes);
    try {
      check_hello(exact.data(), exact.size());
      ADD_FAILURE() << "accepted";
    } catch (const ProtocolError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// Version 1 of the messages, byte for byte: a runner of another build speaks them too, so a change
// of layout must come with a new RunnerProtocolVersion (and new bytes here), never silently.
TEST(RunnerMessages, VersionOneIsPinnedByteForByte) {
  // The pinned bytes below are for version 1 only.
  ASSERT_EQ(RunnerProtocolVersion, 1u) << "a new version: pin its bytes here";
  // Two lowercase hex digits for each byte, high half first.
  const auto hex = [](const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
      text += digits[b >> 4];
      text += digits[b & 15];
    }
    return text;
  };
  Request request;
  request.kind = Request::Click;
  // A -0.0 token pins the sign bit in the request's bytes.
  request.tokens = {{61, -0.0}};
  request.path = "a.gau";
  request.count = 2;
  request.x = 3;
  request.y = -4;
  request.service = 6;
  request.extra = 7;
  Answer answer;
  answer.error = "e";
  answer.model = GaugeModel{.name = "g", .width = 8, .height = 9};
  answer.model->elements.push_back(ElementModel{.kind = NeedleKind,
                                                .resource_id = 0x1100,
                                                .pivot_x = 1,
                                                .pivot_y = 2,
                                                .calibration = {{1.5, 0.25}},
                                                .sources = {61, 0}});
  answer.bitmaps = {{0x100, Bytes{0xAB}}};
  answer.running = true;
  answer.clicked = 1;
  answer.results = {ElementResult{.x = 5, .y = 6, .hidden = true, .value = 0.5, .text = "t"}};
  answer.key_events = {{66241, 0}};
  answer.named = {{"apupower", 1.0}};
  answer.refreshed = {614};
  answer.library_calls = {{"LoadLibraryA", "GaugeSound"}};
  // Any change in how these values are laid out shows up as a different string here.
  EXPECT_EQ(hex(encode(request)),
            "5104010000003d000000000000000000008005000000612e6761750200000003000000fcffffff0600000007000000")
      << "the request";
  EXPECT_EQ(hex(encode(answer)),
            "410101000000650101000000670800000009000000010000000100000000110000010000000200000001000000000000"
            "000000f83f000000000000d03f00000000000000000000000000000000000000000000000000000000000000003d0000"
            "0000000000010000000001000001000000ab010100000001000000050000000600000001000000000000e03f00000000"
            "000000000000000000000000010000007401000000c1020100000000000100000008000000617075706f776572000000"
            "000000f03f0100000066020000010000000c0000004c6f61644c696272617279410a0000004761756765536f756e64")
      << "the answer";
  EXPECT_EQ(hex(encode_hello()), "48100000006761756765686f73742d72756e6e657201000000") << "the hello";
}

}  // namespace
}  // namespace gaugehost
