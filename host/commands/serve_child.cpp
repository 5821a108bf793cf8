// The panel process of `serve`: reads what to load, loads the panel, then answers the server's
// commands one by one until its pipe closes.
#if !defined(_WIN32)

#include "commands/serve_child.h"

#include <signal.h>

#include <cstdint>
#include <iostream>
#include <memory>
#include <set>
#include <string>

#include "commands/serve_pipe.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/parse.h"
#include "output/draw.h"
#include "output/state.h"
#include "remote/panel.h"
#include "remote/token_store.h"
#include "scripts/panel_file.h"
#include "scripts/script_line.h"

namespace gaugehost::serve {
namespace {

// Holds the panel, the pipe reader and the answer buffer for the whole life of the panel process;
// one object is made and run per process.
class PanelProcessMain {
 public:
  int run() {
    // A write to a server that has gone then fails in write_all instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
    std::string panel_text, panel_name = "panel", folder;
    PanelOptions options;
    options.keep_going = true;
    // Every call the panel makes into a module is announced first, under the phase_ current at
    // that moment.
    options.before_call = [this](std::size_t index) { announce(index); };
    // The start: what to load.
    std::string line;
    while (true) {
      // A start that fails or ends before `go` ends the process with status 1 and no message.
      if (in_.line(line, std::nullopt) != PipeReader::Result::ok) return 1;
      const auto w = script_words(line);
      if (w.size() == 1 && w[0] == "go") break;
      if (w.size() != 2) return fail("bad start line " + gaugehost::quoted(line));
      std::string payload;
      // Each start line is a word and a byte count of at most MaxText, followed by exactly that
      // many payload bytes; `name 5` then `alt01` sets the panel name to alt01.
      if (in_.bytes(payload, static_cast<std::size_t>(integer(w[1], 0, MaxText)), std::nullopt) != PipeReader::Result::ok) {
        return 1;
      }
      // A repeated word replaces the earlier payload, except `leave`, each of which adds one more
      // entry to leave out.
      if (w[0] == "panel") panel_text = payload;
      else if (w[0] == "name") panel_name = payload;
      else if (w[0] == "dir") folder = payload;
      else if (w[0] == "leave") options.leave_out.insert(payload);
      else return fail("bad start line " + gaugehost::quoted(line));
    }
    try {
      phase_ = "load";
      const PanelFile file = PanelFile::parse(panel_text, panel_name);
      // A parse or load error becomes a fault, blamed on the gauge last announced, or on -1 if no
      // module call had started.
      panel_ = Panel::load(file, folder, &std::cerr, options);
    } catch (const std::exception& e) {
      return fault(e.what());
    }
    std::set<uint32_t> reads;
    for (std::size_t k = 0; k < panel_->size(); ++k) {
      const PanelPlace& place = panel_->layout().places[k];
      const std::string& note = panel_->note(k);
      // A place line holds the index, 1 if a gauge loaded there or 0 if not, the width, the height
      // and the note's byte count, followed by the note's bytes.
      put("place " + std::to_string(k) + " " + (panel_->gauge_at(k) ? "1" : "0") + " " + std::to_string(place.width) +
          " " + std::to_string(place.height) + " " + std::to_string(note.size()) + "\n" + note);
      // Merged into one set, each token read by any gauge is reported once, in ascending order.
      reads.merge(panel_->tokens_read(k));
    }
    for (uint32_t token : reads) put("reads " + std::to_string(token) + "\n");
    put("ready\n");
    if (!flush()) return 1;

    Image picture;
    std::string rgb;
    while (in_.line(line, std::nullopt) == PipeReader::Result::ok) {
      const auto w = script_words(line);
      if (w.empty()) continue;
      try {
        const std::string& command = w[0];
        if (command == "set" && w.size() == 3) {
          // A set gets no answer at all: it skips the key report and the closing `ok` below.
          TokenStore::instance().set(parse_token(w[1]), parse_value(w[2]));
          continue;  // no answer
        }
        if (command == "click" && w.size() == 3) {
          phase_ = "click";
          try {
            panel_->click_panel(static_cast<int>(integer(w[1], 0, MaxImageSide)), static_cast<int>(integer(w[2], 0, MaxImageSide)));
          } catch (const GaugeError& e) {
            // An error raised while a module call was under way is that gauge's fault and ends the
            // process; one raised outside any call, in the host's own handling, is answered as an
            // error and the loop goes on.
            if (calling_ >= 0) throw;
            put_text("error", e.what());
          }
        } else if (command == "clickg" && w.size() == 4) {
          phase_ = "click";
          const auto index = static_cast<std::size_t>(integer(w[1], 0, static_cast<long long>(panel_->size()) - 1));
          try {
            panel_->click(index, static_cast<int>(integer(w[2], 0, MaxImageSide)),
                          static_cast<int>(integer(w[3], 0, MaxImageSide)));
          } catch (const GaugeError& e) {
            if (calling_ >= 0) throw;
            put_text("error", e.what());
          }
        } else if (command == "update" && w.size() == 2) {
          phase_ = "update";
          panel_->update(static_cast<int>(integer(w[1], 0, 100000)));
        } else if (command == "frame" && w.size() == 1) {
          phase_ = "update";
          panel_->update(1);
          phase_ = "draw";
          panel_->render_into(picture);
          // Cleared before the conversion, so nothing that fails from here on is blamed on the
          // last gauge drawn.
          calling_ = -1;
          // RGBA is packed to RGB by dropping every fourth byte: a 2 by 1 picture gives 6 bytes,
          // read from source offsets 0..2 and 4..6.
          rgb.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
          for (std::size_t i = 0, j = 0; j < rgb.size(); i += 4, j += 3) {
            rgb[j] = static_cast<char>(picture.rgba[i]);
            rgb[j + 1] = static_cast<char>(picture.rgba[i + 1]);
            rgb[j + 2] = static_cast<char>(picture.rgba[i + 2]);
          }
          put("picture " + std::to_string(picture.width) + " " + std::to_string(picture.height) + " " +
              std::to_string(rgb.size()) + "\n");
          put(rgb);
        } else if (command == "state" && w.size() == 1) {
          std::string json = "[";
          for (std::size_t k = 0; k < panel_->size(); ++k) {
            if (panel_->gauge_at(k) == nullptr) continue;
            if (json.size() > 1) json += ',';
            json += to_json(panel_->state(k));
          }
          put_text("json", json + "]");
        } else {
          put_text("error", "unknown command " + gaugehost::quoted(line));
        }
        // Reset after every command, so a later host error is never taken for a gauge's fault.
        calling_ = -1;
        const auto& events = panel_->key_events();
        // reported_ counts the key events already sent, so each event goes out once, with the
        // sender at the same index.
        for (; reported_ < events.size(); ++reported_) {
          put("key " + std::to_string(events[reported_].event) + " " + std::to_string(events[reported_].value) + " " +
              std::to_string(panel_->key_event_senders()[reported_]) + "\n");
        }
        put("ok\n");
        if (!flush()) return 1;
      } catch (const std::exception& e) {
        return fault(e.what());
      }
    }
    // A closed or failed pipe ends the loop with status 0.
    return 0;
  }

