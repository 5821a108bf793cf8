// The UDP reader of a simulator's generic-protocol output.
#if !defined(_WIN32)

#include "live/sim_input.h"

#include <arpa/inet.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>
#include <tuple>

#include "common/errors.h"
#include "common/format.h"
#include "common/parse.h"

namespace gaugehost {

std::pair<std::string, int> parse_endpoint(const std::string& given, const std::string& scheme, const std::string& option,
                                           int lowest_port) {
  const std::string prefix = scheme + ":";
  // rfind from position 0 can only match at the start, so this is a starts-with test.
  if (given.rfind(prefix, 0) != 0) {
    throw UsageError(option + " " + quoted(given) + " is not " + prefix + "PORT or " + prefix + "ADDRESS:PORT");
  }
  const std::string rest = given.substr(prefix.size());
  std::string address = "127.0.0.1";
  const auto colon = rest.rfind(':');
  const std::string port = colon == std::string::npos ? rest : rest.substr(colon + 1);
  if (colon != std::string::npos) address = rest.substr(0, colon);
  in_addr parsed{};
  if (address.empty() || inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
    throw UsageError(option + " " + quoted(given) + ": " + quoted(address) + " is not an IPv4 address");
  }
  try {
    return {address, whole(port, lowest_port, 65535, "the " + option + " port")};
  } catch (const GaugeError& e) {
    // A range or number error from whole becomes a UsageError with the same words.
    throw UsageError(e.what());
  }
}

InputAddress InputAddress::parse(const std::string& given) {
  InputAddress a;
  // The lowest port here is 0, so port 0 is accepted. The constructor then reads back the port the
  // system chose.
  std::tie(a.address, a.port) = parse_endpoint(given, "udp", "--input", 0);
  return a;
}

InputSender InputSender::parse(const std::string& given) {
  InputSender sender;
  // With no colon, substr(0, npos) takes the whole text and the port stays unset, so read_loop
  // takes datagrams from any port of that address.
  const auto colon = given.find(':');
  sender.address = given.substr(0, colon);
  in_addr parsed{};
  if (sender.address.empty() || inet_pton(AF_INET, sender.address.c_str(), &parsed) != 1) {
    throw UsageError("--input-from " + quoted(given) + " is not an IPv4 address, or ADDRESS:PORT");
  }
  if (colon != std::string::npos) {
    try {
      // An explicit port must be from 1 to 65535.
      sender.port = whole(given.substr(colon + 1), 1, 65535, "the --input-from port");
    } catch (const GaugeError& e) {
      throw UsageError(e.what());
    }
  }
  return sender;
}

InputMap input_mapping(const GenericProtocol& protocol, const PanelFile& file, const TokenNames& names) {
  InputMap mapping;
  std::vector<bool> taken(protocol.chunks.size(), false);
  std::set<uint32_t> fed;
  // Explicit [Inputs] entries come first and mark their chunks taken. Each must name a chunk of
  // the protocol that is not a string, and errors cite the panel file's name and line.
  for (const PanelInput& input : file.inputs) {
    const int index = protocol.find(input.chunk);
    const std::string where = file.name + ":" + std::to_string(input.line) + ": ";
    if (index < 0) throw GaugeError(where + "input " + quoted(input.chunk) + " is no chunk of " + protocol.name);
    if (protocol.chunks[index].type == GenericChunk::Type::string) {
      throw GaugeError(where + "chunk " + input.chunk + " is a string, not a value for a token");
    }
    taken[index] = true;
    fed.insert(input.token.token);
    mapping.emplace_back(index, input);
  }
  // A chunk named like a token feeds it, in the token's unit, unless [Inputs] gives the token
  // another chunk (or another name of the token came first): a token fed twice would flip
  // between its two values.
  for (std::size_t i = 0; i < protocol.chunks.size(); ++i) {
    const GenericChunk& chunk = protocol.chunks[i];
    const TokenName* named = names.find(chunk.name);
    if (taken[i] || named == nullptr || chunk.type == GenericChunk::Type::string) continue;
    // insert reports false when the token is already fed, whether by an explicit entry or by an
    // earlier chunk; such a chunk is skipped.
    if (!fed.insert(named->token).second) continue;
    PanelInput input;
    input.chunk = chunk.name;
    input.token = *named;
    mapping.emplace_back(static_cast<int>(i), input);
  }
  // A mapping that feeds nothing is refused, since no token would ever change.
  if (mapping.empty()) {
    throw GaugeError("no chunk of " + protocol.name + " feeds a token: map them in the panel file's [Inputs] " +
                     "(CHUNK = TOKEN[, FACTOR[, OFFSET]]), or name them like its tokens");
  }
  return mapping;
}

std::shared_ptr<SimInput> open_sim_input(const std::string& address, const std::string& protocol_path,
                                         const PanelFile& file, const TokenNames& names, InputOptions options) {
  const InputAddress where = InputAddress::parse(address);
  GenericProtocol protocol = GenericProtocol::read(protocol_path);
  auto mapping = input_mapping(protocol, file, names);
  return std::make_shared<SimInput>(where, std::move(protocol), std::move(mapping), std::move(options));
}

SimInput::SimInput(const InputAddress& address, GenericProtocol protocol, InputMap mapping, InputOptions options)
    : protocol_(std::move(protocol)), options_(std::move(options)), mapping_(std::move(mapping)) {
  // The socket is made, set up and bound before the reader thread starts, so read_loop finds fd_,
  // port_ and source_ already set.
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw GaugeError(std::string("cannot make a UDP socket: ") + std::strerror(errno));
  // The system's count of what it dropped for want of room comes with each datagram read.
  const int on = 1;
  // Without this option no count arrives with the datagrams, and drops show only through the query
  // in status().
  setsockopt(fd_, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
  if (options_.receive_buffer_bytes > 0) {
    // The receive buffer is set only when a positive size is given; otherwise the system's default
    // stands.
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &options_.receive_buffer_bytes, sizeof options_.receive_buffer_bytes);
  }
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(address.port));
  inet_pton(AF_INET, address.address.c_str(), &at.sin_addr);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    const int error = errno;
    // A constructor that throws runs no destructor, so the descriptor is closed here before the
    // error is raised.
    close(fd_);
    throw GaugeError("cannot listen on " + address.text() + " (" + std::strerror(error) + ")");
  }
  socklen_t size = sizeof at;
  // getsockname reports the port actually bound, which matters when port 0 was given.
  getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size);
  port_ = ntohs(at.sin_port);
  source_ = "udp:" + address.address + ":" + std::to_string(port_);
  reader_ = std::thread([this] { read_loop(); });
}

