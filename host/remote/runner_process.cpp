#include "remote/runner_process.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/errors.h"
#include "protocol/call_watch.h"

#include <iostream>
#include <new>
#include <optional>
#include <ostream>
#include <sstream>

#include "common/format.h"
#include "common/module_output.h"
#include "common/supervisor.h"
#include "protocol/messages.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace gaugehost {

namespace {

RunnerStarter& chosen_starter() {
  static RunnerStarter starter;
  return starter;
}

RunnerCommand& chosen_command() {
  static RunnerCommand command;
  return command;
}

}  // namespace

void set_runner_starter(RunnerStarter starter) { chosen_starter() = std::move(starter); }
void set_runner_command(RunnerCommand command) { chosen_command() = std::move(command); }

RunnerStarter runner_starter() {
  if (chosen_starter()) return chosen_starter();
  return [](const std::string& path) { return start_runner_process(runner_program(path), {}, {path}); };
}

std::unique_ptr<RunnerLink> start_runner_process(const std::string& program, const std::vector<std::string>& arguments,
                                                 const std::vector<std::string>& readable) {
  return start_runner_process(program, arguments, readable, std::cerr);
}

#if defined(_WIN32)

std::string runner_program(const std::string&) { return "gaugehost-runner.exe"; }

std::unique_ptr<RunnerLink> start_runner_process(const std::string&, const std::vector<std::string>&,
                                                 const std::vector<std::string>&, std::ostream&) {
  throw GaugeError("this build runs modules in its own process");
}

int run_runner_command(const std::vector<std::string>& arguments, double, std::ostream& out, std::ostream& err) {
  if (!chosen_command()) throw GaugeError("this build runs modules in its own process");
  return chosen_command()(arguments, out, err);
}

#else

std::string runner_program(const std::string& module) {
  if (module.size() > 4 && module.compare(module.size() - 4, 4, ".gau") == 0) {
    if (const char* set = std::getenv("GAUGEHOST_GAU_RUNNER"); set != nullptr && *set != '\0') return set;
  }
  if (const char* set = std::getenv("GAUGEHOST_RUNNER"); set != nullptr && *set != '\0') return set;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "gaugehost-runner";
  std::string path(self, static_cast<std::size_t>(n));
  const auto slash = path.rfind('/');
  return path.substr(0, slash + 1) + "gaugehost-runner";
}

SpawnPlan runner_plan(const std::string& program, const std::vector<std::string>& arguments, bool input,
                      const std::vector<std::string>& readable) {
  SpawnPlan plan;
  plan.readable = readable;
  plan.program = program;
  plan.arguments = arguments;
  plan.input_pipe = input;
  // The module's printing, on the runner's standard error (its standard output is dup'd there
  // too), is read by the host, never passed to its terminal as bytes.
  plan.error_pipe = true;
  // The call page, which the runner maps (and closes) before anything else.
  plan.environment = environment_without({"GAUGEHOST_CALL_PAGE"});
  plan.environment.push_back(std::string("GAUGEHOST_CALL_PAGE=") + SpawnPlan::PageWord);
  plan.page_bytes = sizeof(CallWatch);
  return plan;
}

namespace {

// The module runner's line, on one supervised process. Every wait for it has a deadline of the
// host's own clock: the hello and each request one time limit, its end another. The call page
// only names the call in the message. [the thread that owns the link; usable until a fault]
class ProcessLink : public RunnerLink {
 public:
  // Starts the runner and takes its hello. Throws ChildFaultError when it fails.
  ProcessLink(const std::string& program, const std::vector<std::string>& arguments,
              const std::vector<std::string>& readable, std::ostream& module_text)
      : program_(program),
        limit_(call_time_limit()),
        text_(module_label(readable.empty() ? program : readable.front()), module_text) {
    SpawnPlan plan = runner_plan(program, arguments, true, readable);
    plan.errors = [this](const char* data, std::size_t size) { text_.take(data, size, monotonic_seconds()); };
    process_.emplace(plan);
    process_->grace_seconds = limit_;
    watch_ = new (const_cast<void*>(process_->page())) CallWatch();
    Bytes hello;
    receive(hello, true);
    try {
      check_hello(hello.data(), hello.size());
    } catch (const ProtocolError& e) {
      process_->kill_now();
      fail({ChildFault::Kind::could_not_start, "", program_ + ": " + e.what()});
    }
  }

