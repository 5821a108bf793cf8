// A simulator's values coming in: its generic-protocol file read (and refused where it says
// nothing we can use), its datagrams decoded, ASCII and binary, and refused with a reason where
// they do not match it; the panel file's [Inputs]; the input on a loopback socket (one sender
// read, the others refused and named, values out of range refused, what the system and the
// recorder's bound dropped counted, each value kept as it arrived); and a recording played as a
// flight, a frame every 1/rate seconds of its time.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "common/errors.h"
#include "error_of.h"
#include "eventually.h"
#include "scripts/flight_script.h"
#include "live/generic_protocol.h"
#include "live/sim_input.h"
#include "scripts/panel_file.h"

namespace gaugehost {
namespace {

std::string protocol_text(const std::string& settings, const std::string& chunks) {
  return "<?xml version=\"1.0\"?>\n<PropertyList>\n <generic>\n  <output>\n" + settings + chunks +
         "  </output>\n </generic>\n</PropertyList>\n";
}

std::string chunk(const std::string& name, const std::string& type) {
  return "   <chunk><name>" + name + "</name><type>" + type + "</type><node>/x</node></chunk>\n";
}

const std::string Ascii = protocol_text("<line_separator>newline</line_separator><var_separator>tab</var_separator>\n",
                                        chunk("rpm", "float") + chunk("on", "bool") + chunk("gear", "int") +
                                            chunk("tail", "string"));

TEST(GenericProtocol, TheOutputBlockIsRead) {
  const GenericProtocol p = GenericProtocol::parse(Ascii, "fg.xml");
  EXPECT_FALSE(p.binary);
  EXPECT_EQ(p.line_separator, "\n");
  EXPECT_EQ(p.var_separator, "\t");
  ASSERT_EQ(p.chunks.size(), 4u);
  EXPECT_EQ(p.chunks[0].name, "rpm");
  EXPECT_EQ(p.chunks[1].type, GenericChunk::Type::boolean);
  EXPECT_EQ(p.chunks[2].line, 8);
  EXPECT_EQ(p.find("gear"), 2);
  EXPECT_EQ(p.find("flaps"), -1);

  const GenericProtocol b = GenericProtocol::parse(
      protocol_text("<binary_mode>true</binary_mode><binary_footer>magic,0x12345678</binary_footer>\n",
                    chunk("a", "int") + chunk("b", "double") + chunk("c", "word")),
      "b.xml");
  EXPECT_TRUE(b.binary);
  EXPECT_EQ(b.footer, GenericProtocol::Footer::magic);
  EXPECT_EQ(b.magic, 0x12345678u);
  EXPECT_EQ(b.binary_size(), 14u);
}

TEST(GenericProtocol, FilesItCannotUseAreRefusedWithTheLine) {
  const struct {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
      {"not XML", "<PropertyList><generic>", "p.xml:1: not XML"},
      {"no output block", "<PropertyList><generic><input></input></generic></PropertyList>", "no <generic><output> block"},
      {"a chunk without a name", protocol_text("", "   <chunk><type>int</type></chunk>\n"), "p.xml:5: a chunk without a <name>"},
      {"a name twice", protocol_text("", chunk("a", "int") + chunk("a", "float")), "p.xml:6: chunk \"a\" is given twice"},
      {"an unknown type", protocol_text("", chunk("a", "long")), "has type \"long\""},
      {"a string in binary", protocol_text("<binary_mode>true</binary_mode>\n", chunk("a", "string")),
       "a string cannot be sent in binary mode"},
      {"a binary type in ASCII", protocol_text("", chunk("a", "fixed")), "type fixed is sent in binary mode only"},
      {"no chunk", protocol_text("", ""), "the output block has no chunk"},
      {"a bad footer", protocol_text("<binary_mode>true</binary_mode><binary_footer>crc</binary_footer>\n", chunk("a", "int")),
       "binary_footer is none, length or magic"},
      {"equal separators", protocol_text("<var_separator>tab</var_separator><line_separator>tab</line_separator>\n", chunk("a", "int")),
       "separators must be given and differ"},
      {"a document type", "<!DOCTYPE x [<!ENTITY e \"e\">]><PropertyList/>", "no document type declaration"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string error = error_of([&] { GenericProtocol::parse(c.text, "p.xml"); });
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(GenericProtocol, AsciiDatagramsAreDecodedRecordByRecord) {
  const GenericProtocol p = GenericProtocol::parse(Ascii, "fg.xml");
  const auto records = p.decode("2400.5\t1\t-3\tN12345\n2401\tfalse\t0\t\n");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0][0], 2400.5);
  EXPECT_EQ(records[0][1], 1.0);
  EXPECT_EQ(records[0][2], -3.0);
  EXPECT_FALSE(records[0][3].has_value()) << "a string is not a value";
  EXPECT_EQ(records[1][1], 0.0);

  const struct {
    const char* name;
    std::string datagram;
    const char* message;
  } bad[] = {
      {"too few fields", "1\t1\t1\n", "a record with 3 fields where the protocol gives 4"},
      {"too many fields", "1\t1\t1\tx\t9\n", "more than the 4 fields"},
      {"a field that is no number", "12abc\t1\t1\tx\n", "field rpm is not a number: \"12abc\""},
      {"a field that is not finite", "1e999\t1\t1\tx\n", "field rpm is not a"},
      {"nothing", "\n\n", "an empty datagram"},
      {"too large", std::string(GenericProtocol::MaxDatagramBytes + 1, '1'), "a datagram of 65537 bytes"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    const std::string error = error_of([&] { p.decode(c.datagram); });
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// Network byte order, as the simulator packs it.
void put(std::string& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

TEST(GenericProtocol, BinaryDatagramsAreDecodedInNetworkByteOrder) {
  const GenericProtocol p = GenericProtocol::parse(
      protocol_text("<binary_mode>true</binary_mode><binary_footer>length</binary_footer>\n",
                    chunk("i", "int") + chunk("f", "float") + chunk("d", "double") + chunk("b", "bool") +
                        chunk("x", "fixed") + chunk("y", "byte") + chunk("w", "word")),
      "b.xml");
  std::string datagram;
  put(datagram, static_cast<uint32_t>(-7), 4);
  put(datagram, std::bit_cast<uint32_t>(2.5f), 4);
  put(datagram, std::bit_cast<uint64_t>(-0.0), 8);
  put(datagram, 1, 1);
  put(datagram, 3 * 65536 + 32768, 4);
  put(datagram, 0xFF, 1);
  put(datagram, 0x8000, 2);
  put(datagram, p.binary_size(), 4);
  const auto records = p.decode(datagram);
  ASSERT_EQ(records.size(), 1u);
  const GenericRecord& r = records[0];
  EXPECT_EQ(r[0], -7.0);
  EXPECT_EQ(r[1], 2.5);
  EXPECT_TRUE(r[2].has_value() && std::signbit(*r[2])) << "-0.0 passes as it came";
  EXPECT_EQ(r[3], 1.0);
  EXPECT_EQ(r[4], 3.5);
  EXPECT_EQ(r[5], -1.0);
  EXPECT_EQ(r[6], -32768.0);

  EXPECT_THROW(p.decode(datagram.substr(1)), GaugeError) << "a record of the wrong size";
  std::string wrong_footer = datagram;
  wrong_footer.back() = 1;
  EXPECT_THROW(p.decode(wrong_footer), GaugeError);
}

TEST(PanelFileInputs, ChunksMapToTokensWithTheirConversion) {
  const PanelFile file = PanelFile::parse(
      "[Tokens]\nstab = 61, -3.75, 150, deg, 0, 40\n[Inputs]\ntrim = stab, -20, 20\nrpm = 135\n", "p.cfg");
  ASSERT_EQ(file.inputs.size(), 2u);
  EXPECT_EQ(file.inputs[0].chunk, "trim");
  EXPECT_EQ(file.inputs[0].token.token, 61u);
  // Trim 0.5 is 10 degrees, the token 10 x -3.75 + 150.
  EXPECT_DOUBLE_EQ(file.inputs[0].raw(0.5), 112.5);
  EXPECT_EQ(file.inputs[1].token.token, 135u);
  EXPECT_EQ(file.inputs[1].raw(2400.0), 2400.0);

  // Factors and offsets within bounds no conversion of units nears, so a value cannot be
  // multiplied out of range by the file; the bounds themselves are taken. One line a token,
  // however it is named.
  const struct {
    const char* name;
    const char* text;
    const char* message;  // nullptr: read
  } cases[] = {
      {"an unknown token", "[Inputs]\nrpm = torque\n", "p.cfg:2: token \"torque\" is neither a number nor a name"},
      {"too many fields", "[Inputs]\nrpm = 135, 1, 2, 3\n", "p.cfg:2: an input is CHUNK = TOKEN[, FACTOR[, OFFSET]]"},
      {"a factor of 0", "[Inputs]\nrpm = 135, 0\n", "p.cfg:2: input \"rpm\": factor \"0\" is not a number other than 0 from -1e6 to 1e6"},
      {"a factor of -0", "[Inputs]\nrpm = 135, -0\n", "factor \"-0\" is not"},
      {"a huge factor", "[Inputs]\nrpm = 135, 1e308\n", "factor \"1e308\" is not a number other than 0 from -1e6 to 1e6"},
      {"a factor just past the bound", "[Inputs]\nrpm = 135, -1000000.0001\n", "factor \"-1000000.0001\" is not"},
      {"a factor nan", "[Inputs]\nrpm = 135, nan\n", "factor \"nan\" is not"},
      {"a factor inf", "[Inputs]\nrpm = 135, inf\n", "factor \"inf\" is not"},
      {"the factor's bounds", "[Inputs]\nrpm = 135, 1e6\negt = 136, -1e6\n", nullptr},
      {"a tiny factor", "[Inputs]\nrpm = 135, 1e-300\n", nullptr},
      {"a huge offset", "[Inputs]\nrpm = 135, 1, 1e308\n", "p.cfg:2: input \"rpm\": offset \"1e308\" is not a number from -1e9 to 1e9"},
      {"an offset just past the bound", "[Inputs]\nrpm = 135, 1, -1000000000.5\n", "offset \"-1000000000.5\" is not"},
      {"an offset -inf", "[Inputs]\nrpm = 135, 1, -inf\n", "offset \"-inf\" is not"},
      {"an offset nan", "[Inputs]\nrpm = 135, 1, nan\n", "offset \"nan\" is not"},
      {"the offset's bounds", "[Inputs]\nrpm = 135, 1, 1e9\negt = 136, 1, -1e9\n", nullptr},
      {"a factor left empty", "[Inputs]\nrpm = 135, , 5\n", nullptr},
      {"a factor that is no number", "[Inputs]\nrpm = 135, x\n", "p.cfg:2: value \"x\" is not a finite number"},
      {"one token twice", "[Inputs]\nrpm = 135\n; the other engine\nrpm2 = 135\n",
       "p.cfg:4: input \"rpm2\" feeds token 135, which input \"rpm\" on line 2 feeds already"},
      {"one token by its name and its number", "[Tokens]\ntorque = 156, 136.5\n[Inputs]\nq = torque\nq2 = 0x9C, 2\n",
       "p.cfg:5: input \"q2\" feeds token torque (156), which input \"q\" on line 4 feeds already"},
      {"two names of one token", "[Tokens]\ntorque = 156\nload = 156, 2\n[Inputs]\nq = torque\nl = load\n",
       "p.cfg:6: input \"l\" feeds token load (156), which input \"q\" on line 5 feeds already"},
      {"one chunk for two tokens", "[Inputs]\nrpm = 135\nRPM = 136\n", "p.cfg:3: \"RPM\" is given twice in [Inputs]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string error = error_of([&] { PanelFile::parse(c.text, "p.cfg"); });
    if (c.message == nullptr) {
      EXPECT_EQ(error, "(no error)");
    } else {
      EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
  }
}

// A chunk named like a token feeds it, unless [Inputs] gives the token a chunk of its own: one
// chunk a token, whichever way it is mapped.
TEST(PanelFileInputs, AChunkNamedLikeATokenGivesWayToTheInputsLine) {
  const GenericProtocol p = GenericProtocol::parse(
      protocol_text("", chunk("torque", "float") + chunk("q", "float") + chunk("radalt", "float") + chunk("height", "float")),
      "p.xml");
  const PanelFile file = PanelFile::parse(
      "[Tokens]\ntorque = 156, 136.5, 0, %\nradalt = 614, 0.3\nheight = 614, 0.3\n[Inputs]\nq = torque, 100\n", "p.cfg");
  const InputMap mapping = input_mapping(p, file, file.tokens);
  std::vector<std::string> fed;
  for (const auto& [index, input] : mapping) fed.push_back(p.chunks[index].name + "->" + std::to_string(input.token.token));
  EXPECT_EQ(fed, (std::vector<std::string>{"q->156", "radalt->614"}));
}

// ---- the input on a loopback socket ----

// A program sending datagrams from its own socket, at an address of the loopback range and a
// port the system picks.
class Sender {
 public:
  explicit Sender(const char* address = "127.0.0.1") {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    inet_pton(AF_INET, address, &at.sin_addr);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << address;
    socklen_t size = sizeof at;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size);
    name_ = std::string(address) + ":" + std::to_string(ntohs(at.sin_port));
  }
  ~Sender() { close(fd_); }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  // "127.0.0.1:40312", as the input names a sender.
  const std::string& name() const { return name_; }
  bool send(const SimInput& to, const std::string& text) const {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(to.port()));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&at), sizeof at) ==
           static_cast<ssize_t>(text.size());
  }

 private:
  int fd_ = -1;
  std::string name_;
};

// Every datagram read, from the sender or refused.
uint64_t heard(const SimInput& input) {
  const InputStatus s = input.status();
  return s.datagrams + s.refused;
}

const std::string TwoValues =
    protocol_text("<var_separator>,</var_separator>\n", chunk("rpm", "float") + chunk("egt", "float"));

std::shared_ptr<SimInput> listen(const std::string& panel, InputOptions options = {}) {
  const PanelFile file = PanelFile::parse(panel, "p.cfg");
  GenericProtocol protocol = GenericProtocol::parse(TwoValues, "p.xml");
  InputMap mapping = input_mapping(protocol, file, file.tokens);
  return std::make_shared<SimInput>(InputAddress{"127.0.0.1", 0}, std::move(protocol), std::move(mapping), options);
}

// Four datagrams, numbered in their rpm, from three senders: two ports of 127.0.0.1 and one of
// 127.0.0.2. Which are read depends on whom the input takes; the rest are refused and the last
// refused sender is named.
TEST(SimInputSenders, OneSenderIsReadAndTheOthersAreRefusedAndNamed) {
  enum Who { one_port, other_port, other_address, as_given };
  using From = std::function<std::optional<std::string>(const Sender& other_port)>;
  const struct {
    const char* name;
    From from;              // --input-from
    std::vector<int> read;  // the datagrams taken, 1 to 4
    Who sender;             // whom the status names as the sender
    Who last_refused;
  } cases[] = {
      {"the first heard", [](const Sender&) { return std::nullopt; }, {1, 4}, one_port, other_address},
      {"the one named with its port", [](const Sender& b) { return b.name(); }, {2}, other_port, one_port},
      {"any port of the address named", [](const Sender&) { return "127.0.0.1"; }, {1, 2, 4}, as_given, other_address},
      {"another address", [](const Sender&) { return "127.0.0.2"; }, {3}, as_given, one_port},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Sender one, two, other("127.0.0.2");
    const Sender* senders[] = {&one, &two, &other};
    InputOptions options;
    const std::optional<std::string> from = c.from(two);
    if (from) options.from = InputSender::parse(*from);
    const auto input = listen("[Inputs]\nrpm = 135\negt = 136\n", options);
    if (from) EXPECT_EQ(input->status().sender, *from) << "the sender given is shown before it is heard";
    // One at a time, each heard before the next goes, so "first" means first.
    const Who order[] = {one_port, other_port, other_address, one_port};
    for (int n = 0; n < 4; ++n) {
      ASSERT_TRUE(senders[order[n]]->send(*input, std::to_string(n + 1) + "," + std::to_string(100 * (n + 1)) + "\n"));
      ASSERT_TRUE(eventually([&] { return heard(*input) == static_cast<uint64_t>(n + 1); })) << "datagram " << n + 1;
    }
    const InputStatus s = input->status();
    EXPECT_EQ(s.datagrams, c.read.size());
    EXPECT_EQ(s.refused, 4 - c.read.size());
    EXPECT_EQ(s.bad, 0u);
    EXPECT_EQ(s.sender_given, from.has_value());
    EXPECT_EQ(s.sender, c.sender == as_given ? *from : senders[c.sender]->name());
    EXPECT_EQ(s.refused_from, senders[c.last_refused]->name());
    EXPECT_EQ(s.refused_from_count, 1u);
    // The values are the last one read, never a refused sender's.
    const std::map<uint32_t, double> taken = input->take();
    EXPECT_EQ(taken, (std::map<uint32_t, double>{{135, c.read.back()}, {136, 100.0 * c.read.back()}}));
  }
}

// A refused sender's datagrams count as refused however many come, and its name stays while it
// is the last refused.
TEST(SimInputSenders, ARefusedSenderIsCountedWithoutEnd) {
  const Sender simulator, intruder;
  const auto input = listen("[Inputs]\nrpm = 135\n");
  ASSERT_TRUE(simulator.send(*input, "2400,700\n"));
  ASSERT_TRUE(eventually([&] { return heard(*input) == 1; }));
  for (int n = 0; n < 50; ++n) ASSERT_TRUE(intruder.send(*input, "9999,9999\n"));
  ASSERT_TRUE(simulator.send(*input, "2401,700\n"));
  ASSERT_TRUE(eventually([&] { return heard(*input) == 52; }));
  const InputStatus s = input->status();
  EXPECT_EQ(s.sender, simulator.name());
  EXPECT_EQ(s.datagrams, 2u);
  EXPECT_EQ(s.refused, 50u);
  EXPECT_EQ(s.refused_from, intruder.name());
  EXPECT_EQ(s.refused_from_count, 50u);
  EXPECT_EQ(input->take(), (std::map<uint32_t, double>{{135, 2401.0}}));
  EXPECT_TRUE(input->take_records().empty()) << "none kept unless asked";
  EXPECT_EQ(s.overflow, 0u);
}

TEST(SimInputSenders, TheSenderOptionIsAnAddressAndAPort) {
  const struct {
    const char* given;
    const char* message;  // nullptr: read
  } cases[] = {
      {"127.0.0.1", nullptr},
      {"10.1.2.3:5501", nullptr},
      {"localhost", "--input-from \"localhost\" is not an IPv4 address, or ADDRESS:PORT"},
      {"::1", "is not an IPv4 address"},
      {"", "is not an IPv4 address"},
      {"127.0.0.1:0", "the --input-from port \"0\" is not a whole number from 1 to 65535"},
      {"127.0.0.1:65536", "is not a whole number from 1 to 65535"},
      {"127.0.0.1:", "the --input-from port \"\""},
      {"127.0.0.1:5500:1", "the --input-from port \"5500:1\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    std::string error = "(no error)";
    try {
      InputSender::parse(c.given);
    } catch (const UsageError& e) {
      error = e.what();
    }
    if (c.message == nullptr) {
      EXPECT_EQ(error, "(no error)");
    } else {
      EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
  }
  EXPECT_EQ(InputSender::parse("10.1.2.3:5501").text(), "10.1.2.3:5501");
  EXPECT_EQ(InputSender::parse("10.1.2.3").port, std::nullopt);
}

// A value that comes finite and leaves its [Inputs] factor and offset, or its token's scale,
// out of range is refused with its datagram, counted as bad with the reason; nothing of that
// datagram reaches a token, and the next good one does.
TEST(SimInputValues, AValueConvertedOutOfRangeIsRefusedWithItsDatagram) {
  const auto input =
      listen("[Tokens]\ntorque = 156, 136.53333333333333, 0, %\n[Inputs]\nrpm = 135, 1e6, 1e9\negt = torque\n");
  const struct {
    const char* name;
    const char* datagram;
    const char* error;  // nullptr: taken
    std::map<uint32_t, double> taken;
  } cases[] = {
      {"within range", "2400,95.5\n", nullptr, {{135, 2400 * 1e6 + 1e9}, {156, 95.5 * 136.53333333333333}}},
      {"out through the factor", "1e303,95.5\n", "field rpm 1e+303 is out of range through its factor and offset", {}},
      {"out through the factor, negative", "-1.7e308,95.5\n", "field rpm -1.7e+308 is out of range through", {}},
      {"out through the token's scale", "2400,1e307\n", "field egt 1e+307 is out of range for token torque (156)", {}},
      {"one record of two out", "1,1\n1e303,1\n", "field rpm 1e+303 is out of range", {}},
      {"the largest the factor takes", "1.7e302,-0\n", nullptr, {{135, 1.7e302 * 1e6 + 1e9}, {156, -0.0}}},
  };
  uint64_t sent = 0, bad = 0;
  const Sender simulator;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(simulator.send(*input, c.datagram));
    ++sent;
    ASSERT_TRUE(eventually([&] { return input->status().datagrams == sent; }));
    const InputStatus s = input->status();
    if (c.error != nullptr) {
      ++bad;
      EXPECT_NE(s.last_error.find(c.error), std::string::npos) << s.last_error;
    }
    EXPECT_EQ(s.bad, bad);
    const std::map<uint32_t, double> taken = input->take();
    EXPECT_EQ(taken, c.taken);
    for (const auto& [token, value] : taken) EXPECT_TRUE(std::isfinite(value)) << token;
  }
}

// What a recorder takes: each record's values in their tokens' units as they arrived (after the
// factor and offset, not through the raw value and back), the oldest first; beyond its bound the
// newest are dropped and counted, never the ones it holds.
TEST(SimInputValues, RecordsKeepEachValueAsItArrivedWithinTheirBound) {
  InputOptions options;
  options.keep_records = 3;
  const auto input = listen("[Tokens]\ntorque = 156, 136.53333333333333, 0, %\ntgt = 136, 1.8, 32, degF\n"
                            "[Inputs]\nrpm = torque\negt = tgt, 1.8, 32\n",
                            options);
  const Sender simulator;
  const char* sent[] = {"2000.3,100\n", "95.9,-40\n", "0.1,0.3\n", "7,7\n", "8,8\n"};
  for (const char* datagram : sent) ASSERT_TRUE(simulator.send(*input, datagram));
  ASSERT_TRUE(eventually([&] { return input->status().datagrams == 5; }));
  EXPECT_EQ(input->status().overflow, 2u);
  EXPECT_EQ(input->status().bad, 0u) << "a recorder's bound is no fault of the datagram";
  const std::vector<InputRecord> first = input->take_records(2);
  const std::vector<InputRecord> rest = input->take_records();
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(rest.size(), 1u);
  using Values = std::vector<std::pair<uint32_t, double>>;
  // 2000.3 and 95.9 as they came (bit for bit: EXPECT_EQ on doubles), 100 as 100 x 1.8 + 32.
  EXPECT_EQ(first[0].values, (Values{{156, 2000.3}, {136, 212.0}}));
  EXPECT_EQ(first[1].values, (Values{{156, 95.9}, {136, -40.0}}));
  EXPECT_EQ(rest[0].values, (Values{{156, 0.1}, {136, 0.3 * 1.8 + 32}}));
  EXPECT_LE(first[0].at, first[1].at);
  EXPECT_TRUE(input->take_records().empty());
  // The token store gets the raw value of the last.
  EXPECT_EQ(input->take().at(156), 8 * 136.53333333333333);
}

// With a receive buffer too small for a burst, the system drops datagrams; each one sent is
// then either read or counted as dropped, none lost from the count.
TEST(SimInputDrops, WhatTheSystemDroppedIsCounted) {
  InputOptions options;
  options.receive_buffer_bytes = 1;  // the system's least
  const auto input = listen("[Inputs]\nrpm = 135\n", options);
  const Sender simulator;
  uint64_t sent = 0;
  // Bursts until the system has dropped some, which the next datagram read reports.
  const bool dropped = eventually([&] {
    for (int n = 0; n < 64; ++n) sent += simulator.send(*input, "1,1\n") ? 1 : 0;
    return input->status().dropped > 0;
  }, std::chrono::seconds(60));
  ASSERT_TRUE(dropped) << sent << " sent, none dropped";
  // A last datagram, sent again until it is read (the buffer may still be full when it comes),
  // carries the system's count of everything dropped before it.
  bool last_read = false;
  for (int tries = 0; tries < 100 && !last_read; ++tries) {
    sent += simulator.send(*input, "-1,1\n") ? 1 : 0;
    last_read = eventually(
        [&] {
          const auto taken = input->take();
          const auto rpm = taken.find(135);
          return rpm != taken.end() && rpm->second == -1.0;
        },
        std::chrono::seconds(2));
  }
  ASSERT_TRUE(last_read);
  const InputStatus s = input->status();
  EXPECT_GT(s.dropped, 0u);
  EXPECT_EQ(s.datagrams + s.dropped, sent) << s.datagrams << " read, " << s.dropped << " dropped";
  EXPECT_EQ(s.bad, 0u);
}

TEST(Recording, RowsPlayAsFramesAtTheRate) {
  TokenNames names;
  names.add({.name = "radalt", .token = 614, .scale = 0.5, .offset = 0.0, .unit = "ft"});
  names.add({.name = "mstr", .token = 364});
  ScriptContext context{&names, nullptr};
  context.frames_per_second = 10;
  // 0.25 s between the rows: frames 0-2 show the first, 3-4 the second, 5 the third; the unknown
  // column is passed over, an empty field keeps the value before.
  const FlightScript s = FlightScript::from_recording(
      "time_s,radalt_ft,mstr,other\n0,100,0,x\n0.25,200,,y\n0.5,200,1,z\n", "rec.csv", context);
  EXPECT_EQ(s.frame_count(), 6);
  std::vector<std::string> played;
  for (const FlightScript::Command& c : s.commands()) {
    played.push_back(c.kind == FlightScript::Command::Set ? "set " + std::to_string(c.a) + "=" + std::to_string(c.value)
                                                           : "frames " + std::to_string(c.count));
  }
  EXPECT_EQ(played, (std::vector<std::string>{"set 614=50.000000", "set 364=0.000000", "frames 3", "set 614=100.000000",
                                              "frames 2", "set 364=1.000000", "frames 1"}));
  // Twice as fast: three frames.
  context.speed = 2;
  EXPECT_EQ(FlightScript::from_recording("time_s,radalt_ft\n0,1\n0.5,2\n", "r", context).frame_count(), 3);
  // fly's own table: a frame column, readouts beside.
  context.speed = 1;
  EXPECT_EQ(FlightScript::from_recording("frame,radalt_ft,orvikradalt.1\n1,5,0005\n2,6,0006\n", "r", context).frame_count(), 3);
  EXPECT_TRUE(FlightScript::is_recording("time_s,a\n"));
  EXPECT_FALSE(FlightScript::is_recording("frames 3\n"));

  const struct {
    std::string text;
    const char* message;
  } bad[] = {
      {"time_s,a,b\n0,1,2\n", "r:1: no column names a token"},
      {"time_s,radalt\n0,1,2\n", "r:2: a row of 3 fields under a header of 2"},
      {"time_s,radalt\n1,1\n0.5,2\n", "r:3: time_s 0.5 is not a time at or after the row before"},
      {"time_s,radalt\n0,high\n", "r:2: radalt \"high\" is not a number"},
      {"time_s,radalt\n", "r: a recording with no rows"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.text);
    const std::string error = error_of([&] { FlightScript::from_recording(c.text, "r", context); });
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace gaugehost
