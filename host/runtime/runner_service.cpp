/*
 * RunnerService holds at most one loaded Gauge and turns each request into an answer. handle
 * copies the request's tokens into the process-wide simulator, then run acts on the gauge, then
 * report adds what the elements show and what the module did. An exception from run becomes the
 * answer's error instead of leaving handle. answer() works on encoded bytes; InProcessLink drives
 * it through encode and decode inside the caller's process. serve_runner frames those bytes over
 * two descriptors and returns an exit status: 0 when input ends, 1 when a write fails, 2 for a
 * request it cannot read or decode.
 */
#include "runtime/runner_service.h"

#include <exception>

#include "common/errors.h"
#include "common/files.h"
#include "common/supervisor.h"
#include "protocol/gauge_model.h"
#include "runtime/os_standin.h"
#include "runtime/gauge_report.h"
#include "runtime/simulator.h"

namespace gaugehost {

RunnerService::RunnerService() = default;
RunnerService::~RunnerService() = default;

Gauge& RunnerService::loaded() {
  if (!gauge_) throw GaugeError("no gauge is loaded");
  return *gauge_;
}

void RunnerService::run(const Request& request, Answer& answer) {
  switch (request.kind) {
    case Request::Load: {
      // Dropping the old gauge first means that if Gauge::load throws, gauge_ stays empty rather
      // than holding the previous module.
      gauge_.reset();
      gauge_ = Gauge::load(request.path);
      answer.model = model_of(*gauge_);
      answer.bitmaps = bitmap_bytes(*gauge_);
      break;
    }
    case Request::Start: loaded().start(); break;
    // Every request other than Load and Unload goes through loaded(), which throws when no gauge
    // is loaded; handle turns that into the answer's error.
    case Request::Update: loaded().update(request.count); break;
    case Request::Click: answer.clicked = loaded().click(request.x, request.y); break;
    case Request::Service: loaded().send_service(request.service, request.extra); break;
    case Request::Restart: loaded().restart(); break;
    case Request::End: loaded().end(); break;
    case Request::Unload: gauge_.reset(); break;
  }
}

void RunnerService::report(Answer& answer) {
  Simulator& simulator = Simulator::instance();
  if (gauge_) {
    answer.results = results_of(*gauge_);
    answer.running = gauge_->running();
  }
  answer.key_events = simulator.take_key_events();
  answer.named = simulator.named_values();
  answer.refreshed = simulator.refreshed();
  for (const LibraryCall& call : library_calls()) answer.library_calls.emplace_back(call.function, call.name);
  clear_library_calls();
}

Answer RunnerService::handle(const Request& request) {
  Simulator& simulator = Simulator::instance();
  for (const auto& [token, value] : request.tokens) simulator.set_token(token, value);
  Answer answer;
  try {
    run(request, answer);
  } catch (const std::exception& e) {
    answer.error = e.what();
    // A failed request carries no model or bitmaps, even when Load had already filled them before
    // a later step threw.
    answer.model.reset();
    answer.bitmaps.clear();
    // After a failed Load no gauge remains, so later requests answer "no gauge is loaded".
    if (request.kind == Request::Load) gauge_.reset();
  }
  // report runs after an error too, so the events and library calls of the failed call are still
  // handed out and cleared.
  report(answer);
  return answer;
}

Bytes RunnerService::answer(const uint8_t* data, std::size_t size) {
  return encode(handle(decode_request(data, size)));
}

namespace {

// A runner in this process: every request and answer still goes through the encoded messages,
// so this build sees exactly what a runner process would send.
class InProcessLink : public RunnerLink {
 public:
  void exchange(const Request& request, Answer& answer) override {
    const Bytes in = encode(request);
    const Bytes out = service_.answer(in.data(), in.size());
    decode_answer(out.data(), out.size(), answer);
  }

 private:
  RunnerService service_;
};

}  // namespace

std::unique_ptr<RunnerLink> in_process_runner(const std::string&) { return std::make_unique<InProcessLink>(); }

int serve_runner(int in, int out) {
  RunnerService service;
  if (const Bytes hello = frame(encode_hello()); !write_all(out, hello.data(), hello.size())) return 1;
  for (;;) {
    uint8_t header[4];
    if (!read_all(in, header, 4)) return 0;  // the core closed its end: done
    Bytes request;
    try {
      // frame_length throws ProtocolError for a header it rejects; the runner then exits with
      // status 2 instead of allocating.
      request.resize(frame_length(header));
    } catch (const ProtocolError&) {
      return 2;
    }
    if (!read_all(in, request.data(), request.size())) return 2;
    Bytes answer;
    try {
      answer = service.answer(request.data(), request.size());
    } catch (const ProtocolError&) {
      return 2;
    }
    end_if_over_memory();
    if (const Bytes framed = frame(answer); !write_all(out, framed.data(), framed.size())) return 1;
  }
}

}  // namespace gaugehost