  // Closing its input ends the runner, which ends and unloads its gauge; one that does not go
  // within the time limit is killed (the supervisor's grace). Its text is read to its end
  // meanwhile, and what was left out said (text_ outlives process_).
  ~ProcessLink() override = default;

  void exchange(const Request& request, Answer& answer) override {
    if (fault_) throw ChildFaultError(*fault_);
    // What a thread of the module wrote between requests, before the answer's own.
    process_->drain_errors();
    // A runner has nothing to say between requests: bytes now are an answer nobody asked for
    // (one sent twice), or its end.
    if (process_->output_waiting()) {
      uint8_t byte = 0;
      if (process_->read_exactly(&byte, 1, monotonic_seconds()) == Supervised::Read::done) {
        process_->kill_now();
        fail({ChildFault::Kind::out_of_step, "", "bytes before it was asked"});
      }
      fail(died(false));
    }
    encode_framed(request, out_);
    if (!process_->send(out_.data(), out_.size())) fail(died(false));
    receive(in_, false);
    try {
      decode_answer(in_.data(), in_.size(), answer);
    } catch (const ProtocolError& e) {
      broken(e.what());
    }
    if (answer.model && request.kind != Request::Load) {
      process_->kill_now();
      fail({ChildFault::Kind::out_of_step, "", "a gauge model in the answer to a request that loads nothing"});
    }
    text_.settle(monotonic_seconds());
  }

 private:
  // The runner has ended (every caller has waited for it or killed it): its last text comes
  // before the fault's words.
  [[noreturn]] void fail(ChildFault fault) {
    fault_ = fault;
    process_->drain_errors();
    text_.finish();
    throw ChildFaultError(std::move(fault));
  }

  // Reads one frame within one time limit from now; throws the fault when it does not come.
  void receive(Bytes& message, bool hello) {
    const double deadline = monotonic_seconds() + limit_;
    uint8_t header[4];
    read_part(header, 4, deadline, hello);
    uint32_t length = 0;
    try {
      length = frame_length(header);
    } catch (const ProtocolError& e) {
      broken(e.what());
    }
    message.resize(length);
    read_part(message.data(), length, deadline, hello);
  }

  void read_part(uint8_t* data, std::size_t size, double deadline, bool hello) {
    switch (process_->read_exactly(data, size, deadline)) {
      case Supervised::Read::done: return;
      case Supervised::Read::deadline: {
        const std::string call = last_call();
        process_->kill_now();
        fail({ChildFault::Kind::hung, call, seconds_text(limit_)});
      }
      case Supervised::Read::closed:
      case Supervised::Read::exited: break;
    }
    fail(died(hello));
  }

  // Bytes that are no message. A runner that dies as it sends them died, and that is the fault,
  // not the bytes (a crash can leave half a frame behind).
  [[noreturn]] void broken(const std::string& what) {
    const std::string call = last_call();
    bool killed = false;
    const int status = process_->wait(monotonic_seconds() + 0.5, &killed);
    if (!killed) fail(Supervised::end_fault(status, call));
    fail({ChildFault::Kind::broke_format, "", what});
  }

  // What became of a runner whose output closed or that ended, as its fault.
  ChildFault died(bool hello) {
    const std::string call = last_call();
    // Its output closed; it may still be on its way out.
    bool killed = false;
    const int status = process_->wait(monotonic_seconds() + limit_, &killed);
    if (killed) return {ChildFault::Kind::hung, call, seconds_text(limit_)};
    ChildFault fault = Supervised::end_fault(status, call);
    if (hello && fault.call.empty()) {
      // Before its hello no module call is under way: it did not start.
      const std::string how = fault.kind == ChildFault::Kind::crashed ? "it stopped on " + fault.detail
                                                                       : "it ended with status " + fault.detail;
      return {ChildFault::Kind::could_not_start, "", program_ + ": " + how + " before it greeted"};
    }
    return fault;
  }

