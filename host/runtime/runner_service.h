// The module runner's side of the messages (remote/messages.h): one module loaded into this
// process, driven request by request, each answered with what its elements show and what it did.
//
// The runner program (runner_main.cpp) reads requests from its standard input and writes the
// answers to its standard output; in_process_runner() answers in the calling process instead,
// through the same encoded messages, for the build that has no runner process (Windows) and for
// tests.
#pragma once

#include <cstdint>
#include <memory>

#include "protocol/messages.h"
#include "protocol/runner_link.h"
#include "runtime/gauge.h"

namespace gaugehost {

class RunnerService {
 public:
  RunnerService();
  ~RunnerService();
  RunnerService(const RunnerService&) = delete;
  RunnerService& operator=(const RunnerService&) = delete;

  // Runs one request. A fault of the module or of the request comes back as the answer's error.
  Answer handle(const Request& request);
  // The same on encoded bytes; bytes that are no request are a ProtocolError.
  Bytes answer(const uint8_t* data, std::size_t size);

 private:
  void run(const Request& request, Answer& answer);
  void report(Answer& answer);
  Gauge& loaded();

  std::unique_ptr<Gauge> gauge_;
};

// A runner in this process (the path is loaded by the first request).
std::unique_ptr<RunnerLink> in_process_runner(const std::string& path);

// The runner program: greets on `out`, then answers every request read from `in` until it ends.
// Returns the program's exit status.
int serve_runner(int in, int out);

}  // namespace gaugehost
