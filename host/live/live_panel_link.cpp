// The live panel's link to a running simulator: whether its values come, the key events sent to
// it, and the recording of both (serve --output, --record).
#if !defined(_WIN32)

#include "live/live_panel.h"

#include <exception>
#include <string>
#include <vector>

namespace gaugehost::live {

// False without input, when no datagram has come yet (since_last gives no value), or when the last
// one is at least input_timeout old: with 2000 ms, a gap of exactly 2000 ms already counts as
// lost.
bool LivePanel::link_live() const {
  if (!s_.input) return false;
  const auto since = s_.input->since_last();
  return since && *since < s_.input_timeout;
}

std::string LivePanel::send_out(const PanelKeyEvent& e) {
  if (!s_.output) return "";
  // Uses the tick thread's configuration (running_), so the rule is the one the panel runs on; an
  // event [Outputs] does not map gives "", as does a panel without output.
  const auto rule = running_->outputs.find(e.event.event);
  if (rule == running_->outputs.end()) return "";
  const GenericProtocol* protocol = s_.input ? &s_.input->protocol() : nullptr;
  // The simulator's current value of the rule's chunk, with its protocol, when input is present;
  // output_value decides from these what to send, or gives the reason in why_not.
  const std::optional<double> now = s_.input ? s_.input->chunk_value(rule->second.chunk) : std::nullopt;
  const OutputValue value = output_value(rule->second, protocol, now);
  if (!value.value) return "not sent: " + value.why_not;
  if (!s_.output->send(rule->second.path, *value.value)) return "not sent: too many commands wait for the simulator";
  const std::string sent = set_command(rule->second.path, *value.value);
  // A recording that fails to write is dropped, but the command has already gone out, so what was
  // sent is still returned.
  if (s_.recording) {
    try {
      s_.recording->write_event(Clock::now(), std::to_string(e.event.event) + " " + sent);
    } catch (const std::exception& error) {
      log(std::string("the recording stopped: ") + error.what());
      s_.recording.reset();
    }
  }
  return sent;
}

void LivePanel::record_input() {
  if (!s_.recording || !s_.input) return;
  try {
    // Drains the input's kept records in batches of up to 4096 until a take comes back empty.
    for (std::vector<InputRecord> records; !(records = s_.input->take_records(4096)).empty();) s_.recording->write(records);
  } catch (const std::exception& e) {
    log(std::string("the recording stopped: ") + e.what());
    s_.recording.reset();
  }
}

void LivePanel::end_recording() {
  if (!s_.recording) return;
  // record_input may itself drop the recording on failure, hence the second check before the
  // commit.
  record_input();
  try {
    if (s_.recording) {
      s_.recording->commit();
      log("recorded " + std::to_string(s_.recording->rows()) + " rows");
    }
  } catch (const std::exception& e) {
    log(std::string("the recording could not be kept: ") + e.what());
  }
  // Dropped whether or not the commit worked, so a later call returns at once.
  s_.recording.reset();
}

}  // namespace gaugehost::live

#endif
