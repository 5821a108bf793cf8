// Values from a running flight simulator: the datagrams of its generic-protocol output
// (live/generic_protocol.h) on a UDP port, read on a thread of their own and decoded into
// the latest raw value of each token the panel file's [Inputs] (or a chunk named like a token)
// feeds. Whoever draws takes what came without waiting; a datagram that cannot be read is
// counted and its reason kept, never fatal. Memory stays bounded however fast datagrams come:
// only the latest value of each token is kept, and at most the number of records a recorder
// asks for.
//
// One sender at a time: the one `--input-from` names, or else the first one heard. A datagram
// from anyone else is refused, counted, and its sender named, so a second program sending to the
// port (or anyone on the network, where the port is not on loopback) cannot mix its values in.
// What the system dropped before we read it (the socket's receive buffer full) is counted too.
#pragma once

#if !defined(_WIN32)

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "live/generic_protocol.h"
#include "scripts/panel_file.h"

namespace gaugehost {

// SCHEME:PORT (on 127.0.0.1) or SCHEME:ADDRESS:PORT, an IPv4 address, as an option names it.
// Throws UsageError otherwise.
std::pair<std::string, int> parse_endpoint(const std::string& given, const std::string& scheme, const std::string& option,
                                           int lowest_port);

// Where to listen: "udp:PORT" (loopback), "udp:ADDRESS:PORT". Throws UsageError otherwise.
struct InputAddress {
  std::string address = "127.0.0.1";
  int port = 0;
  static InputAddress parse(const std::string& given);
  std::string text() const { return "udp:" + address + ":" + std::to_string(port); }
};

// Whose datagrams to read (--input-from): "ADDRESS", any port of it (a simulator started again
// sends from another port), or "ADDRESS:PORT", that one alone. Throws UsageError otherwise.
struct InputSender {
  std::string address;  // dotted IPv4
  std::optional<int> port;
  static InputSender parse(const std::string& given);
  std::string text() const { return port ? address + ":" + std::to_string(*port) : address; }
};

struct InputOptions {
  std::optional<InputSender> from;  // none: the first sender heard
  // The socket's receive buffer in bytes; 0 leaves the system's. A small one lets a test make
  // the system drop datagrams for certain.
  int receive_buffer_bytes = 0;
  // For a recorder: every record is kept for take_records from the first datagram on, at most
  // this many not yet taken; those beyond are dropped and counted (overflow). 0: none kept.
  std::size_t keep_records = 0;
};

// Which chunk of a simulator's output feeds which token.
using InputMap = std::vector<std::pair<int, PanelInput>>;

// Which chunk feeds which token: the panel file's [Inputs], and every other chunk named like a
// token of `names` that no line of [Inputs] already feeds (one chunk a token). Throws GaugeError
// for an input naming a chunk the protocol does not send or one that is a string, and when no
// chunk feeds any token.
InputMap input_mapping(const GenericProtocol& protocol, const PanelFile& file, const TokenNames& names);

// How the input stands, for the page and the recorder's progress.
struct InputStatus {
  std::string source;         // "udp:127.0.0.1:5500"
  std::string sender;         // whose datagrams are read: --input-from's, or the first heard ("" yet)
  bool sender_given = false;  // --input-from named it
  uint64_t datagrams = 0;     // read from the sender
  uint64_t bad = 0;           // of them, not readable, or a value out of range once converted
  uint64_t dropped = 0;       // by the system before they were read: its receive buffer was full
  uint64_t refused = 0;       // from other senders
  std::string refused_from;   // the last sender refused ("" none)
  uint64_t refused_from_count = 0;  // its datagrams refused since it became the last
  uint64_t overflow = 0;      // records a recorder did not take in time (beyond its bound)
  double rate = 0.0;          // datagrams from the sender in the last second
  std::optional<double> age;  // seconds since the sender's last one; none yet: nullopt
  std::string last_error;     // why the last bad one was bad
};

// One record as it arrived: each token's value in the token's unit, that is the chunk's value
// after its [Inputs] factor and offset and before the token's scale, so a recorder writes what
// the simulator sent and not its round trip through the raw value.
struct InputRecord {
  std::chrono::steady_clock::time_point at;
  std::vector<std::pair<uint32_t, double>> values;  // token, value in its unit; in the map's order
};

// [any thread] Every method may be called from any thread; the reading runs on a thread of its own.
class SimInput {
 public:
  using Clock = std::chrono::steady_clock;

  // Binds the socket and starts reading. Throws GaugeError when the address cannot be bound.
  SimInput(const InputAddress& address, GenericProtocol protocol, InputMap mapping, InputOptions options = {});
  ~SimInput();
  SimInput(const SimInput&) = delete;
  SimInput& operator=(const SimInput&) = delete;

  // The port bound (the one asked for, or the one the system gave for port 0).
  int port() const { return port_; }
  // The latest raw value of each token fed since the last take.
  std::map<uint32_t, double> take();
  // The oldest records not yet taken, at most `most` of them, with their arrival times (with
  // InputOptions::keep_records; none else).
  std::vector<InputRecord> take_records(std::size_t most = SIZE_MAX);
  InputStatus status() const;
  // How long since the sender's last datagram; nullopt before the first.
  std::optional<Clock::duration> since_last() const;
  // The value the sender last sent in a chunk (as sent), whatever the map; nullopt before any.
  std::optional<double> chunk_value(int chunk) const;
  const GenericProtocol& protocol() const { return protocol_; }
  // The map datagrams are read with, as it stands.
  InputMap mapping() const;
  // Reads every datagram from now on with another map (a panel file loaded again): the one
  // before is replaced whole, between two datagrams.
  void remap(InputMap mapping);
  // Stops reading, within a tenth of a second; what was read stays to take. Once is enough.
  void stop();

 private:
  void read_loop();
  void receive(const char* data, std::size_t size, Clock::time_point now);
  void note_bad(const std::string& why);

  const GenericProtocol protocol_;
  const InputOptions options_;
  std::string source_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread reader_;

  mutable std::mutex mutex_;  // guards what follows
  InputMap mapping_;
  std::map<uint32_t, double> latest_;
  std::vector<std::optional<double>> chunk_values_;  // by chunk
  std::deque<InputRecord> records_;
  // The sender's datagrams by tenth of a second, for the rate: a slot a tenth, ten slots.
  struct RateSlot {
    int64_t tenth = -1;
    uint64_t count = 0;
  };
  RateSlot rate_slots_[10];
  std::optional<Clock::time_point> last_;
  std::optional<std::pair<uint32_t, uint16_t>> sender_;  // address and port, network byte order
  uint64_t datagrams_ = 0, bad_ = 0, dropped_ = 0, refused_ = 0, overflow_ = 0;
  uint32_t system_drops_ = 0;  // the socket's own count, as the system last gave it
  std::string refused_from_;
  uint64_t refused_from_count_ = 0;
  std::string last_error_;
};

// What `--input ADDRESS --protocol FILE` name, listening: the protocol read, its chunks mapped to
// the panel file's tokens (input_mapping). Throws UsageError or GaugeError as those do.
std::shared_ptr<SimInput> open_sim_input(const std::string& address, const std::string& protocol_path,
                                         const PanelFile& file, const TokenNames& names, InputOptions options = {});

}  // namespace gaugehost

#endif
