/*
 * Reads a generic-protocol file with expat, keeping only the text of the leaves of
 * <generic><output> and of each <chunk>, and checks them into a GenericProtocol: its mode,
 * separators, footer and typed chunks in file order. decode turns one datagram into records
 * holding one value per chunk. In binary mode the datagram is exactly one big-endian record with
 * an optional 4-byte footer; in ASCII mode each non-blank line is a record whose fields are split
 * by var_separator. Every problem is thrown as a GaugeError naming the file and line, or the
 * field.
 */
#include "live/generic_protocol.h"

#include <expat.h>

#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

#include "common/errors.h"
#include "common/files.h"
#include "common/format.h"
#include "common/parse.h"

namespace gaugehost {

namespace {

// What the protocol file's XML holds, as far as we read it: the text of the leaves of
// <generic><output>, and of each of its chunks.
struct Reading {
  // The file name, put at the front of every message.
  std::string name;
  // Set while parsing, so the handlers can ask for the line and stop the parse.
  XML_Parser parser = nullptr;
  std::vector<std::string> path;  // open elements, outermost first
  // Cleared at each start and end tag, so a leaf's text at its end tag is all of its text.
  std::string text;               // of the element open now
  bool found_output = false;
  // A repeated setting keeps its last value and that value's line.
  std::map<std::string, std::pair<std::string, int>> settings;  // key -> value, line
  struct Chunk {
    std::map<std::string, std::string> fields;
    int line = 0;
  };
  // In file order, which is the order of the fields in every record decode makes.
  std::vector<Chunk> chunks;
  std::string error;