 private:
  void put(const std::string& text) { out_ += text; }
  void put_text(const char* word, const std::string& text) {
    put(std::string(word) + " " + std::to_string(text.size()) + "\n" + text);
  }
  bool flush() {
    const bool ok = write_all(ChildOut, out_.data(), out_.size());
    // The buffer is emptied even when the write fails.
    out_.clear();
    return ok;
  }
  // Before every call into a module: what comes next, written at once, so that the server
  // knows it even if the call never returns.
  void announce(std::size_t index) {
    calling_ = static_cast<long long>(index);
    put("call " + std::to_string(index) + " " + phase_ + "\n");
    // The result of the flush is not checked here; a broken pipe shows up at the next flush in the
    // command loop.
    flush();
  }
  // A fault the host found in a gauge's call (or in loading): the server takes the gauge off.
  int fault(std::string message) {
    // The server names the gauge itself.
    if (panel_ && calling_ >= 0 && static_cast<std::size_t>(calling_) < panel_->size()) {
      const std::string prefix = panel_->layout().places[static_cast<std::size_t>(calling_)].gauge + ": ";
      // A message naming the gauge is shortened: for gauge alt, `alt: bad token` becomes `bad
      // token`.
      if (message.rfind(prefix, 0) == 0) message.erase(0, prefix.size());
    }
    put("fault " + std::to_string(calling_) + " " + std::to_string(message.size()) + "\n" + message);
    flush();
    // Status 3 marks a fault, apart from the 1 of a broken pipe or a bad start.
    return 3;
  }
  int fail(const std::string& message) {
    // Goes to standard error, not to the pipe.
    std::cerr << "gaugehost: panel process: " << message << "\n";
    return 1;
  }

  PipeReader in_{ChildIn};
  std::string out_;
  std::unique_ptr<Panel> panel_;
  std::string phase_ = "load";
  // -1 while no module call is under way.
  long long calling_ = -1;
  std::size_t reported_ = 0;
};

}  // namespace

int run_panel_process() { return PanelProcessMain().run(); }

}  // namespace gaugehost::serve

#endif
