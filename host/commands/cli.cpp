// The gaugehost command line: each command's usage, the dispatch to the commands, and how an
// error ends the program (its message, the usage for a bad command line, the exit status).
#include "commands/cli.h"

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "commands/golden_frames.h"
#include "commands/panel_commands.h"
#include "commands/record.h"
#include "commands/serve.h"
#include "common/errors.h"
#include "common/parse.h"
#include "framework/module/version.h"
#include "scripts/tokens.h"
#include "validator/validate.h"
#include "protocol/call_watch.h"
#include "remote/runner_process.h"

namespace gaugehost {
namespace {

// Each command's help, as `gaugehost COMMAND --help` and `gaugehost help COMMAND` print it: its
// usage (the first line, quoted by usage errors and the READMEs), what it does in one line (the
// list of `gaugehost --help`), then each option with its default, and examples.
struct CommandHelp {
  // The word that help_of matches, exactly and case-sensitively.
  const char* command;
  // One or more lines, each ending in a newline. all_usage puts two spaces only before the first
  // line, so continuation lines carry their own indent.
  const char* usage;
  // A single line with no newline: program_help puts it after the padded name, and command_help
  // puts it under the usage.
  const char* summary;
  // Option lines, each ending in a newline, printed after a blank line.
  const char* details;
};
// The order here is the order of the --help list and of all_usage. unknown_command tries each
// entry, and an earlier one wins a tie. "help" and "--version" have no entry; run_cli handles them
// first.
constexpr CommandHelp Commands[] = {
    {"run",
     "gaugehost run MODULE [--tokens FILE] [--set TOKEN=VALUE]... [--updates N] [--click X,Y]... [--json]\n"
     "              [--png FILE] [--zoom K] [--backdrop RRGGBB] [--expect DIR [--update] [--tolerance N]]\n",
     "one module: load, start, update, click; print its state and draw its last frame",
     "  MODULE             a .gau file (the Linux build also takes .so)\n"
     "  --tokens FILE      token names from the [Tokens] section of FILE (default: numbers only)\n"
     "  --set TOKEN=VALUE  sets a token before the updates; TOKEN a number (decimal or 0x-hex) or a\n"
     "                     name, VALUE a number, nan, inf or -inf (default: every token 0)\n"
     "  --updates N        updates before the clicks, 0 to 100000000 (default 1)\n"
     "  --click X,Y        a click in the gauge's pixels, each followed by one update (default none)\n"
     "  --json             the state as one JSON line (default: a summary)\n"
     "  --png FILE         draws the last frame to FILE (default: no picture)\n"
     "  --zoom K           the picture enlarged K times, 1 to 64 (default 1)\n"
     "  --backdrop RRGGBB  the colour under the gauge (default: transparent)\n"
     "  --expect DIR       the last frame's picture (its own size, over the backdrop) and state held\n"
     "                     to the ones stored in DIR (frame0001.png, states.jsonl), as fly --expect\n"
     "                     holds a flight's; the pictures of a difference go to DIR/diff, exit status 1;\n"
     "                     with none of --tokens, --set, --updates, --click, --backdrop, those stored\n"
     "                     in DIR/options.txt\n"
     "  --update           with --expect: write DIR instead of comparing, the options in options.txt\n"
     "  --tolerance N      with --expect: levels a pixel's channel may be off by, 0 to 255 (default 0)\n"
     "examples:\n"
     "  gaugehost run dist/orvikstab.gau --set 61=75 --json\n"
     "  gaugehost run dist/orvikradalt.gau --set 614=100 --png radalt.png --zoom 2 --backdrop 202020\n"
     "  gaugehost run dist/orvikstab.gau --expect gauges/stabilator/previews/stab_75\n"},
    {"play", "gaugehost play SCRIPT [--tokens FILE]\n",
     "a script of commands on one module, one a line",
     "  SCRIPT             the script: load, set, update, click, service, restart, render, state, end\n"
     "  --tokens FILE      token names from the [Tokens] section of FILE (default: numbers only)\n"
     "example:\n"
     "  gaugehost play my-script.txt --tokens examples/panel.cfg\n"},
    {"inspect", "gaugehost inspect MODULE [--tokens]\n",
     "every record of a module, as its file holds them, and the tokens its elements read",
     "  MODULE             a .gau file (the Linux build also takes .so)\n"
     "  --tokens           only the tokens its elements read: each with the elements that read\n"
     "                     it and how (a needle's value, a tape, an icon's frame, a readout's text)\n"
     "examples:\n"
     "  gaugehost inspect dist/orviktq.gau\n"
     "  gaugehost inspect dist/orvikradalt.gau --tokens\n"},
    {"panel",
     "gaugehost panel [--panel FILE] [--dir DIR] [--tokens FILE] [--set TOKEN=VALUE]... [--switch EVENT=TOKEN]...\n"
     "                [--updates N] [--click GAUGE X,Y | --click X,Y]... [--png FILE] [--json]\n",
     "a whole panel from a panel file: its gauges driven by one token store, drawn together",
     "  --panel FILE        the panel file (default: the built-in panel, examples/panel.cfg)\n"
     "  --dir DIR           the folder of the modules (default: the current folder or the program's,\n"
     "                      whichever holds more of the panel's modules; the current one on a tie)\n"
     "  --tokens FILE       more token names, over the panel file's own\n"
     "  --set TOKEN=VALUE   sets a token before the updates (a number or a name)\n"
     "  --switch EVENT=TOKEN  replaces the panel's switch for key event EVENT (or adds one): the\n"
     "                      event flips TOKEN between 0 and 1\n"
     "  --updates N         panel updates before the clicks, 0 to 100000 (default 1)\n"
     "  --click GAUGE X,Y   a click on GAUGE in its own pixels, each followed by one update\n"
     "  --click X,Y         a click in panel pixels, on the gauge drawn there\n"
     "  --png FILE          draws the panel to FILE (default: no picture)\n"
     "  --json              each gauge's state as a JSON line\n"
     "examples:\n"
     "  gaugehost panel --dir dist --set radalt=350 --click orvikpwrlts 76,211 --png panel.png\n"
     "  gaugehost panel --panel my-panel.cfg --dir dist --switch 66579=mstr --json\n"},
    {"fly",
     "gaugehost fly SCRIPT [--panel FILE] [--dir DIR] [--tokens FILE] [--frames DIR] [--ppm FILE|-] [--png FILE]\n"
     "              [--states FILE|-] [--csv FILE|-] [--fps N] [--speed X] [--expect DIR [--update] [--tolerance N]]\n",
     "a flight script over a whole panel, written out frame by frame",
     "  SCRIPT              the flight script (a frame per panel update), or a recording (a table\n"
     "                      from record or fly --csv), played a frame every 1/N s of its time\n"
     "  --panel FILE        the panel file (default: the built-in panel, examples/panel.cfg)\n"
     "  --dir DIR           the folder of the modules (default: the current folder or the program's,\n"
     "                      whichever holds more of the panel's modules; the current one on a tie)\n"
     "  --tokens FILE       more token names, over the panel file's own\n"
     "  --frames DIR        a PNG per frame (frame0001.png ...)\n"
     "  --ppm FILE|-        every frame as binary PPM, for a video encoder (-: standard output)\n"
     "  --png FILE          the last frame as PNG\n"
     "  --states FILE|-     one JSON line per frame: every gauge's state and the frame's key events\n"
     "  --csv FILE|-        a table row per frame: the frame, its time (time_s, frame / N), the named\n"
     "                      tokens in their units, every readout's text and every lamp's (icon's)\n"
     "                      frame; it plays back as a recording\n"
     "  --fps N             frames a second (a recording's, --csv's time_s), above 0 to 1000 (default 30)\n"
     "  --speed X           a recording played X times as fast, above 0 to 100 (default 1)\n"
     "  --expect DIR        every frame's picture and state held to the ones stored in DIR\n"
     "                      (frame0001.png ..., states.jsonl); the differing frames' pictures go to\n"
     "                      DIR/diff, exit status 1; without SCRIPT, --panel, --tokens, --fps and\n"
     "                      --speed, those stored in DIR/options.txt\n"
     "  --update            with --expect: write DIR instead of comparing, the options in options.txt\n"
     "  --tolerance N       with --expect: levels a pixel's channel may be off by, 0 to 255 (default 0)\n"
     "  at least one output is needed; at most one of them goes to standard output\n"
     "examples:\n"
     "  gaugehost fly examples/flight.txt --dir dist --frames /tmp/flight\n"
     "  gaugehost fly examples/flight.txt --dir dist --csv flight.csv\n"
     "  gaugehost fly --dir dist --expect tests/golden/frames\n"},
    {"serve",
     "gaugehost serve [--panel FILE] [--dir DIR] [--tokens FILE] [--script FILE] [--port N] [--host ADDR]\n"
     "                [--secret KEY] [--view-secret KEY] [--tls CERT KEY]\n"
     "                [--fps N] [--speed X] [--timeout SECONDS] [--input udp:[ADDRESS:]PORT --protocol FILE\n"
     "                [--input-from ADDRESS[:PORT]] [--input-timeout SECONDS] [--record FILE]]\n"
     "                [--output tcp:[ADDRESS:]PORT] [--watch]\n",
     "the panel live in a web page: sliders, clicks, key events, a flight to play (Linux build)",
     "  --panel FILE        the panel file (default: the built-in panel, examples/panel.cfg)\n"
     "  --dir DIR           the folder of the modules (default: the current folder or the program's,\n"
     "                      whichever holds more of the panel's modules; the current one on a tie)\n"
     "  --tokens FILE       more token names, over the panel file's own\n"
     "  --script FILE       a flight script, or a recording (record, fly --csv), the page can play,\n"
     "                      pause and rewind (default none)\n"
     "  --speed X           a recording plays X times as fast, 0.01 to 100 (default 1)\n"
     "  --input udp:[ADDRESS:]PORT  values from a running simulator's generic-protocol output\n"
     "                      (default address 127.0.0.1; the panel file's [Inputs] map its chunks)\n"
     "  --protocol FILE     the simulator's protocol file (with --input)\n"
     "  --input-from ADDRESS[:PORT]  read the datagrams of this sender alone (an IPv4 address,\n"
     "                      any port of it without :PORT); default: the first sender heard. Those\n"
     "                      of any other are refused, counted and their sender shown\n"
     "  --input-timeout SECONDS  no datagram for this long (or none yet): the link is lost, and each\n"
     "                      gauge the simulator feeds shows NO DATA, 0.2 to 60 (default 2)\n"
     "  --record FILE       write what --input receives as a recording, as `record` does, with the\n"
     "                      key events sent to the simulator in its `events` column\n"
     "  --output tcp:[ADDRESS:]PORT  key events the panel file's [Outputs] map go to a running\n"
     "                      simulator's property server, one `set PROPERTY VALUE` a click (default\n"
     "                      address 127.0.0.1); while its values come, the lamps follow them\n"
     "  --watch             a module file of --dir, or the --panel file, changed on disk is loaded\n"
     "                      again within a second, every token's value kept; a new module that\n"
     "                      cannot be loaded leaves the old one running, and the page says why\n"
     "  --port N            the port, 0 to 65535; 0 picks a free one (default 8080)\n"
     "  --host ADDR         the IPv4 or IPv6 address to listen on (default 127.0.0.1); beyond loopback\n"
     "                      (0.0.0.0, this machine's address) only paired screens are answered, besides\n"
     "                      this machine's own: serve prints a pairing address for each key (and the\n"
     "                      first one for clicking as a QR code, when its output is a terminal)\n"
     "  --secret KEY        with such a --host: the key that pairs a screen that may click and set\n"
     "                      values, 16 to 128 letters, digits, - . _ ~ (default: a new one each run)\n"
     "  --view-secret KEY   the key that pairs a screen that only shows the panel (default: new)\n"
     "  --tls CERT KEY      serve HTTPS with this PEM certificate (its chain after it) and its\n"
     "                      unencrypted PEM private key, each at most 1 MiB (default: plain HTTP)\n"
     "  --fps N             panel updates and pictures a second, 1 to 240 (default 30)\n"
     "  --timeout SECONDS   how long one call into a module may take before it is a hang,\n"
     "                      0.1 to 600 (default 2)\n"
     "examples:\n"
     "  gaugehost serve --dir dist                   # then open http://127.0.0.1:8080/\n"
     "  gaugehost serve --dir dist --host 0.0.0.0    # a tablet opens a printed pairing address\n"
     "  gaugehost serve --panel my-panel.cfg --dir dist --script examples/flight.txt --port 8090\n"
     "  gaugehost serve --panel examples/flightgear/panel.cfg --dir dist --input udp:5500 \\\n"
     "                  --protocol examples/flightgear/gaugehost.xml --output tcp:5501\n"},
    {"record",
     "gaugehost record FILE --input udp:[ADDRESS:]PORT --protocol FILE [--input-from ADDRESS[:PORT]]\n"
     "                 [--panel FILE] [--tokens FILE] [--seconds N]\n",
     "a running simulator's values as they arrive, as a table fly and serve play back (Linux build)",
     "  FILE                the table to write: time_s and every token fed, in its unit\n"
     "  --input udp:[ADDRESS:]PORT  where the simulator sends (default address 127.0.0.1)\n"
     "  --protocol FILE     the simulator's generic-protocol file\n"
     "  --input-from ADDRESS[:PORT]  record the datagrams of this sender alone (an IPv4 address,\n"
     "                      any port of it without :PORT); default: the first sender heard. Those\n"
     "                      of any other are refused and counted\n"
     "  --panel FILE        the panel file whose [Inputs] map chunks to tokens (default: built-in)\n"
     "  --tokens FILE       more token names, over the panel file's own\n"
     "  --seconds N         stop after N seconds (default: at Ctrl-C); Ctrl-C, SIGTERM or SIGHUP\n"
     "                      stop it sooner, within a second, the rows so far written to FILE\n"
     "example:\n"
     "  gaugehost record sortie.csv --input udp:5500 --protocol examples/flightgear/gaugehost.xml \\\n"
     "                  --panel examples/flightgear/panel.cfg --seconds 60\n"},
    {"validate",
     "gaugehost validate MODULE... [--strictness 1..10] [--seed N] [--repeat N] [--json]\n"
     "                   [--warnings-as-errors] [--timeout SECONDS]\n",
     "a strict check of modules before a panel trusts them; exit status 1 when a check fails",
     "  MODULE...             the modules to check\n"
     "  --strictness 1..10    how many values, clicks and cycles are tried (default 5)\n"
     "  --seed N              the seed of the random values (default: a random one, printed)\n"
     "  --repeat N            the run phases repeated, the seed advancing each time, 1 to 1000\n"
     "                        (default 1)\n"
     "  --json                the report as JSON (default: a line per check)\n"
     "  --warnings-as-errors  a warning fails the module too\n"
     "  --timeout SECONDS     the time of each phase's check process, 1 to 3600 (default 20)\n"
     "examples:\n"
     "  gaugehost validate dist/*.gau\n"
     "  gaugehost validate dist/orvikstab.gau --strictness 10 --seed 1 --json\n"},
};

// Returns nullptr for any word that is not exactly a command name.
const CommandHelp* help_of(const std::string& command) {
  for (const CommandHelp& help : Commands) {
    if (command == help.command) return &help;
  }
  return nullptr;
}

// The usage ends in a newline, so the summary starts on its own line. A blank line then separates
// the summary from the options.
std::string command_help(const CommandHelp& help) {
  return std::string("usage: ") + help.usage + help.summary + "\n\n" + help.details;
}

// Lists every command's usage, then --version, which has no Commands entry.
std::string all_usage() {
  std::string text = "usage: gaugehost COMMAND ...   (gaugehost COMMAND --help for one command)\n";
  for (const CommandHelp& help : Commands) text += std::string("  ") + help.usage;
  return text + "  gaugehost --version\n";
}

std::string program_help() {
  std::string text = "usage: gaugehost COMMAND ...\n\ncommands:\n";
  for (const CommandHelp& help : Commands) {
    const std::string name = help.command;
    // Pads each name to ten columns. The longest name, "validate", has eight letters, so at least
    // two spaces always follow a name.
    text += "  " + name + std::string(10 - name.size(), ' ') + help.summary + "\n";
  }
  return text +
         "  help COMMAND  the options of a command, with their defaults and examples (as COMMAND --help)\n"
         "  --version     the version the modules carry\n";
}

// The number of one-letter edits (insert, delete, change, swap of two neighbours) between two
// words, for words no longer than a command name is likely to be mistyped from.
std::size_t edits_between(const std::string& a, const std::string& b) {
  // d[i][j] is the number of edits between the first i letters of a and the first j of b. Row 0
  // and column 0 count the inserts or deletes alone.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // The cheapest of a delete, an insert, or a change; the change is free when the two letters
      // match.
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // Two crossed neighbours cost one edit from d[i-2][j-2]. For "rnu" against "run", at i = j =
      // 3 this gives d[1][1] + 1 = 1.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// The message for a word that is no command, with the nearest command when one is close.
std::string unknown_command(const std::string& word) {
  std::string message = "unknown command " + quoted(word);
  // A word far longer than any command is no typo of one (and is not worth a table).
  if (word.size() > 16) return message;
  const CommandHelp* nearest = nullptr;
  std::size_t best = 3;  // at most two edits away, and fewer than the word has letters
  // Only an edit count strictly below best replaces the choice, so on a tie the command listed
  // first in Commands is kept.
  for (const CommandHelp& help : Commands) {
    const std::size_t edits = edits_between(word, help.command);
    // The count must be below the word's length, so a one-letter word is never suggested anything.
    // "rn" gets "run" (one insert, under two letters), and "plya" gets "play" (one swap).
    if (edits < best && edits < word.size()) {
      best = edits;
      nearest = &help;
    }
  }
  if (nearest != nullptr) message += std::string(" (did you mean ") + nearest->command + "?)";
  return message;
}

}  // namespace

// Checks in order: no command, the program's help, "help COMMAND", --version, an unknown command,
// then the command's own --help. Only after all of these does a command run.
int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // Worked out outside the try, so the usage-error handler can still pick this command's usage
  // line.
  const std::string command = args.empty() ? "" : args[0];
  try {
    if (args.empty()) throw UsageError("no command");
    // "help" alone prints the command list; "help COMMAND" is handled just below.
    if (command == "--help" || command == "-h" || (command == "help" && args.size() == 1)) {
      out << program_help();
      return 0;
    }
    if (command == "help") {
      // "help run play" is refused; "help" takes exactly one name.
      if (args.size() > 2) throw UsageError("help takes one command");
      const CommandHelp* help = help_of(args[1]);
      // "help plya" fails with the nearest command suggested, as an unknown command would.
      if (help == nullptr) throw UsageError(unknown_command(args[1]));
      out << command_help(*help);
      return 0;
    }
    if (command == "--version") {
      // GAUGE_VERSION_TEXT is the version the modules are built with.
      out << "gaugehost " << GAUGE_VERSION_TEXT << "\n";
      return 0;
    }
    const CommandHelp* help = help_of(command);
    if (help == nullptr) throw UsageError(unknown_command(command));
    // A --help or -h anywhere after the command, even where an option's value would go, prints
    // that command's help and runs nothing.
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--help" || args[i] == "-h") {
        out << command_help(*help);
        return 0;
      }
    }
    // run and fly run on the arguments that StoredOptions gives back from the command line and the
    // usage.
    if (command == "run" || command == "fly") {
      // Held to stored frames: the options stored beside them, where the command line gives none.
      const StoredOptions stored(args, help->usage);
      const int status = command == "run" ? run_command(stored.arguments(), out, err)
                                          : fly_command(stored.arguments(), out, err);
      // store() is called only when the command returned 0, so a failed or differing run stores
      // nothing.
      if (status == 0) stored.store();
      return status;
    }
    // panel, serve and record get the raw arguments and read their own options.
    if (command == "panel") return panel_command(args, out, err);
    if (command == "serve") return serve_command(args, out, err);
    if (command == "record") return record_command(args, out, err);
    // inspect reads a module's records in place: the runner program runs it, watched like any
    // runner. The validator runs here, its phases in each module's runner.
    // inspect MODULE and play SCRIPT [--tokens FILE]: options wherever they stand, one operand.
    std::vector<std::string> operands;
    // Set only by play, which reads a names file.
    std::optional<std::string> tokens_path;
    // Set only by inspect, where --tokens is a flag taking no value.
    bool tokens_only = false;
    // Reads options from index 1 wherever they stand. Every non-option word counts as an operand.
    // Which options are allowed depends on the command, and anything else is a usage error naming
    // the option.
    const auto one_operand = [&] {
      read_options(args, 1, [&](const std::string& option, const OptionOperand& operand) {
        if (is_operand(option)) {
          operands.push_back(option);
        } else if (command == "play" && option == "--tokens") {
          tokens_path = operand();
        } else if (command == "inspect" && option == "--tokens") {
          tokens_only = true;
        } else {
          throw UsageError("unknown option " + quoted(option));
        }
      });
      // Missing or extra operands give "inspect takes one module" or "play takes one script".
      if (operands.size() != 1) throw UsageError(command + (command == "play" ? " takes one script" : " takes one module"));
    };
    if (command == "inspect") {
      one_operand();
      // Flushed first, so whatever out already holds is written before the runner command produces
      // its output.
      out.flush();
      // Rebuilt from the checked operand, with "--tokens" added only when it was given; any other
      // option was already refused above.
      std::vector<std::string> words = {"inspect", operands.front()};
      if (tokens_only) words.push_back("--tokens");
      return run_runner_command(words, call_time_limit(), out, err);
    }
    // validate reads its own arguments. After this line only play is left.
    if (command == "validate") return validate_command(args, out, err);
    one_operand();  // play
    // The names file is read before the script, so a bad file fails before any script command
    // runs.
    if (tokens_path) {
      const TokenNames names = read_token_names(*tokens_path);
      play(operands.front(), out, &names);
    } else {
      play(operands.front(), out);
    }
    return 0;
  } catch (const UsageError& e) {
    // report_error prints the message and gives the status; the usage comes after the message.
    const int status = report_error(e, out, err);
    // A known command gets its own usage line: "gaugehost run" with no module ends with run's
    // usage. An empty, unknown or "help" command gets every command's usage.
    if (const CommandHelp* help = help_of(command)) {
      err << "usage: " << help->usage;
    } else {
      err << all_usage();
    }
    return status;
  } catch (const std::exception& e) {
    // Other failures get only the message and status from report_error, with no usage.
    return report_error(e, out, err);
  }
}

}  // namespace gaugehost
