// Key events out to a running simulator: the panel file's [Outputs] read and refused where they
// cannot be used, the value each sends (a toggle and a step from what the simulator last sent of
// the property), and the link to a loopback stand-in of the simulator's property server: each
// command set and asked back, a simulator that is not there, does not answer or answers garbage
// counted and never in the way, the queue bounded.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.h"
#include "error_of.h"
#include "eventually.h"
#include "live/generic_protocol.h"
#include "live/sim_output.h"
#include "scripts/panel_file.h"

namespace gaugehost {
namespace {

const std::string Protocol =
    "<?xml version=\"1.0\"?>\n<PropertyList><generic><output>\n"
    "<chunk><name>mstr</name><type>bool</type><node>/controls/switches/master-bat</node></chunk>\n"
    "<chunk><name>dim</name><type>float</type><node>/controls/lighting/instruments-norm</node>"
    "<factor>100</factor><offset>5</offset></chunk>\n"
    "<chunk><name>tail</name><type>string</type><node>/sim/tail</node></chunk>\n"
    "<chunk><name>free</name><type>float</type></chunk>\n"
    "</output></generic></PropertyList>\n";

PanelFile outputs(const std::string& lines) { return PanelFile::parse("[Outputs]\n" + lines, "p.cfg"); }

TEST(PanelFileOutputs, LinesAreReadAndRefusedWithTheirLine) {
  const PanelFile file = outputs(
      "66241 = /controls/switches/master-bat, toggle\n"
      "0x10 = dim, add, 0.1, 0, 1   // a step, within 0..1\n"
      "7 = /sim/x[1]/y_z-w.v, SET, -2.5\n");
  ASSERT_EQ(file.outputs.size(), 3u);
  EXPECT_EQ(file.outputs[0].event, 66241u);
  EXPECT_EQ(file.outputs[0].action, PanelOutput::Action::toggle);
  EXPECT_EQ(file.outputs[1].event, 16u);
  EXPECT_EQ(file.outputs[1].property, "dim");
  EXPECT_EQ(file.outputs[1].high, 1.0);
  EXPECT_EQ(file.outputs[2].action, PanelOutput::Action::set);
  EXPECT_EQ(file.outputs[2].value, -2.5);
  EXPECT_EQ(file.outputs[2].line, 4);

  const struct {
    const char* line;
    const char* message;
  } refused[] = {
      {"1 = /a", "p.cfg:2: an output is EVENT = PROPERTY, toggle | set, VALUE | add, STEP[, LOW, HIGH]"},
      {"1 = /a, toggle, 1", "an output is EVENT"},
      {"1 = /a, set", "an output is EVENT"},
      {"1 = /a, flip", "an output is EVENT"},
      {"1 = /a, add, 1, 2", "an output is EVENT"},
      // A property goes into a line of the simulator's text protocol: nothing may end the line.
      {"1 = /a b, toggle", "is no property path"},
      {"1 = /a\rset /b 1, toggle", "is no property path"},
      {"1 = /a;b, toggle", "is no property path"},
      {"1 = /a, set, nan", "value \"nan\" is not a number from -1e9 to 1e9"},
      {"1 = /a, set, 2e9", "is not a number from -1e9 to 1e9"},
      {"1 = /a, add, 1, 5, 2", "low 5 is above high 2"},
      {"x = /a, toggle", "p.cfg:2:"},
  };
  for (const auto& c : refused) {
    EXPECT_NE(error_of([&] { outputs(std::string(c.line) + "\n"); }).find(c.message), std::string::npos) << c.line;
  }
  // One line a key event, however it is written.
  EXPECT_NE(error_of([] { outputs("5 = /a, toggle\n0x5 = /b, set, 1\n"); })
                .find("p.cfg:3: key event 5 has an output already, on line 2"),
            std::string::npos);
  EXPECT_NE(error_of([] { outputs("5 = /" + std::string(300, 'a') + ", toggle\n"); }).find("is no property path"),
            std::string::npos);
}

TEST(OutputMapping, PropertiesAndTheChunksThatCarryTheirValues) {
  const GenericProtocol protocol = GenericProtocol::parse(Protocol, "fg.xml");
  const OutputMap map = output_mapping(&protocol, outputs(
                                                      "1 = /controls/switches/master-bat, toggle\n"
                                                      "2 = dim, add, 0.25, 0, 1\n"
                                                      "3 = /controls/engines/engine/starter, set, 1\n"));
  EXPECT_EQ(map.at(1).path, "/controls/switches/master-bat");
  EXPECT_EQ(map.at(1).chunk, 0);
  EXPECT_EQ(map.at(2).path, "/controls/lighting/instruments-norm");
  EXPECT_EQ(map.at(2).chunk, 1);
  EXPECT_EQ(map.at(3).chunk, -1);  // a set needs no value of the simulator's

  const struct {
    const char* lines;
    bool protocol;
    const char* message;
  } refused[] = {
      {"1 = flaps, set, 1\n", true, "p.cfg:2: output \"flaps\" is no property path, and fg.xml sends no chunk of that name"},
      {"1 = mstr, set, 1\n", false, "no --protocol names chunks"},
      {"1 = free, set, 1\n", true, "chunk \"free\" of fg.xml has no <node> to set"},
      {"1 = /controls/flaps, toggle\n", true, "a toggle of /controls/flaps starts from the value the simulator sends"},
      {"1 = /sim/tail, add, 1\n", true, "a step of /sim/tail starts from"},
      {"1 = /controls/switches/master-bat, toggle\n", false, "no --protocol is given"},
  };
  for (const auto& c : refused) {
    EXPECT_NE(error_of([&] { output_mapping(c.protocol ? &protocol : nullptr, outputs(c.lines)); }).find(c.message),
              std::string::npos)
        << c.lines;
  }
}

TEST(OutputMapping, EachActionsValueComesFromWhatTheSimulatorLastSent) {
  const GenericProtocol protocol = GenericProtocol::parse(Protocol, "fg.xml");
  const OutputMap map = output_mapping(&protocol, outputs(
                                                      "1 = mstr, toggle\n"
                                                      "2 = dim, add, 0.25, 0, 1\n"
                                                      "3 = dim, add, -0.25\n"
                                                      "4 = /a, set, 7\n"));
  const struct {
    uint32_t event;
    std::optional<double> sent;  // as the chunk came (dim: x 100 + 5)
    std::optional<double> value;
  } cases[] = {
      {1, 0.0, 1.0},   {1, 1.0, 0.0},   {1, 0.5, 0.0},     // any value but 0 counts as on
      {2, 55.0, 0.75}, {2, 105.0, 1.0}, {3, 5.0, -0.25},  // undone of factor and offset; kept within bounds
      {4, std::nullopt, 7.0},                              // a set needs nothing
  };
  for (const auto& c : cases) {
    const OutputValue v = output_value(map.at(c.event), &protocol, c.sent);
    EXPECT_EQ(v.value, c.value) << c.event << " from " << c.sent.value_or(-1);
  }
  // Nothing came yet: no value is made up.
  const OutputValue none = output_value(map.at(1), &protocol, std::nullopt);
  EXPECT_FALSE(none.value);
  EXPECT_EQ(none.why_not, "the simulator has not sent /controls/switches/master-bat yet");
  EXPECT_EQ(set_command("/a", 1.0), "set /a 1");
  EXPECT_EQ(set_command("/a", -0.0), "set /a 0");
  EXPECT_EQ(set_command("/a", 0.1), "set /a 0.1");
}

// A stand-in of the simulator's property server on a loopback port: it keeps every line it is
// sent, answers `get PATH` with the value last set (or `answer` when it is given), and can be
// made silent.
class PropertyServer {
 public:
  PropertyServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    socklen_t size = sizeof at;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size);
    port_ = ntohs(at.sin_port);
    listen(fd_, 4);
    thread_ = std::thread([this] { serve(); });
  }
  ~PropertyServer() {
    stopping_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::atomic<bool> silent{false};
  std::string answer;  // set before the first connection

 private:
  void serve() {
    while (!stopping_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int client = accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      std::string got, value = "0";
      while (!stopping_) {
        pollfd c{client, POLLIN, 0};
        if (poll(&c, 1, 50) <= 0) continue;
        char buffer[512];
        const ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
        for (auto end = got.find("\r\n"); end != std::string::npos; end = got.find("\r\n")) {
          const std::string line = got.substr(0, end);
          got.erase(0, end + 2);
          {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
          }
          if (line.rfind("set ", 0) == 0) value = line.substr(line.rfind(' ') + 1);
          if (line.rfind("get ", 0) == 0 && !silent) {
            const std::string reply = (answer.empty() ? value : answer) + "\r\n";
            send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
          }
        }
      }
      close(client);
    }
  }

  int fd_ = -1, port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

OutputOptions quick() {
  OutputOptions o;
  o.retry_most = std::chrono::milliseconds(200);
  o.answer_within = std::chrono::milliseconds(1000);
  return o;
}

TEST(SimOutputLink, EachCommandIsSetThenAskedBack) {
  PropertyServer server;
  SimOutput output({"127.0.0.1", server.port()}, quick());
  ASSERT_TRUE(output.send("/controls/switches/master-bat", 1.0));
  ASSERT_TRUE(eventually([&] { return output.status().answered == 1; }));
  const OutputStatus s = output.status();
  EXPECT_TRUE(s.connected);
  EXPECT_TRUE(s.answers);
  EXPECT_EQ(s.sent, 1u);
  EXPECT_EQ(s.failed, 0u);
  EXPECT_EQ(s.last_sent, "set /controls/switches/master-bat 1");
  EXPECT_EQ(s.last_answer, "/controls/switches/master-bat = 1");
  // No prompts; the property set and read back, and nothing else touched.
  const std::vector<std::string> lines = server.lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "data");
  EXPECT_EQ(lines[1], "set /controls/switches/master-bat 1");
  EXPECT_EQ(lines[2], "get /controls/switches/master-bat");
  for (std::size_t k = 3; k < lines.size(); ++k) EXPECT_EQ(lines[k], "get /sim/time/elapsed-sec");
}

TEST(SimOutputLink, ASimulatorThatIsNotThereCostsACountedFailure) {
  // A port nobody listens on: bound, then closed.
  int port = 0;
  {
    PropertyServer gone;
    port = gone.port();
  }
  SimOutput output({"127.0.0.1", port}, quick());
  const auto before = std::chrono::steady_clock::now();
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(output.send("/a", k));
  // Sending never waits for the link.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  ASSERT_TRUE(eventually([&] { return output.status().failed == 3; }));
  const OutputStatus s = output.status();
  EXPECT_FALSE(s.connected);
  EXPECT_EQ(s.sent, 0u);
  EXPECT_NE(s.last_error.find("cannot reach the simulator at tcp:127.0.0.1:" + std::to_string(port)), std::string::npos)
      << s.last_error;
}

TEST(SimOutputLink, SilenceAndGarbageAreFailuresAndTheLinkIsMadeAgain) {
  {
    PropertyServer server;
    server.silent = true;
    SimOutput output({"127.0.0.1", server.port()}, quick());
    output.send("/a", 1);
    ASSERT_TRUE(eventually([&] { return output.status().failed == 1; }));
    EXPECT_NE(output.status().last_error.find("set /a 1: the simulator did not answer within 1000 ms"), std::string::npos)
        << output.status().last_error;
    // It answers again: the link is made again (its idle question answered), and the next
    // command goes through.
    server.silent = false;
    ASSERT_TRUE(eventually([&] { return output.status().answers; }));
    output.send("/a", 0);
    ASSERT_TRUE(eventually([&] { return output.status().answered == 1; }));
  }
  {
    PropertyServer server;
    server.answer = std::string(SimOutput::MaxAnswerBytes + 10, 'x');
    SimOutput output({"127.0.0.1", server.port()}, quick());
    output.send("/a", 1);
    ASSERT_TRUE(eventually([&] { return output.status().failed == 1; }));
    EXPECT_NE(output.status().last_error.find("answered a line longer than 4096 bytes: xxx"), std::string::npos);
    EXPECT_LT(output.status().last_error.size(), 300u);
  }
}

TEST(SimOutputLink, WhatWaitsIsBounded) {
  OutputOptions options = quick();
  options.max_queued = 4;
  {
    // No link: the commands wait for one (a second at most), four of them.
    int port = 0;
    {
      PropertyServer gone;
      port = gone.port();
    }
    SimOutput output({"127.0.0.1", port}, options);
    int taken = 0;
    for (int k = 0; k < 50; ++k) taken += output.send("/a", k) ? 1 : 0;
    EXPECT_EQ(taken, 4);
    EXPECT_EQ(output.status().dropped, 46u);
    EXPECT_EQ(output.status().queued, 50u);
  }
  {
    // A simulator that takes the commands and never answers: four wait for their answers and
    // four to be sent; the rest are dropped, and the four sent fail with the link.
    PropertyServer server;
    server.silent = true;
    SimOutput output({"127.0.0.1", server.port()}, options);
    ASSERT_TRUE(eventually([&] { return output.status().connected; }));
    int taken = 0;
    for (int k = 0; k < 50; ++k) {
      taken += output.send("/a", k) ? 1 : 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_LE(taken, 8);
    EXPECT_EQ(output.status().dropped, static_cast<uint64_t>(50 - taken));
    ASSERT_TRUE(eventually([&] { return output.status().failed >= 4; }));
  }
}

TEST(SimOutputLink, TheAddressIsTcpAndAPort) {
  EXPECT_EQ(OutputAddress::parse("tcp:5501").text(), "tcp:127.0.0.1:5501");
  EXPECT_EQ(OutputAddress::parse("tcp:10.0.0.2:5501").text(), "tcp:10.0.0.2:5501");
  for (const char* bad : {"udp:5501", "tcp:0", "tcp:70000", "tcp:host:5501", "5501"}) {
    EXPECT_THROW(OutputAddress::parse(bad), UsageError) << bad;
  }
}

}  // namespace
}  // namespace gaugehost
