// Play scripts: one gauge driven line by line (`gaugehost play`), read and checked whole before
// anything runs. The commands, one a line, `#` starting a comment:
//   load MODULE                      loads and starts a module (the one before is unloaded)
//   set TOKEN VALUE                  sets a token (TOKEN a number, or a name of the token
//                                    names given, VALUE then in its unit: tokens.h)
//   update [N]                       N updates (default 1)
//   click X Y                        a click in the gauge's pixels, then nothing else
//   service ID                       sends a service id (signed 32-bit)
//   restart                          ends and starts the gauge again
//   render FILE [--zoom K] [--backdrop RRGGBB]   draws the gauge to a PNG
//   state                            prints the JSON state
//   end                              ends the gauge and unloads it
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scripts/tokens.h"

namespace gaugehost {

struct PlayCommand {
  enum Kind { Load, Set, Update, Click, Service, Restart, Render, State, End } kind;
  int line = 0;
  std::string path;                 // load, render
  uint32_t token = 0;               // set
  double value = 0.0;               // set
  int count = 1;                    // update
  int x = 0, y = 0;                 // click
  int32_t service = 0;              // service
  int zoom = 1;                     // render
  std::optional<uint32_t> backdrop; // render
};

struct PlayScript {
  // The most a script may hold in bytes (lines: script_line.h).
  static constexpr std::size_t MaxBytes = 4 << 20;

  std::string name;
  std::vector<PlayCommand> commands;

  // Throws GaugeError as "SCRIPT:LINE: ..." for a line it cannot read, or naming the file when
  // it cannot be read (not a regular file, larger than MaxBytes).
  static PlayScript read(const std::string& path, const TokenNames* names = nullptr);
  static PlayScript parse(const std::string& text, const std::string& name, const TokenNames* names = nullptr);
};

}  // namespace gaugehost