  // The call the runner marked last, in words; empty when it marked none.
  std::string last_call() const { return marked_call(*watch_); }

  std::string program_;
  double limit_;
  ModuleOutput text_;  // the runner's standard error, as the host shows it
  std::optional<Supervised> process_;
  CallWatch* watch_ = nullptr;
  std::optional<ChildFault> fault_;
  Bytes out_, in_;  // the last request and answer as framed and read, their room kept
};

}  // namespace

std::unique_ptr<RunnerLink> start_runner_process(const std::string& program, const std::vector<std::string>& arguments,
                                                 const std::vector<std::string>& readable, std::ostream& module_text) {
  return std::make_unique<ProcessLink>(program, arguments, readable, module_text);
}

namespace {

// A runner's report as the terminal is given it: every line escaped (terminal_text), each ended.
std::string report_text(const std::string& text) {
  std::string shown;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // the Windows runner's line ends
    shown += terminal_text(line) + "\n";
  }
  return shown;
}

}  // namespace

int run_runner_command(const std::vector<std::string>& arguments, double limit_seconds, std::ostream& out,
                       std::ostream& err) {
  if (chosen_command()) return chosen_command()(arguments, out, err);
  // inspect MODULE: the runner for the module.
  const std::string program = runner_program(arguments.size() > 1 ? arguments[1] : "");
  try {
    // Its module file: the word that names a file.
    std::vector<std::string> readable;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
      if (access(arguments[i].c_str(), R_OK) == 0) readable.push_back(arguments[i]);
    }
    ModuleOutput module_text(module_label(arguments.size() > 1 ? arguments[1] : program), err);
    const auto text_sink = [&](const char* data, std::size_t n) { module_text.take(data, n, monotonic_seconds()); };
    SpawnPlan plan = runner_plan(program, arguments, false, readable);
    plan.errors = text_sink;
    Supervised process(plan);
    auto* watch = new (const_cast<void*>(process.page())) CallWatch();
    // Its report, bounded: a runner gone wrong cannot fill the host's memory.
    std::string text;
    bool too_long = false;
    const auto keep = [&](const char* data, std::size_t n) {
      if (text.size() + n > MaxMessageBytes) {
        too_long = true;
        return;
      }
      text.append(data, n);
    };
    const bool ended = process.read_until_end(keep, text_sink, monotonic_seconds() + limit_seconds);
    const std::string call = marked_call(*watch);
    bool killed = !ended;
    const int status = ended ? process.wait(monotonic_seconds() + limit_seconds, &killed) : process.kill_now();
    module_text.finish();
    if (killed) throw ChildFaultError({ChildFault::Kind::hung, call, seconds_text(limit_seconds)});
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // A command that fails ends its report with its own message (runner_main.cpp), which goes
    // where the host's messages go.
    std::string message;
    if ((code == 1 || code == 2) && !text.empty()) {
      const std::size_t last = text.find_last_of('\n', text.size() - 2);
      const std::size_t from = last == std::string::npos ? 0 : last + 1;
      message = text.substr(from);
      text.resize(from);
    }
    out << report_text(text);
    out.flush();
    if (!message.empty()) err << report_text(message);
    if (too_long) throw ChildFaultError({ChildFault::Kind::broke_format, "", "a report longer than the host reads"});
    // Only a status the command gives is its own: 0 and 1 (and 2 for a usage error); else it
    // died. A report that says nothing is no report.
    if (!WIFEXITED(status) || code > 2 || (code == 0 && text.empty())) {
      throw ChildFaultError(Supervised::end_fault(status, call));
    }
    return code;
  } catch (const GaugeError& e) {
    return report_error(e, out, err);
  }
}

#endif

}  // namespace gaugehost
