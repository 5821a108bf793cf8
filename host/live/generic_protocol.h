// A flight simulator's output in the "generic protocol" open-source simulators and panel tools
// share: one protocol file, given to the simulator and to us, says what each datagram holds.
//
//   <PropertyList><generic><output>
//     <line_separator>newline</line_separator>   between records (ASCII)
//     <var_separator>tab</var_separator>         between fields (ASCII)
//     <binary_mode>false</binary_mode>           true: fields packed in network byte order
//     <binary_footer>none</binary_footer>        binary: none, length, or magic,0xNNNNNNNN
//     <chunk><name>rpm</name><type>float</type><node>/engines/engine/rpm</node>
//            <format>%.1f</format><factor>1</factor><offset>0</offset></chunk>
//     ...
//   </output></generic></PropertyList>
//
// The simulator applies a chunk's factor and offset before it sends; we read the values as they
// come. A separator is a name (newline, tab, space, formfeed, carriagereturn, verticaltab,
// comma, semicolon) or the text itself. Types: bool, int, float, double, string; in binary also
// fixed (int32 / 65536), byte and word (8- and 16-bit signed); binary has no strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gaugehost {

struct GenericChunk {
  enum class Type { boolean, integer, floating, doubled, string, fixed, byte, word };
  std::string name;
  Type type = Type::floating;
  std::string node;  // the simulator's property
  // What the simulator applies before it sends: the property's value is (sent - offset) / factor.
  double factor = 1.0, offset = 0.0;
  int line = 0;      // of the protocol file, for messages
};

// The values of one record, by chunk (a string chunk's value is not a number: nullopt).
using GenericRecord = std::vector<std::optional<double>>;

struct GenericProtocol {
  // The most a protocol file, a datagram and a protocol may hold.
  static constexpr std::size_t MaxFileBytes = 1 << 20;
  static constexpr std::size_t MaxDatagramBytes = 65536;
  static constexpr std::size_t MaxChunks = 256;

  std::string name;  // the file, for messages
  bool binary = false;
  std::string line_separator = "\n";
  std::string var_separator = ",";
  enum class Footer { none, length, magic } footer = Footer::none;
  uint32_t magic = 0;
  std::vector<GenericChunk> chunks;

  // Reads the output block of a protocol file. Throws GaugeError naming FILE:LINE for a file
  // that is no XML, has no <generic><output>, a chunk without a name or of an unknown type, a
  // name given twice, a string in binary mode, or more than MaxChunks chunks.
  static GenericProtocol parse(const std::string& text, const std::string& name);
  static GenericProtocol read(const std::string& path);

  // The index of a chunk by name, or -1.
  int find(const std::string& chunk) const;

  // The records of one datagram: an ASCII datagram may hold several, split by the line
  // separator; a binary one is one record (its footer checked and taken off). Throws GaugeError
  // saying what is wrong: too large, too few or too many fields, a field that is no number, a
  // binary record of the wrong size or with a wrong footer.
  std::vector<GenericRecord> decode(std::string_view datagram) const;
  // The bytes of a binary record the chunks make, without the footer.
  std::size_t binary_size() const;
};

}  // namespace gaugehost
