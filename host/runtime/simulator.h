// The simulator side of the panel: token variables, key events, named variables, and the
// PanelServices table through which module code reaches them.
//
// Module code calls the services on the host's one panel thread, in the middle of a host call
// into the module. A service never throws through module frames: a fault it finds (a pointer
// outside the calling module) is parked as a pending error, and the gauge raises it as soon as
// the module call has returned.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/abi/gauge_records.h"
#include "framework/abi/panel_services.h"
#include "protocol/key_event.h"

namespace gaugehost {

class ModuleImage;

// Entries of our PanelServices table; the four the modules use sit at their fixed places, every
// other entry stops the host naming its number.
inline constexpr std::size_t ServiceTableEntries = 64;

// Module variables already found inside the calling module, so that the check every refresh
// makes costs a lookup after the first update. The owner of the module (its Gauge) keeps it, so
// the entries go away with the module.
struct VerifiedVariables {
  static constexpr std::size_t Slots = 64;
  const ModuleVariable* slot[Slots] = {};
  static std::size_t slot_of(const ModuleVariable* variable) {
    return (reinterpret_cast<uintptr_t>(variable) / alignof(ModuleVariable)) % Slots;
  }
};

class Simulator {
 public:
  // The process-wide simulator: every gauge of the process sees the same tokens and names.
  // Process-wide because module code calls the host's services (panel_services.h) with no
  // context to find a simulator by, as the platform has it; a runner holds one module, so one
  // per process is one per gauge. (The host's side hands its token stores around instead:
  // remote/token_store.h.) Inline: the host asks for it several times per element and update.
  static Simulator& instance() {
    static Simulator simulator;
    return simulator;
  }

  // Back to the state of a fresh process: no tokens, events, names or refreshes.
  void reset();

  // Token store: a token never set reads 0. Tokens below DirectTokens sit in a table, so the
  // lookups of every update cost a few instructions; the rest in a map.
  static constexpr uint32_t DirectTokens = 4096;
  void set_token(uint32_t token, double value) {
    if (token < DirectTokens) {
      direct_tokens_[token] = value;
    } else {
      tokens_[token] = value;
    }
  }
  double token(uint32_t token) const {
    if (token < DirectTokens) {
      return direct_tokens_[token];
    }
    const auto it = tokens_.find(token);
    return it == tokens_.end() ? 0.0 : it->second;
  }

  // Key events in the order the modules sent them.
  const std::vector<KeyEvent>& key_events() const { return key_events_; }
  // Hands out the events sent since the previous call and forgets them.
  std::vector<KeyEvent> take_key_events();

  // Published names and their current values, read through the published storage (0x13: a
  // signed 32-bit integer; any other type code reads as NaN). Sorted by name.
  std::vector<std::pair<std::string, double>> named_values() const;
  std::optional<double> named_value(const std::string& name) const;

  // Tokens that RefreshTokenVariable was asked for since begin_update(), in order.
  const std::vector<uint32_t>& refreshed() const { return refreshed_; }
  void begin_update() { refreshed_.clear(); }

  // The table the host writes into every module's ImportTable.
  PanelServices* services();

  // Set around every host call into a module: the module whose pointers the services accept,
  // and where the variables it has shown to lie inside it are remembered (may be null).
  void enter_module(const ModuleImage* image, VerifiedVariables* verified = nullptr) {
    calling_ = image;
    verified_ = verified;
  }
  void leave_module() {
    calling_ = nullptr;
    verified_ = nullptr;
  }
  // The first fault a service found during the last module call, cleared by reading it.
  std::optional<std::string> take_pending_error();
  bool has_pending_error() const { return pending_.has_value(); }

  // Drops every name published from storage inside the image (the module is going away).
  void forget_module(const ModuleImage* image);

  // What one call into a module may leave for the host to carry: more is a flood, the call's
  // fault (the host would otherwise grow with what a module does).
  static constexpr std::size_t MaxKeyEventsPerCall = 10000;
  static constexpr std::size_t MaxRefreshesPerCall = 10000;
  static constexpr std::size_t MaxNamedVariables = 1000;
  static constexpr std::size_t MaxLibraryCallsPerCall = 10000;

  // A fault of the call under way, raised when it returns (ModuleCall::raise_pending); the first
  // one stands.
  void fail(std::string message);

  // Service implementations (called through the table).
  void send_key_event(uint32_t event, uint32_t value);
  void publish_named_variable(void* storage, uint32_t type_code, const char* name);
  void refresh_token_variable(ModuleVariable* variable);
  void withdraw_named_variable(const char* name);

 private:
  Simulator();
  std::optional<std::string> module_text(const char* text) const;

  struct Named {
    void* storage;
    uint32_t type_code;
    const ModuleImage* owner;
  };
  std::vector<double> direct_tokens_ = std::vector<double>(DirectTokens, 0.0);
  std::map<uint32_t, double> tokens_;
  std::vector<KeyEvent> key_events_;
  std::map<std::string, Named> named_;
  std::vector<uint32_t> refreshed_;
  const ModuleImage* calling_ = nullptr;
  VerifiedVariables* verified_ = nullptr;
  std::optional<std::string> pending_;
  void* table_[ServiceTableEntries];
};

// Calls into module code through this guard: it tells the services which module is calling
// and raises their pending error once the call is back.
class ModuleCall {
 public:
  explicit ModuleCall(const ModuleImage& image, VerifiedVariables* verified = nullptr) {
    Simulator::instance().enter_module(&image, verified);
  }
  ~ModuleCall() { Simulator::instance().leave_module(); }
  ModuleCall(const ModuleCall&) = delete;
  ModuleCall& operator=(const ModuleCall&) = delete;
  // Throws GaugeError with the service's message if one of them found a fault.
  static void raise_pending(const std::string& context);
  // The same, with the context made only when there is a fault to report (the usual case,
  // none, costs a test and allocates nothing).
  template <class MakeContext>
  static void raise_pending_with(MakeContext&& make_context) {
    if (Simulator::instance().has_pending_error()) {
      raise_pending(make_context());
    }
  }
};

}  // namespace gaugehost
