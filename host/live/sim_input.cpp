// The UDP reader of a simulator's generic-protocol output.
#if !defined(_WIN32)

#include "live/sim_input.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/errors.h"
#include "common/format.h"
#include "common/parse.h"

namespace gaugehost {

InputAddress InputAddress::parse(const std::string& given) {
  if (given.rfind("udp:", 0) != 0) throw UsageError("--input " + quoted(given) + " is not udp:PORT or udp:ADDRESS:PORT");
  const std::string rest = given.substr(4);
  InputAddress a;
  const auto colon = rest.rfind(':');
  const std::string port = colon == std::string::npos ? rest : rest.substr(colon + 1);
  if (colon != std::string::npos) a.address = rest.substr(0, colon);
  in_addr parsed{};
  if (a.address.empty() || inet_pton(AF_INET, a.address.c_str(), &parsed) != 1) {
    throw UsageError("--input " + quoted(given) + ": " + quoted(a.address) + " is not an IPv4 address");
  }
  try {
    a.port = whole(port, 0, 65535, "the --input port");
  } catch (const GaugeError& e) {
    throw UsageError(e.what());
  }
  return a;
}

InputMap input_mapping(const GenericProtocol& protocol, const PanelFile& file, const TokenNames& names) {
  InputMap mapping;
  std::vector<bool> taken(protocol.chunks.size(), false);
  for (const PanelInput& input : file.inputs) {
    const int index = protocol.find(input.chunk);
    const std::string where = file.name + ":" + std::to_string(input.line) + ": ";
    if (index < 0) throw GaugeError(where + "input " + quoted(input.chunk) + " is no chunk of " + protocol.name);
    if (protocol.chunks[index].type == GenericChunk::Type::string) {
      throw GaugeError(where + "chunk " + input.chunk + " is a string, not a value for a token");
    }
    taken[index] = true;
    mapping.emplace_back(index, input);
  }
  // A chunk named like a token feeds it, in the token's unit.
  for (std::size_t i = 0; i < protocol.chunks.size(); ++i) {
    const GenericChunk& chunk = protocol.chunks[i];
    const TokenName* named = names.find(chunk.name);
    if (taken[i] || named == nullptr || chunk.type == GenericChunk::Type::string) continue;
    PanelInput input;
    input.chunk = chunk.name;
    input.token = *named;
    mapping.emplace_back(static_cast<int>(i), input);
  }
  if (mapping.empty()) {
    throw GaugeError("no chunk of " + protocol.name + " feeds a token: map them in the panel file's [Inputs] " +
                     "(CHUNK = TOKEN[, FACTOR[, OFFSET]]), or name them like its tokens");
  }
  return mapping;
}

std::shared_ptr<SimInput> open_sim_input(const std::string& address, const std::string& protocol_path,
                                         const PanelFile& file, const TokenNames& names) {
  const InputAddress where = InputAddress::parse(address);
  GenericProtocol protocol = GenericProtocol::read(protocol_path);
  auto mapping = input_mapping(protocol, file, names);
  return std::make_shared<SimInput>(where, std::move(protocol), std::move(mapping));
}

SimInput::SimInput(const InputAddress& address, GenericProtocol protocol, InputMap mapping)
    : protocol_(std::move(protocol)), mapping_(std::move(mapping)) {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw GaugeError(std::string("cannot make a UDP socket: ") + std::strerror(errno));
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(address.port));
  inet_pton(AF_INET, address.address.c_str(), &at.sin_addr);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    const int error = errno;
    close(fd_);
    throw GaugeError("cannot listen on " + address.text() + " (" + std::strerror(error) + ")");
  }
  socklen_t size = sizeof at;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size);
  port_ = ntohs(at.sin_port);
  source_ = "udp:" + address.address + ":" + std::to_string(port_);
  reader_ = std::thread([this] { read_loop(); });
}

SimInput::~SimInput() {
  stopping_ = true;
  if (reader_.joinable()) reader_.join();
  close(fd_);
}

void SimInput::note_bad(const std::string& why) {
  std::lock_guard lock(mutex_);
  ++bad_;
  last_error_ = why;
}

void SimInput::read_loop() {
  // Signals are the program's to take, on its own threads.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  // One byte more than a datagram may hold, so a larger one shows as larger.
  std::vector<char> buffer(GenericProtocol::MaxDatagramBytes + 1);
  while (!stopping_) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = recv(fd_, buffer.data(), buffer.size(), MSG_TRUNC);
    if (n < 0) continue;
    const auto now = Clock::now();
    {
      std::lock_guard lock(mutex_);
      ++datagrams_;
      last_ = now;
      arrivals_.push_back(now);
      while (!arrivals_.empty() && now - arrivals_.front() > std::chrono::seconds(1)) arrivals_.pop_front();
    }
    std::vector<GenericRecord> records;
    try {
      if (static_cast<std::size_t>(n) > GenericProtocol::MaxDatagramBytes) {
        throw GaugeError("a datagram of " + std::to_string(n) + " bytes (at most " +
                         std::to_string(GenericProtocol::MaxDatagramBytes) + ")");
      }
      records = protocol_.decode(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    } catch (const GaugeError& e) {
      note_bad(e.what());
      continue;
    }
    std::lock_guard lock(mutex_);
    for (const GenericRecord& record : records) {
      std::map<uint32_t, double> values;
      for (const auto& [index, input] : mapping_) {
        if (const auto& value = record[static_cast<std::size_t>(index)]) values[input.token.token] = input.raw(*value);
      }
      for (const auto& [token, value] : values) latest_[token] = value;
      if (!keep_records_) continue;
      if (records_.size() >= MaxPending) {
        ++bad_;
        last_error_ = "more records than the recorder took in time";
        continue;
      }
      records_.emplace_back(now, std::move(values));
    }
  }
}

InputMap SimInput::mapping() const {
  std::lock_guard lock(mutex_);
  return mapping_;
}

void SimInput::remap(InputMap mapping) {
  std::lock_guard lock(mutex_);
  mapping_ = std::move(mapping);
}

std::map<uint32_t, double> SimInput::take() {
  std::lock_guard lock(mutex_);
  std::map<uint32_t, double> taken;
  taken.swap(latest_);
  return taken;
}

std::vector<std::pair<SimInput::Clock::time_point, std::map<uint32_t, double>>> SimInput::take_records() {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<Clock::time_point, std::map<uint32_t, double>>> taken(std::make_move_iterator(records_.begin()),
                                                                             std::make_move_iterator(records_.end()));
  records_.clear();
  return taken;
}

InputStatus SimInput::status() const {
  std::lock_guard lock(mutex_);
  InputStatus s;
  s.source = source_;
  s.datagrams = datagrams_;
  s.bad = bad_;
  const auto now = Clock::now();
  std::size_t recent = 0;
  for (const auto& t : arrivals_) recent += now - t <= std::chrono::seconds(1) ? 1 : 0;
  s.rate = static_cast<double>(recent);
  if (last_) s.age = std::chrono::duration<double>(now - *last_).count();
  s.last_error = last_error_;
  return s;
}

}  // namespace gaugehost

#endif
