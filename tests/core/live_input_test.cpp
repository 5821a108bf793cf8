// A simulator's values coming in: its generic-protocol file read (and refused where it says
// nothing we can use), its datagrams decoded, ASCII and binary, and refused with a reason where
// they do not match it; the panel file's [Inputs]; and a recording played as a flight, a frame
// every 1/rate seconds of its time.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/errors.h"
#include "error_of.h"
#include "scripts/flight_script.h"
#include "live/generic_protocol.h"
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

  const struct {
    const char* text;
    const char* message;
  } bad[] = {
      {"[Inputs]\nrpm = torque\n", "p.cfg:2: token \"torque\" is neither a number nor a name"},
      {"[Inputs]\nrpm = 135, 0\n", "needs a finite factor other than 0"},
      {"[Inputs]\nrpm = 135, 1, 2, 3\n", "an input is CHUNK = TOKEN[, FACTOR[, OFFSET]]"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.text);
    const std::string error = error_of([&] { PanelFile::parse(c.text, "p.cfg"); });
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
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