  int line() const { return static_cast<int>(XML_GetCurrentLineNumber(parser)); }
  void fail(const std::string& why) {
    // Only the first message is kept, however many handlers fail before the parse stops; stopping
    // with XML_FALSE makes XML_Parse return an error.
    if (error.empty()) error = name + ":" + std::to_string(line()) + ": " + why;
    XML_StopParser(parser, XML_FALSE);
  }
  // <PropertyList><generic><output>, at depth 3.
  bool in_output(std::size_t depth) const {
    // Only path[1] and path[2] are compared; the root element's name is not checked.
    return path.size() >= depth && path.size() >= 3 && path[1] == "generic" && path[2] == "output";
  }
};

void XMLCALL start_element(void* data, const XML_Char* element, const XML_Char**) {
  auto& r = *static_cast<Reading*>(data);
  // Caps the depth at 32, which also bounds the size of path.
  if (r.path.size() >= 32) return r.fail("the XML is nested deeper than a protocol file is");
  r.path.emplace_back(element);
  r.text.clear();
  if (r.path.size() == 3 && r.in_output(3)) r.found_output = true;
  // A chunk is recorded at its start tag, so its line is where <chunk> opens; its fields are
  // filled in at their end tags.
  if (r.path.size() == 4 && r.in_output(4) && r.path[3] == "chunk") {
    if (r.chunks.size() >= GenericProtocol::MaxChunks) {
      return r.fail("more than " + std::to_string(GenericProtocol::MaxChunks) + " chunks");
    }
    r.chunks.push_back({{}, r.line()});
  }
}

void XMLCALL end_element(void* data, const XML_Char*) {
  auto& r = *static_cast<Reading*>(data);
  if (r.path.size() == 4 && r.in_output(4) && r.path[3] != "chunk") {
    // A child of <output> other than <chunk>, such as <binary_mode>, becomes a setting holding its
    // text and the line where it ends.
    r.settings[r.path[3]] = {r.text, r.line()};
  } else if (r.path.size() == 5 && r.in_output(5) && r.path[3] == "chunk" && !r.chunks.empty()) {
    // A child of a chunk, such as <type>, becomes a field of the newest chunk; anything nested
    // deeper is ignored.
    r.chunks.back().fields[r.path[4]] = r.text;
  }
  r.path.pop_back();
  r.text.clear();
}

void XMLCALL characters(void* data, const XML_Char* s, int length) {
  auto& r = *static_cast<Reading*>(data);
  // expat may hand one value over in several pieces, so the limit is checked against the running
  // total.
  if (r.text.size() + static_cast<std::size_t>(length) > 4096) return r.fail("a value longer than 4096 characters");
  r.text.append(s, static_cast<std::size_t>(length));
}

// A document type could declare entities: a protocol file has no use for one.
void XMLCALL doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<Reading*>(data)->fail("a protocol file has no document type declaration");
}

std::string trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  // Strips spaces, tabs and line ends from both ends; text that is only whitespace gives "".
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// A separator as the protocol names it, or its text.
std::string separator(const std::string& given) {
  static const std::map<std::string, std::string> named = {
      {"newline", "\n"},        {"tab", "\t"},         {"space", " "}, {"formfeed", "\f"},
      {"carriagereturn", "\r"}, {"verticaltab", "\v"}, {"comma", ","}, {"semicolon", ";"}};
  const auto it = named.find(given);
  // A known word wins: "comma" gives "," while "\t" goes through the escapes below.
  if (it != named.end()) return it->second;
  // The text itself, its escapes read as the simulator reads them.
  std::string out;
  for (std::size_t i = 0; i < given.size(); ++i) {
    if (given[i] == '\\' && i + 1 < given.size()) {
      const char c = given[++i];
      out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    } else {
      out += given[i];
    }
  }
  return out;
}

std::optional<GenericChunk::Type> chunk_type(const std::string& word) {
  using T = GenericChunk::Type;
  static const std::map<std::string, T> types = {{"bool", T::boolean}, {"int", T::integer}, {"float", T::floating},
                                                 {"double", T::doubled}, {"string", T::string}, {"fixed", T::fixed},
                                                 {"byte", T::byte},      {"word", T::word}};
  const auto it = types.find(word);
  // An unknown word gives nullopt; parse reports it along with the list of known types.
  if (it == types.end()) return std::nullopt;
  return it->second;
}

std::size_t binary_bytes(GenericChunk::Type type) {
  using T = GenericChunk::Type;
  // Bytes on the wire: bool and byte 1, word 2, double 8, and int, float and fixed 4. string also
  // gets 4, but parse refuses strings in binary mode.
  switch (type) {
    case T::boolean:
    case T::byte:
      return 1;
    case T::word:
      return 2;
    case T::doubled:
      return 8;
    default:
      return 4;
  }
}

uint64_t big_endian(const unsigned char* p, std::size_t n) {
  uint64_t v = 0;
  // Most significant byte first: the bytes 01 02 give 258.
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// One ASCII field as its chunk's type reads it.
std::optional<double> ascii_field(const GenericChunk& chunk, const std::string& field) {
  using T = GenericChunk::Type;
  // A string field carries no number, so its place in the record is nullopt.
  if (chunk.type == T::string) return std::nullopt;
  const std::string text = trimmed(field);
  if (chunk.type == T::boolean) {
    // true and false are taken as words; anything else is read as a number, and any non-zero value
    // gives 1.
    if (text == "true") return 1.0;
    if (text == "false") return 0.0;
  }
  double value = 0.0;
  try {
    value = parse_value(text);
  } catch (const GaugeError&) {
    throw GaugeError("field " + chunk.name + " is not a number: " + quoted(text.substr(0, 40)));
  }
  // Messages quote at most 40 characters of the field.
  if (!std::isfinite(value)) throw GaugeError("field " + chunk.name + " is not a finite number: " + quoted(text.substr(0, 40)));
  return chunk.type == T::boolean ? (value != 0.0 ? 1.0 : 0.0) : value;
}

}  // namespace

GenericProtocol GenericProtocol::parse(const std::string& text, const std::string& name) {
  // Refuses text that is too long before any parsing begins.
  if (text.size() > MaxFileBytes) throw GaugeError(name + ": larger than " + std::to_string(MaxFileBytes) + " bytes");
  Reading r;
  r.name = name;
  r.parser = XML_ParserCreate(nullptr);
  if (r.parser == nullptr) throw GaugeError(name + ": cannot start reading XML");
  XML_SetUserData(r.parser, &r);
  XML_SetElementHandler(r.parser, start_element, end_element);
  XML_SetCharacterDataHandler(r.parser, characters);
  XML_SetStartDoctypeDeclHandler(r.parser, doctype);
  // One call, marked final, parses the whole text.
  const XML_Status status = XML_Parse(r.parser, text.data(), static_cast<int>(text.size()), XML_TRUE);
  // A handler's message takes precedence: when fail stops the parser, the status only reports that
  // stop.
  if (status != XML_STATUS_OK && r.error.empty()) {
    r.error = name + ":" + std::to_string(r.line()) + ": not XML: " + XML_ErrorString(XML_GetErrorCode(r.parser));
  }
  // Freed before any throw below; the pointer is cleared so no later line() call reaches the freed
  // parser.
  XML_ParserFree(r.parser);
  r.parser = nullptr;
  if (!r.error.empty()) throw GaugeError(r.error);
  if (!r.found_output) throw GaugeError(name + ": no <generic><output> block: the file says nothing a simulator sends");

  GenericProtocol p;
  p.name = name;
  const auto setting = [&](const std::string& key) -> std::optional<std::pair<std::string, int>> {
    const auto it = r.settings.find(key);
    if (it == r.settings.end()) return std::nullopt;
    return std::make_pair(trimmed(it->second.first), it->second.second);
  };
  // A setting that is absent leaves p's default in place.
  if (const auto b = setting("binary_mode")) {
    if (b->first != "true" && b->first != "false") {
      throw GaugeError(name + ":" + std::to_string(b->second) + ": binary_mode is true or false, not " + quoted(b->first));
    }
    p.binary = b->first == "true";
  }
  if (const auto s = setting("line_separator")) p.line_separator = separator(s->first);
  if (const auto s = setting("var_separator")) p.var_separator = separator(s->first);
  // ASCII mode needs two separators that are non-empty and differ; with equal ones decode could
  // not tell a line from a field.
  if (!p.binary && (p.var_separator.empty() || p.line_separator.empty() || p.var_separator == p.line_separator)) {
    throw GaugeError(name + ": the line and field separators must be given and differ");
  }
  if (const auto f = setting("binary_footer")) {
    // An empty footer setting counts as none.
    if (f->first == "none" || f->first.empty()) {
      p.footer = Footer::none;
    } else if (f->first == "length") {
      p.footer = Footer::length;
    } else if (f->first.rfind("magic,", 0) == 0) {
      p.footer = Footer::magic;
      try {
        // Base 0 reads a 0x prefix as hex, a leading 0 as octal and anything else as decimal:
        // "magic,0x10" gives 16. stoul throws when there are no digits.
        p.magic = static_cast<uint32_t>(std::stoul(f->first.substr(6), nullptr, 0));
      } catch (const std::exception&) {
        throw GaugeError(name + ":" + std::to_string(f->second) + ": binary_footer " + quoted(f->first) + " has no number");
      }
    } else {
      throw GaugeError(name + ":" + std::to_string(f->second) + ": binary_footer is none, length or magic,0xNNNNNNNN, not " +
                       quoted(f->first));
    }
  }
  for (const Reading::Chunk& c : r.chunks) {
    const std::string where = name + ":" + std::to_string(c.line) + ": ";
    GenericChunk chunk;
    chunk.line = c.line;
    if (const auto it = c.fields.find("name"); it != c.fields.end()) chunk.name = trimmed(it->second);
    if (chunk.name.empty()) throw GaugeError(where + "a chunk without a <name>: the panel file maps chunks by name");
    // Names must be unique because the panel file maps chunks by name; find is a linear search
    // over the chunks read so far.
    if (p.find(chunk.name) >= 0) throw GaugeError(where + "chunk " + quoted(chunk.name) + " is given twice");
    const auto type_field = c.fields.find("type");
    // A chunk with no <type> is an int.
    const std::string type = type_field == c.fields.end() ? "int" : trimmed(type_field->second);
    const auto known = chunk_type(type);
    if (!known) throw GaugeError(where + "chunk " + chunk.name + " has type " + quoted(type) + " (bool, int, float, double, string, fixed, byte, word)");
    chunk.type = *known;
    // fixed, byte and word exist only in binary mode, and string only in ASCII mode.
    if (!p.binary && (chunk.type == GenericChunk::Type::fixed || chunk.type == GenericChunk::Type::byte ||
                      chunk.type == GenericChunk::Type::word)) {
      throw GaugeError(where + "chunk " + chunk.name + ": type " + type + " is sent in binary mode only");
    }
    if (p.binary && chunk.type == GenericChunk::Type::string) {
      throw GaugeError(where + "chunk " + chunk.name + ": a string cannot be sent in binary mode");
    }
    if (const auto it = c.fields.find("node"); it != c.fields.end()) chunk.node = trimmed(it->second);
    // factor and offset share one check, and factor must also be non-zero. parse_value's exception
    // is swallowed so that value stays nullopt and the shared message is thrown.
    for (const auto& [field, into] : {std::pair{"factor", &chunk.factor}, std::pair{"offset", &chunk.offset}}) {
      const auto it = c.fields.find(field);
      if (it == c.fields.end()) continue;
      std::optional<double> value;
      try {
        value = parse_value(trimmed(it->second));
      } catch (const GaugeError&) {
      }
      if (!value || !std::isfinite(*value) || (into == &chunk.factor && *value == 0.0)) {
        throw GaugeError(where + "chunk " + chunk.name + ": <" + field + "> " + quoted(trimmed(it->second)) + " is no " +
                         (into == &chunk.factor ? "number other than 0" : "number"));
      }
      *into = *value;
    }
    p.chunks.push_back(std::move(chunk));
  }
  // A protocol without chunks is refused, so decode always expects at least one field.
  if (p.chunks.empty()) throw GaugeError(name + ": the output block has no chunk");
  return p;
}

GenericProtocol GenericProtocol::read(const std::string& path) {
  return parse(read_text_file(path, MaxFileBytes, "protocol file"), path);
}

// The index of the chunk with this name, or -1 when there is none.
int GenericProtocol::find(const std::string& chunk) const {
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i].name == chunk) return static_cast<int>(i);
  }
  return -1;
}

