/*
 * Reads a play script into a list of commands and checks every line before anything runs, so one
 * bad line throws and no command of the script is executed. for_each_script_line hands each line's
 * number and words to the callback, where word 0 is the command. Each branch checks its operand
 * count, fills a PlayCommand, and appends it in file order.
 */
#include "scripts/play_script.h"

#include <limits>
#include <sstream>

#include "common/errors.h"
#include "common/files.h"
#include "common/parse.h"
#include "scripts/script_line.h"

namespace gaugehost {

PlayScript PlayScript::read(const std::string& path, const TokenNames* names) {
  return parse(read_text_file(path, MaxBytes, "script"), path, names);
}

PlayScript PlayScript::parse(const std::string& text, const std::string& name, const TokenNames* names) {
  PlayScript script;
  script.name = name;
  for_each_script_line(text, name, [&](int number, const std::vector<std::string>& w) {
    const std::string& command = w[0];
    auto arity = [&](std::size_t low, std::size_t high) { expect_operands(w, low, high); };
    PlayCommand c{};
    c.line = number;
    if (command == "load") {
      arity(1, 1);
      c.kind = PlayCommand::Load;
      c.path = w[1];
    } else if (command == "set") {
      arity(2, 2);
      c.kind = PlayCommand::Set;
      static const TokenNames no_names;
      // A name resolves through the token names given, or through an empty set when none are
      // given. The value is then turned from the token's unit into its raw value.
      const TokenName token = (names != nullptr ? *names : no_names).resolve(w[1]);
      c.token = token.token;
      c.value = token.raw(parse_value(w[2]));
    } else if (command == "update") {
      arity(0, 1);
      c.kind = PlayCommand::Update;
      // With no count, update means one update.
      c.count = w.size() == 2 ? parse_count(w[1], "update count") : 1;
    } else if (command == "click") {
      arity(2, 2);
      c.kind = PlayCommand::Click;
      c.x = parse_coordinate(w[1]);
      c.y = parse_coordinate(w[2]);
    } else if (command == "service") {
      arity(1, 1);
      c.kind = PlayCommand::Service;
      const auto id = whole_number(w[1], 10);
      // whole_number may return a value wider than 32 bits, so its range is checked before it is
      // narrowed.
      if (!id || *id < std::numeric_limits<int32_t>::min() || *id > std::numeric_limits<int32_t>::max()) {
        throw GaugeError("service id " + quoted(w[1]) + " is not a signed 32-bit number");
      }
      c.service = static_cast<int32_t>(*id);
    } else if (command == "restart" || command == "state" || command == "end") {
      arity(0, 0);
      c.kind = command == "restart" ? PlayCommand::Restart
               : command == "state" ? PlayCommand::State
                                    : PlayCommand::End;
    } else if (command == "render") {
      // The words are a file, then up to two option/value pairs. For example, "render out.png
      // --zoom" has three words, so at i = 2 there is no i + 1 and it throws. A repeated option
      // keeps the later value.
      arity(1, 5);
      c.kind = PlayCommand::Render;
      c.path = w[1];
      for (std::size_t i = 2; i < w.size(); i += 2) {
        if (i + 1 >= w.size()) throw GaugeError(w[i] + " needs a value");
        if (w[i] == "--zoom") {
          c.zoom = parse_zoom(w[i + 1]);
        } else if (w[i] == "--backdrop") {
          c.backdrop = parse_colour(w[i + 1]);
        } else {
          throw GaugeError("unknown render option " + quoted(w[i]));
        }
      }
    } else {
      throw GaugeError("unknown command " + quoted(command));
    }
    script.commands.push_back(std::move(c));
  });
  return script;
}

}  // namespace gaugehost