SimInput::~SimInput() {
  stop();
  // stop() joins the reader first, so the descriptor is closed only after nothing polls it.
  close(fd_);
}

void SimInput::stop() {
  // read_loop checks the flag after each poll, which waits at most 100 ms, and between datagrams,
  // so a join waits about that long at most.
  stopping_ = true;
  if (reader_.joinable()) reader_.join();
}

void SimInput::note_bad(const std::string& why) {
  std::lock_guard lock(mutex_);
  ++bad_;
  last_error_ = why;
}

namespace {

std::string sender_text(uint32_t address, uint16_t port) {
  // address and port are in network byte order, as sockaddr_in holds them. inet_ntop takes the
  // address as it is, and only the port needs ntohs.
  char text[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = address;
  inet_ntop(AF_INET, &a, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(port));
}

}  // namespace

void SimInput::read_loop() {
  // Signals are the program's to take, on its own threads.
  sigset_t all;
  sigfillset(&all);
  // Every signal is blocked on this thread, so the program's other threads receive them.
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  // One byte more than a datagram may hold, so a larger one shows as larger.
  std::vector<char> buffer(GenericProtocol::MaxDatagramBytes + 1);
  in_addr given{};
  // The --input-from address is parsed once here rather than for each datagram.
  if (options_.from) inet_pton(AF_INET, options_.from->address.c_str(), &given);
  // The control buffer is room for one 32-bit drop count, aligned for cmsghdr.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint32_t))];
  while (!stopping_) {
    pollfd p{fd_, POLLIN, 0};
    // A timeout or a failed poll both go back to the stop check.
    if (poll(&p, 1, 100) <= 0) continue;
    // Whatever waits, a bounded run at a time, so a flood cannot keep the loop from its stop.
    for (int n = 0; n < 1024 && !stopping_; ++n) {
      sockaddr_in from{};
      iovec io{buffer.data(), buffer.size()};
      msghdr message{};
      message.msg_name = &from;
      message.msg_namelen = sizeof from;
      message.msg_iov = &io;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      // MSG_TRUNC makes recvmsg return a datagram's full length even when it exceeds the buffer,
      // so receive can refuse it by size. MSG_DONTWAIT ends the run as soon as the queue is empty.
      const ssize_t size = recvmsg(fd_, &message, MSG_DONTWAIT | MSG_TRUNC);
      if (size < 0) break;
      const auto now = Clock::now();
      std::unique_lock lock(mutex_);
      // The system's count is the socket's whole count when the datagram was queued, and only
      // grows (modulo 2^32).
      for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_RXQ_OVFL || c->cmsg_len < CMSG_LEN(sizeof(uint32_t))) continue;
        uint32_t count = 0;
        std::memcpy(&count, CMSG_DATA(c), sizeof count);
        // Unsigned subtraction followed by a signed cast measures the forward distance across
        // wraparound. For example, system_drops_ 0xFFFFFFF0 and count 0x10 give 32. A count not
        // ahead of the last one adds nothing.
        if (const auto ahead = static_cast<int32_t>(count - system_drops_); ahead > 0) {
          dropped_ += static_cast<uint64_t>(ahead);
          system_drops_ = count;
        }
      }
      const uint32_t address = from.sin_addr.s_addr;
      const uint16_t port = from.sin_port;
      bool ours = false;
      // With --input-from, any datagram from that address (and from that port, if one was given)
      // is taken, and sender_ follows it. Without it, the first sender is kept, and any datagram
      // from another address or port is refused.
      if (options_.from) {
        ours = address == given.s_addr && (!options_.from->port || ntohs(port) == *options_.from->port);
        if (ours) sender_ = {address, port};
      } else {
        if (!sender_) sender_ = {address, port};
        ours = sender_->first == address && sender_->second == port;
      }
      if (!ours) {
        ++refused_;
        const std::string who = sender_text(address, port);
        // refused_from_count_ counts refusals in a row from the same sender. A new sender resets
        // it, and the increment below brings it to 1.
        if (who != refused_from_) {
          refused_from_ = who;
          refused_from_count_ = 0;
        }
        ++refused_from_count_;
        continue;
      }
      ++datagrams_;
      last_ = now;
      // Ten slots each cover a tenth of a second, indexed by tenth % 10. A slot still holding an
      // older tenth is reset before it counts, so tenth 12345 reuses slot 5.
      const int64_t tenth = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() / 100;
      RateSlot& slot = rate_slots_[tenth % 10];
      if (slot.tenth != tenth) slot = {tenth, 0};
      ++slot.count;
      // receive locks mutex_ itself, so it is released before the call.
      lock.unlock();
      receive(buffer.data(), static_cast<std::size_t>(size), now);
    }
  }
}