std::size_t GenericProtocol::binary_size() const {
  std::size_t size = 0;
  // The sum of the wire sizes: int, double and bool make 4 + 8 + 1 = 13 bytes.
  for (const GenericChunk& chunk : chunks) size += binary_bytes(chunk.type);
  return size;
}

std::vector<GenericRecord> GenericProtocol::decode(std::string_view datagram) const {
  if (datagram.size() > MaxDatagramBytes) {
    throw GaugeError("a datagram of " + std::to_string(datagram.size()) + " bytes (at most " +
                     std::to_string(MaxDatagramBytes) + ")");
  }
  std::vector<GenericRecord> records;
  if (binary) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(datagram.data());
    const std::size_t size = binary_size();
    // A footer adds 4 bytes after the fields; the size must match exactly, so a binary datagram is
    // always one record.
    const std::size_t expected = size + (footer == Footer::none ? 0 : 4);
    if (datagram.size() != expected) {
      throw GaugeError("a binary record of " + std::to_string(datagram.size()) + " bytes where the protocol makes " +
                       std::to_string(expected));
    }
    // A length footer holds the fields' byte count, big-endian: 13 for the int, double and bool
    // above.
    if (footer == Footer::length && big_endian(bytes + size, 4) != size) {
      throw GaugeError("a binary record whose footer gives length " + std::to_string(big_endian(bytes + size, 4)));
    }
    if (footer == Footer::magic && big_endian(bytes + size, 4) != magic) throw GaugeError("a binary record with a wrong footer");
    GenericRecord record;
    std::size_t at = 0;
    for (const GenericChunk& chunk : chunks) {
      const std::size_t n = binary_bytes(chunk.type);
      // Fields are packed back to back with no padding, at the running offset at.
      const uint64_t raw = big_endian(bytes + at, n);
      at += n;
      double value = 0.0;
      using T = GenericChunk::Type;
      switch (chunk.type) {
        case T::boolean:
          value = raw != 0 ? 1.0 : 0.0;
          break;
        case T::byte:
          // Read as signed: byte 0xFF gives -1 and word 0xFFFE gives -2.
          value = static_cast<int8_t>(raw);
          break;
        case T::word:
          value = static_cast<int16_t>(raw);
          break;
        case T::integer:
          value = static_cast<int32_t>(static_cast<uint32_t>(raw));
          break;
        case T::fixed:
          // fixed is 16.16: 0x00018000 gives 98304 / 65536 = 1.5.
          value = static_cast<int32_t>(static_cast<uint32_t>(raw)) / 65536.0;
          break;
        case T::floating: {
          const auto bits = static_cast<uint32_t>(raw);
          float f;
          // The bits, already assembled most significant byte first, are copied into a float as
          // they are.
          std::memcpy(&f, &bits, 4);
          value = f;
          break;
        }
        case T::doubled:
          std::memcpy(&value, &raw, 8);
          break;
        case T::string:
          break;
      }
      // NaN and infinities are refused for every type.
      if (!std::isfinite(value)) throw GaugeError("field " + chunk.name + " is not a finite number");
      record.push_back(value);
    }
    records.push_back(std::move(record));
    return records;
  }
  std::size_t start = 0;
  // Lines are split on line_separator; a trailing separator leaves no empty last line, because
  // start then equals the size.
  while (start < datagram.size()) {
    std::size_t end = datagram.find(line_separator, start);
    if (end == std::string_view::npos) end = datagram.size();
    const std::string_view line = datagram.substr(start, end - start);
    start = end + line_separator.size();
    // Blank lines are skipped.
    if (line.find_first_not_of(" \t\r\n") == std::string_view::npos) continue;
    GenericRecord record;
    std::size_t field_start = 0;
    for (std::size_t i = 0;; ++i) {
      std::size_t field_end = line.find(var_separator, field_start);
      const bool last = field_end == std::string_view::npos;
      if (last) field_end = line.size();
      // Checked before each field is read, so a line with too many fields fails at the first extra
      // one.
      if (i >= chunks.size()) {
        throw GaugeError("a record with more than the " + std::to_string(chunks.size()) + " fields the protocol gives");
      }
      // Each field is trimmed and read by its chunk's type: the line "1,2.5,true" against int,
      // float and bool gives 1, 2.5 and 1.
      record.push_back(ascii_field(chunks[i], std::string(line.substr(field_start, field_end - field_start))));
      if (last) break;
      field_start = field_end + var_separator.size();
    }
    // A line with fewer fields than chunks is refused too, so every record holds exactly one value
    // per chunk.
    if (record.size() < chunks.size()) {
      throw GaugeError("a record with " + std::to_string(record.size()) + " fields where the protocol gives " +
                       std::to_string(chunks.size()));
    }
    records.push_back(std::move(record));
  }
  // A datagram that is empty or holds only blank lines is refused.
  if (records.empty()) throw GaugeError("an empty datagram");
  return records;
}

}  // namespace gaugehost
