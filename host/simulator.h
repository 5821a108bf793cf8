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

#include "framework/panel_services.h"

namespace gaugehost {

class ModuleImage;

struct KeyEvent {
  uint32_t event;
  uint32_t value;
  bool operator==(const KeyEvent&) const = default;
};

// Entries of our PanelServices table; the four the modules use sit at their fixed places, every
// other entry stops the host naming its number.
inline constexpr std::size_t ServiceTableEntries = 64;

class Simulator {
 public:
  // The process-wide simulator: every gauge of the process sees the same tokens and names.
  static Simulator& instance();

  // Back to the state of a fresh process: no tokens, events, names or refreshes.
  void reset();

  // Token store: a token never set reads 0.
  void set_token(uint32_t token, double value) { tokens_[token] = value; }
  double token(uint32_t token) const;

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

  // Set around every host call into a module: the module whose pointers the services accept.
  void enter_module(const ModuleImage* image) { calling_ = image; }
  void leave_module() { calling_ = nullptr; }
  // The first fault a service found during the last module call, cleared by reading it.
  std::optional<std::string> take_pending_error();

  // Drops every name published from storage inside the image (the module is going away).
  void forget_module(const ModuleImage* image);

  // Service implementations (called through the table).
  void send_key_event(uint32_t event, uint32_t value);
  void publish_named_variable(void* storage, uint32_t type_code, const char* name);
  void refresh_token_variable(ModuleVariable* variable);
  void withdraw_named_variable(const char* name);

 private:
  Simulator();
  void fail(std::string message);
  std::optional<std::string> module_text(const char* text) const;

  struct Named {
    void* storage;
    uint32_t type_code;
    const ModuleImage* owner;
  };
  std::map<uint32_t, double> tokens_;
  std::vector<KeyEvent> key_events_;
  std::map<std::string, Named> named_;
  std::vector<uint32_t> refreshed_;
  const ModuleImage* calling_ = nullptr;
  std::optional<std::string> pending_;
  void* table_[ServiceTableEntries];
};

// Calls into module code through this guard: it tells the services which module is calling
// and raises their pending error once the call is back.
class ModuleCall {
 public:
  explicit ModuleCall(const ModuleImage& image) { Simulator::instance().enter_module(&image); }
  ~ModuleCall() { Simulator::instance().leave_module(); }
  ModuleCall(const ModuleCall&) = delete;
  ModuleCall& operator=(const ModuleCall&) = delete;
  // Throws GaugeError with the service's message if one of them found a fault.
  static void raise_pending(const std::string& context);
};

}  // namespace gaugehost