void SimInput::receive(const char* data, std::size_t size, Clock::time_point now) {
  std::vector<GenericRecord> records;
  try {
    // A datagram at or above the buffer's extra byte is refused here, before decode.
    if (size > GenericProtocol::MaxDatagramBytes) {
      throw GaugeError("a datagram of " + std::to_string(size) + " bytes (at most " +
                       std::to_string(GenericProtocol::MaxDatagramBytes) + ")");
    }
    records = protocol_.decode(std::string_view(data, size));
  } catch (const GaugeError& e) {
    // A datagram that cannot be decoded counts as bad and leaves every value as it was.
    note_bad(e.what());
    return;
  }
  std::lock_guard lock(mutex_);
  // Every value converted before any is used: a datagram is taken whole or not at all. A value
  // that came finite and leaves its factor, offset or token scale infinite is out of range; one
  // the simulator sent as it is has been checked by decode.
  std::vector<InputRecord> converted;
  std::vector<std::pair<uint32_t, double>> raws;  // every record's, in order: the last of a token wins
  converted.reserve(records.size());
  for (const GenericRecord& record : records) {
    InputRecord& r = converted.emplace_back(InputRecord{now, {}});
    for (const auto& [index, input] : mapping_) {
      const auto& value = record[static_cast<std::size_t>(index)];
      if (!value) continue;
      const double units = input.units(*value);
      const double raw = input.token.raw(units);
      if (!std::isfinite(units) || !std::isfinite(raw)) {
        ++bad_;
        last_error_ = "field " + input.chunk + " " + shortest_number(*value) +
                      (!std::isfinite(units) ? std::string(" is out of range through its factor and offset")
                       : input.token.name.empty()
                           ? " is out of range for token " + std::to_string(input.token.token)
                           : " is out of range for token " + input.token.name + " (" + std::to_string(input.token.token) + ")");
        // Returning here drops the whole datagram: latest_, chunk_values_ and records_ are not
        // touched yet.
        return;
      }
      r.values.emplace_back(input.token.token, units);
      raws.emplace_back(input.token.token, raw);
    }
  }
  // Only after every record converted does each token take its last raw value.
  for (const auto& [token, raw] : raws) latest_[token] = raw;
  // chunk_values_ is sized to the chunk count when it differs. Each chunk keeps its last present
  // value across datagrams, and an absent value does not clear it.
  if (chunk_values_.size() != protocol_.chunks.size()) chunk_values_.resize(protocol_.chunks.size());
  for (const GenericRecord& record : records) {
    for (std::size_t k = 0; k < record.size() && k < chunk_values_.size(); ++k) {
      if (record[k]) chunk_values_[k] = record[k];
    }
  }
  // With keep_records at 0, no records are queued and overflow_ does not grow.
  if (options_.keep_records == 0) return;
  for (InputRecord& record : converted) {
    // Once the queue is full, newer records are counted in overflow_ and dropped, while older ones
    // wait for take_records.
    if (records_.size() >= options_.keep_records) {
      ++overflow_;
      continue;
    }
    records_.push_back(std::move(record));
  }
}

