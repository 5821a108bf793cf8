// Stand-in runners for the core's panel tests: each "module" is a file of the test's folder whose
// runner answers from memory an 8x8 gauge of one background, named like the file, keeping every
// request it was asked; a gauge's runner can be made to die at a kind of request (once armed) and
// to send key events at each update. Shared by the tests of the panel and of the live panel.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "framework/abi/element_kind.h"
#include "protocol/runner_link.h"

namespace gaugehost {

constexpr int Side = 8;
const std::string Crash = "the module crashed in the value_callback of element 1 (needle) (SIGSEGV)";

// The runners of the panel's modules, by gauge name (the module file's stem): what each was
// asked, how many were started, and which request makes a gauge's runner die (once armed).
struct Runners {
  std::map<std::string, Request::Kind> dies_at;
  std::map<std::string, int> started;
  std::map<std::string, std::vector<Request>> got;
  std::map<std::string, uint32_t> events_per_update;  // key events a gauge sends in each update
  uint32_t events_sent = 0;                           // by all of them, numbered from 0
};

// An 8x8 gauge of one background, named like its file; its runner dies as Runners says, and
// answers nothing after.
class StandInLink : public RunnerLink {
 public:
  StandInLink(std::shared_ptr<Runners> runners, std::string name) : runners_(std::move(runners)), name_(std::move(name)) {}
  void exchange(const Request& request, Answer& out) override {
    runners_->got[name_].push_back(request);
    if (dead_) throw GaugeError("the module runner is gone");
    if (const auto it = runners_->dies_at.find(name_); it != runners_->dies_at.end() && it->second == request.kind) {
      dead_ = true;
      throw GaugeError(Crash);
    }
    Answer answer;
    answer.results = {ElementResult{}};
    answer.running = request.kind != Request::Load;
    if (request.kind == Request::Update) {
      for (uint32_t i = 0; i < runners_->events_per_update[name_]; ++i) answer.key_events.push_back({runners_->events_sent++, 0});
    }
    if (request.kind == Request::Load) {
      GaugeModel model;
      model.name = name_;
      model.width = model.height = Side;
      ElementModel background;
      background.kind = StaticImageKind;
      background.resource_id = 10;
      model.elements = {background};
      answer.model = model;
      answer.bitmaps = {{10, dib()}};
    }
    out = answer;
  }

 private:
  // A bottom-up 24-bit DIB of one colour, 0x405060.
  static Bytes dib() {
    const std::size_t stride = Side * 3;  // a multiple of 4
    Bytes bytes(40 + stride * Side, 0);
    bytes[0] = 40;
    bytes[4] = Side;
    bytes[8] = Side;
    bytes[12] = 1;
    bytes[14] = 24;
    for (std::size_t i = 40; i < bytes.size(); i += 3) {
      bytes[i] = 0x60;
      bytes[i + 1] = 0x50;
      bytes[i + 2] = 0x40;
    }
    return bytes;
  }

  std::shared_ptr<Runners> runners_;
  std::string name_;
  bool dead_ = false;
};

// The starter of stand-in runners, counting the runners started.
inline RunnerStarter stand_in_starter(std::shared_ptr<Runners> runners) {
  return [runners](const std::string& path) {
    const std::string name = std::filesystem::path(path).stem().string();
    ++runners->started[name];
    return std::make_unique<StandInLink>(runners, name);
  };
}

// The module files of the stand-in gauges, in a folder.
inline void write_stand_in_modules(const std::filesystem::path& folder, const std::vector<std::string>& names) {
  std::filesystem::create_directories(folder);
  for (const std::string& name : names) std::ofstream(folder / (name + ".gau")) << "stand-in";
}

}  // namespace gaugehost
