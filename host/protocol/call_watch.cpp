/*
 * Holds the process's own call record and points the shared pointer at it by default, turns a
 * record into words naming the module call, and settles one runner request's time limit from a
 * command's choice, the environment or 10 seconds.
 */
#include "protocol/call_watch.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace gaugehost {

namespace {

CallWatch own_watch;
double chosen_limit = 0.0;  // none

}  // namespace

CallWatch* call_watch_in_use = &own_watch;
// A null pointer returns to the process's own record.
void set_call_watch(CallWatch* shared) { call_watch_in_use = shared != nullptr ? shared : &own_watch; }

std::string marked_call(const CallWatch& page) {
  // Each volatile word of the page is read once into a local copy, so kind and element come from a
  // single read of the word.
  CallWatch last;
  last.what = page.what;
  last.service = page.service;
  return last.what != 0 ? describe_call(last) : std::string();
}

std::string describe_call(const CallWatch& watch) {
  // For example, pack(needle_value, 1) stores 4 | 2 << 8, and element() gives 2 - 1 = 1.
  const std::string element = "element " + std::to_string(watch.element());
  switch (watch.kind()) {
    case CallWatch::load: return "its start-up code, while it was loaded";
    case CallWatch::unload: return "its shut-down code, while it was unloaded";
    case CallWatch::gauge_callback: return "gauge_callback with service " + std::to_string(watch.service);
    case CallWatch::needle_value: return "the value_callback of " + element + " (needle)";
    case CallWatch::string_update: return "the update_callback of " + element + " (string)";
    case CallWatch::icon_value: return "the value_callback of " + element + " (icon)";
    case CallWatch::moving_x: return "the x_callback of " + element + " (moving image)";
    case CallWatch::moving_y: return "the y_callback of " + element + " (moving image)";
    case CallWatch::mouse_function: return "the mouse_function of mouse rectangle " + std::to_string(watch.element());
    default: return "no module call";
  }
}

// A value out of range, 0 included, clears the choice, so the environment or the default applies
// again.
void set_call_time_limit(double seconds) { chosen_limit = seconds >= 0.1 && seconds <= 3600 ? seconds : 0.0; }

double call_time_limit() {
  if (chosen_limit > 0.0) return chosen_limit;
  const char* text = std::getenv("GAUGEHOST_CALL_TIMEOUT");
  if (text == nullptr) return 10.0;
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(seconds >= 0.1 && seconds <= 3600)) return 10.0;
  return seconds;
}

}  // namespace gaugehost
