/*
 * Builds the PanelServices table that modules call through, and implements its four services on
 * the process-wide Simulator. Every slot first gets a stub that prints its own number and ends the
 * process; the four known services then overwrite their slots. Each service checks the pointers it
 * gets against the module set by enter_module. On a fault it parks the first message with fail
 * instead of throwing, and ModuleCall::raise_pending turns that message into a GaugeError once the
 * call is back. Per-call limits bound the key events, refreshes and named variables.
 */
#include "runtime/simulator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/errors.h"
#include "framework/abi/gauge_records.h"
#include "runtime/host_abi.h"
#include "runtime/module_image.h"

namespace gaugehost {
namespace {

// Longest name or text the host reads out of module storage.
constexpr std::size_t MaxModuleText = 256;

uint32_t HOST_ENTRY SendKeyEventEntry(uint32_t event, uint32_t value) {
  Simulator::instance().send_key_event(event, value);
  // Every service answers 1 even after parking a fault; the host raises the fault itself once the
  // call returns.
  return 1;
}
uint32_t HOST_ENTRY PublishNamedVariableEntry(void* storage, uint32_t type_code, const char* name) {
  Simulator::instance().publish_named_variable(storage, type_code, name);
  return 1;
}
uint32_t HOST_ENTRY RefreshTokenVariableEntry(ModuleVariable* variable) {
  Simulator::instance().refresh_token_variable(variable);
  return 1;
}
uint32_t HOST_ENTRY WithdrawNamedVariableEntry(const char* name) {
  Simulator::instance().withdraw_named_variable(name);
  return 1;
}

// An entry the modules must never call. Its arguments are unknown, so it cannot return
// (a standard-call callee removes its own arguments); it stops the host instead, with the
// status of every other failure.
template <std::size_t Entry>
uint32_t HOST_ENTRY UnexpectedService() {
  std::fflush(stdout);
  std::fprintf(stderr, "gaugehost: module called PanelServices entry %u, which this host does not offer\n",
               static_cast<unsigned>(Entry));
  std::fflush(stderr);
  // _Exit skips atexit handlers and stream flushing, hence the explicit flushes above.
  std::_Exit(1);
}

// Expands to one assignment per index, so slot N holds UnexpectedService<N> and each stub knows
// its number without reading arguments.
template <std::size_t... Entry>
void fill_stubs(void** table, std::index_sequence<Entry...>) {
  ((table[Entry] = reinterpret_cast<void*>(&UnexpectedService<Entry>)), ...);
}

}  // namespace

Simulator::Simulator() {
  fill_stubs(table_, std::make_index_sequence<ServiceTableEntries>{});
  // A service's slot is its byte offset in PanelServices divided by 4; the assignment replaces the
  // stub placed there.
  table_[offsetof(PanelServices, SendKeyEvent) / 4] = reinterpret_cast<void*>(&SendKeyEventEntry);
  table_[offsetof(PanelServices, PublishNamedVariable) / 4] =
      reinterpret_cast<void*>(&PublishNamedVariableEntry);
  table_[offsetof(PanelServices, RefreshTokenVariable) / 4] =
      reinterpret_cast<void*>(&RefreshTokenVariableEntry);
  table_[offsetof(PanelServices, WithdrawNamedVariable) / 4] =
      reinterpret_cast<void*>(&WithdrawNamedVariableEntry);
}

PanelServices* Simulator::services() { return reinterpret_cast<PanelServices*>(table_); }

void Simulator::reset() {
  // The direct table is zeroed, not emptied, so it keeps DirectTokens entries and token() can
  // index it without a size check.
  std::fill(direct_tokens_.begin(), direct_tokens_.end(), 0.0);
  tokens_.clear();
  key_events_.clear();
  named_.clear();
  refreshed_.clear();
  pending_.reset();
}

std::vector<KeyEvent> Simulator::take_key_events() { return std::exchange(key_events_, {}); }

std::vector<std::pair<std::string, double>> Simulator::named_values() const {
  std::vector<std::pair<std::string, double>> out;
  for (const auto& [name, named] : named_) {
    // Each name comes from named_ itself, so named_value always finds it and the dereference has a
    // value.
    out.emplace_back(name, *named_value(name));
  }
  return out;
}

std::optional<double> Simulator::named_value(const std::string& name) const {
  const auto it = named_.find(name);
  if (it == named_.end()) {
    return std::nullopt;
  }
  if (it->second.type_code != NamedVariableInt32) {
    return std::nan("");
  }
  int32_t value;
  // memcpy reads the module's four bytes without assuming the storage is aligned for int32_t.
  std::memcpy(&value, it->second.storage, sizeof value);
  return value;
}

void Simulator::fail(std::string message) {
  // Only the first fault of a call is kept; later ones are dropped until take_pending_error clears
  // it.
  if (!pending_) {
    pending_ = std::move(message);
  }
}

std::optional<std::string> Simulator::take_pending_error() { return std::exchange(pending_, std::nullopt); }

// A NUL-terminated text inside the calling module, or nothing if it leaves the module.
std::optional<std::string> Simulator::module_text(const char* text) const {
  if (calling_ == nullptr || text == nullptr) {
    return std::nullopt;
  }
  std::string out;
  // Each byte is checked to lie in the calling module before it is read, so a text running off the
  // module is refused. A text with no NUL in its first 256 bytes is refused too.
  for (std::size_t i = 0; i < MaxModuleText; ++i) {
    if (!calling_->contains(text + i, 1)) {
      return std::nullopt;
    }
    if (text[i] == '\0') {
      return out;
    }
    out.push_back(text[i]);
  }
  return std::nullopt;
}

void Simulator::send_key_event(uint32_t event, uint32_t value) {
  // At 10000 events, further ones are dropped and the overflow is parked as the call's fault.
  if (key_events_.size() >= MaxKeyEventsPerCall) {
    if (!has_pending_error()) fail("SendKeyEvent: more than " + std::to_string(MaxKeyEventsPerCall) + " key events sent at once");
    return;
  }
  key_events_.push_back({event, value});
}

void Simulator::publish_named_variable(void* storage, uint32_t type_code, const char* name) {
  const auto text = module_text(name);
  if (!text) {
    fail("PublishNamedVariable: the name is not a text inside the module");
    return;
  }
  // The host reads the storage for as long as the name stays published, so it must be the
  // module's own static data.
  if (calling_ == nullptr || !calling_->contains(storage, 4)) {
    fail("PublishNamedVariable \"" + *text + "\": the storage lies outside the module");
    return;
  }
  // Republishing a known name replaces its entry, so it passes even at the limit: with 1000 names,
  // "a" again is accepted, while a new "b" fails.
  if (named_.count(*text) == 0 && named_.size() >= MaxNamedVariables) {
    fail("PublishNamedVariable: more than " + std::to_string(MaxNamedVariables) + " named variables published");
    return;
  }
  // The owner is kept so that forget_module can drop the module's names when it goes away.
  named_[*text] = Named{storage, type_code, calling_};
}

void Simulator::refresh_token_variable(ModuleVariable* variable) {
  // A pointer already in its slot was checked earlier and skips the bounds check. Otherwise it is
  // checked and, when a cache exists, stored in its slot, replacing whatever pointer shared it.
  const std::size_t slot = VerifiedVariables::slot_of(variable);
  if (verified_ == nullptr || verified_->slot[slot] != variable) {
    if (calling_ == nullptr || !calling_->contains(variable, sizeof(ModuleVariable))) {
      fail("RefreshTokenVariable: the variable record lies outside the module");
      return;
    }
    if (verified_ != nullptr) {
      verified_->slot[slot] = variable;
    }
  }
  if (refreshed_.size() >= MaxRefreshesPerCall) {
    fail("RefreshTokenVariable: more than " + std::to_string(MaxRefreshesPerCall) + " refreshes at once");
    return;
  }
  refreshed_.push_back(variable->token_id);
  // The module's record gets the token's current value; a token never set gives 0.
  variable->value = token(variable->token_id);
}

void Simulator::withdraw_named_variable(const char* name) {
  const auto text = module_text(name);
  if (!text) {
    fail("WithdrawNamedVariable: the name is not a text inside the module");
    return;
  }
  // Withdrawing a name that was never published changes nothing.
  named_.erase(*text);
}

void Simulator::forget_module(const ModuleImage* image) {
  std::erase_if(named_, [image](const auto& entry) { return entry.second.owner == image; });
}

void ModuleCall::raise_pending(const std::string& context) {
  // Taking the error clears it, so the next module call starts with no pending fault.
  if (auto error = Simulator::instance().take_pending_error()) {
    throw GaugeError(context + ": " + *error);
  }
}

}  // namespace gaugehost