std::optional<SimInput::Clock::duration> SimInput::since_last() const {
  std::lock_guard lock(mutex_);
  if (!last_) return std::nullopt;
  return Clock::now() - *last_;
}

std::optional<double> SimInput::chunk_value(int chunk) const {
  std::lock_guard lock(mutex_);
  if (chunk < 0 || static_cast<std::size_t>(chunk) >= chunk_values_.size()) return std::nullopt;
  return chunk_values_[static_cast<std::size_t>(chunk)];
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
  // The swap leaves latest_ empty, so each call returns only tokens set since the previous call.
  taken.swap(latest_);
  return taken;
}

std::vector<InputRecord> SimInput::take_records(std::size_t most) {
  std::lock_guard lock(mutex_);
  // At most `most` records are taken, the oldest first; the rest stay queued in order.
  const std::size_t count = std::min(most, records_.size());
  std::vector<InputRecord> taken(std::make_move_iterator(records_.begin()),
                                 std::make_move_iterator(records_.begin() + static_cast<std::ptrdiff_t>(count)));
  records_.erase(records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(count));
  return taken;
}

InputStatus SimInput::status() const {
  std::lock_guard lock(mutex_);
  InputStatus s;
  s.source = source_;
  s.sender_given = options_.from.has_value();
  if (options_.from) s.sender = options_.from->text();
  else if (sender_) s.sender = sender_text(sender_->first, sender_->second);
  s.datagrams = datagrams_;
  s.bad = bad_;
  s.dropped = dropped_;
  // A datagram read brings the count as it stood when that one came; what the system dropped
  // since (a burst, then nothing more read) is asked of the socket as it stands.
  uint32_t memory[SK_MEMINFO_VARS] = {};
  socklen_t size = sizeof memory;
  // The size test makes sure the system filled in the drops slot before it is read.
  if (getsockopt(fd_, SOL_SOCKET, SO_MEMINFO, memory, &size) == 0 && size > SK_MEMINFO_DROPS * sizeof(uint32_t)) {
    // status is const and does not move system_drops_. Drops found here are shown but not stored,
    // and read_loop still counts them once when the next datagram brings the count.
    if (const auto ahead = static_cast<int32_t>(memory[SK_MEMINFO_DROPS] - system_drops_); ahead > 0) {
      s.dropped += static_cast<uint64_t>(ahead);
    }
  }
  s.refused = refused_;
  s.refused_from = refused_from_;
  s.refused_from_count = refused_from_count_;
  s.overflow = overflow_;
  const auto now = Clock::now();
  const int64_t tenth = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() / 100;
  uint64_t recent = 0;
  // Only slots stamped within the last ten tenths count. At tenth 500, slots for 491 to 500 are
  // summed, which gives about the datagrams of the last second.
  for (const RateSlot& slot : rate_slots_) recent += slot.tenth > tenth - 10 ? slot.count : 0;
  s.rate = static_cast<double>(recent);
  if (last_) s.age = std::chrono::duration<double>(now - *last_).count();
  s.last_error = last_error_;
  return s;
}

}  // namespace gaugehost

#endif
