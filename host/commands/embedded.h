// Files built into the program at build time (embed_files.cmake), so that nothing the program
// shows or falls back on is read from disk: the built-in panel file and the page of `serve`.
#pragma once

#include <cstddef>
#include <string_view>

namespace gaugehost {

struct EmbeddedFile {
  const unsigned char* data;
  std::size_t size;
  std::string_view text() const { return {reinterpret_cast<const char*>(data), size}; }
};

extern const EmbeddedFile embedded_default_panel;  // examples/panel.cfg
extern const EmbeddedFile embedded_web_index;      // host/commands/web/index.html
extern const EmbeddedFile embedded_web_script;     // host/commands/web/app.js
extern const EmbeddedFile embedded_web_frames;     // host/commands/web/frames.js
extern const EmbeddedFile embedded_web_style;      // host/commands/web/style.css
extern const EmbeddedFile embedded_web_icon;       // host/commands/web/icon.svg
extern const EmbeddedFile embedded_web_screen_page;    // host/commands/web/screen.html
extern const EmbeddedFile embedded_web_screen_script;  // host/commands/web/screen.js
extern const EmbeddedFile embedded_web_screen_style;   // host/commands/web/screen.css
extern const EmbeddedFile embedded_web_editor_script;  // host/commands/web/editor.js
extern const EmbeddedFile embedded_web_editor_style;   // host/commands/web/editor.css

}  // namespace gaugehost
