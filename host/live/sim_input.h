// Values from a running flight simulator: the datagrams of its generic-protocol output
// (live/generic_protocol.h) on a UDP port, read on a thread of their own and decoded into
// the latest raw value of each token the panel file's [Inputs] (or a chunk named like a token)
// feeds. Whoever draws takes what came without waiting; a datagram that cannot be read is
// counted and its reason kept, never fatal. Memory stays bounded however fast datagrams come:
// only the latest value of each token is kept, and at most MaxPending records for a recorder.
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

// Where to listen: "udp:PORT" (loopback), "udp:ADDRESS:PORT". Throws UsageError otherwise.
struct InputAddress {
  std::string address = "127.0.0.1";
  int port = 0;
  static InputAddress parse(const std::string& given);
  std::string text() const { return "udp:" + address + ":" + std::to_string(port); }
};

// Which chunk of a simulator's output feeds which token.
using InputMap = std::vector<std::pair<int, PanelInput>>;

// Which chunk feeds which token: the panel file's [Inputs], and every other chunk named like a
// token of `names`. Throws GaugeError for an input naming a chunk the protocol does not send or
// one that is a string, and when no chunk feeds any token.
InputMap input_mapping(const GenericProtocol& protocol, const PanelFile& file, const TokenNames& names);

// How the input stands, for the page and the recorder's progress.
struct InputStatus {
  std::string source;         // "udp:127.0.0.1:5500"
  uint64_t datagrams = 0;     // read
  uint64_t bad = 0;           // of them, not readable
  double rate = 0.0;          // datagrams in the last second
  std::optional<double> age;  // seconds since the last one; none yet: nullopt
  std::string last_error;     // why the last bad one was bad
};

class SimInput {
 public:
  static constexpr std::size_t MaxPending = 100000;
  using Clock = std::chrono::steady_clock;

  // Binds the socket and starts reading. Throws GaugeError when the address cannot be bound.
  SimInput(const InputAddress& address, GenericProtocol protocol, InputMap mapping);
  ~SimInput();
  SimInput(const SimInput&) = delete;
  SimInput& operator=(const SimInput&) = delete;

  // The port bound (the one asked for, or the one the system gave for port 0).
  int port() const { return port_; }
  // The latest raw value of each token fed since the last take.
  std::map<uint32_t, double> take();
  // Every record since the last call, with its arrival time, oldest first (for a recorder; those
  // beyond MaxPending are dropped and counted as bad).
  std::vector<std::pair<Clock::time_point, std::map<uint32_t, double>>> take_records();
  InputStatus status() const;
  const GenericProtocol& protocol() const { return protocol_; }
  // The map datagrams are read with, as it stands.
  InputMap mapping() const;
  // Reads every datagram from now on with another map (a panel file loaded again): the one
  // before is replaced whole, between two datagrams.
  void remap(InputMap mapping);

 private:
  void read_loop();
  void note_bad(const std::string& why);

  const GenericProtocol protocol_;
  std::string source_;
  int fd_ = -1;
  int port_ = 0;
  bool keep_records_ = false;
  std::atomic<bool> stopping_{false};
  std::thread reader_;

  mutable std::mutex mutex_;  // guards what follows
  InputMap mapping_;
  std::map<uint32_t, double> latest_;
  std::deque<std::pair<Clock::time_point, std::map<uint32_t, double>>> records_;
  std::deque<Clock::time_point> arrivals_;  // of the last second
  std::optional<Clock::time_point> last_;
  uint64_t datagrams_ = 0, bad_ = 0;
  std::string last_error_;

 public:
  // Keep every record for take_records (a recorder); off by default.
  void keep_records() {
    std::lock_guard lock(mutex_);
    keep_records_ = true;
  }
};

// What `--input ADDRESS --protocol FILE` name, listening: the protocol read, its chunks mapped to
// the panel file's tokens (input_mapping). Throws UsageError or GaugeError as those do.
std::shared_ptr<SimInput> open_sim_input(const std::string& address, const std::string& protocol_path,
                                         const PanelFile& file, const TokenNames& names);

}  // namespace gaugehost

#endif
