// gaugehost serve: its options, read and checked with the panel file before anything starts;
// then the web server and the panel it drives.
#include "commands/serve.h"

#include "common/errors.h"

#if defined(_WIN32)

namespace gaugehost {

int serve_command(const std::vector<std::string>&, std::ostream&, std::ostream&) {
  throw GaugeError("serve is not available in the Windows build; run the Linux build (dist/gaugehost-linux serve)");
}

}  // namespace gaugehost

#else

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <utility>

#include "commands/panel_source.h"
#include "commands/serve_http.h"
#include "live/live_config.h"
#include "live/panel_save.h"
#include "live/sim_input.h"
#include "live/sim_output.h"
#include "common/files.h"
#include "common/parse.h"
#include "protocol/call_watch.h"
#include "scripts/flight_script.h"
#include "scripts/panel_file.h"

namespace gaugehost {

int serve_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  PanelSource source;
  std::optional<std::string> script_path;
  std::optional<std::string> control_key, view_key;
  std::string address = "127.0.0.1";
  int port = 8080, fps = 30;
  double timeout = 2.0, speed = 1.0;
  std::optional<std::string> input_address, protocol_path;
  std::optional<std::pair<std::string, std::string>> tls_paths;
  InputOptions input_options;
  std::optional<OutputAddress> output_address;
  std::optional<double> input_timeout;
  std::optional<std::string> record_path;
  bool watch = false;
  read_options(args, 1, [&](const std::string& option, const OptionOperand& operand) {
    if (source.take(option, operand)) {
    } else if (option == "--script") script_path = operand();
    else if (option == "--port") port = whole(operand(), 0, 65535, "--port");
    else if (option == "--host") {
      address = operand();
      if (address.empty() || address.size() > 64 ||
          address.find_first_not_of("0123456789abcdefABCDEF.:") != std::string::npos) {
        throw GaugeError("--host " + gaugehost::quoted(address) + " is not an IPv4 or IPv6 address");
      }
    } else if (option == "--secret") control_key = operand();
    else if (option == "--view-secret") view_key = operand();
    else if (option == "--tls") {
      std::string certificate = operand();
      tls_paths = {certificate, operand()};
    } else if (option == "--fps") fps = whole(operand(), 1, 240, "--fps");
    else if (option == "--speed") speed = parse_rate(operand(), "--speed", 100.0);
    else if (option == "--watch") watch = true;
    else if (option == "--input") input_address = operand();
    else if (option == "--input-from") input_options.from = InputSender::parse(operand());
    else if (option == "--protocol") protocol_path = operand();
    else if (option == "--output") output_address = OutputAddress::parse(operand());
    else if (option == "--record") record_path = operand();
    else if (option == "--input-timeout") {
      input_timeout = parse_value(operand());
      if (!(*input_timeout >= 0.2 && *input_timeout <= 60)) throw GaugeError("--input-timeout must be from 0.2 to 60 seconds");
    }
    else if (option == "--timeout") {
      timeout = parse_value(operand());
      if (!(timeout >= 0.1 && timeout <= 600)) throw GaugeError("--timeout must be from 0.1 to 600 seconds");
    } else throw UsageError("unknown option " + gaugehost::quoted(option));
  });
  // Beyond loopback only paired screens are answered: with the keys given, or fresh ones.
  std::optional<serve::PairingKeys> keys;
  if (!serve::loopback_address(address)) {
    keys = serve::PairingKeys{control_key.value_or(serve::Pairing::new_key()), view_key.value_or(serve::Pairing::new_key())};
    serve::Pairing::check_key(keys->control, "--secret");
    serve::Pairing::check_key(keys->view, "--view-secret");
    if (keys->control == keys->view) throw UsageError("--secret and --view-secret must differ: each says what a screen may do");
  } else if (control_key || view_key) {
    throw UsageError("--secret and --view-secret pair screens of a --host beyond loopback; on " + address +
                     " only this machine can connect, and needs no pairing");
  }
  // The certificate and key are read and checked before anything starts.
  std::shared_ptr<const serve::TlsFiles> tls;
  if (tls_paths) tls = serve::TlsFiles::load(tls_paths->first, tls_paths->second);
  live::LiveSettings settings;
  settings.sources = live::config_sources(source.panel_path, source.tokens_path);
  const std::string panel_text =
      source.panel_path ? read_text_file(*source.panel_path, PanelFile::MaxBytes, "panel file") : default_panel_text();
  PanelFile file = PanelFile::parse(panel_text, settings.sources.panel_name);
  file.require_panel();
  settings.folder = source.folder.empty() ? default_module_folder(file) : source.folder;
  std::error_code ec;
  if (!std::filesystem::is_directory(settings.folder, ec)) {
    throw GaugeError("the module folder " + settings.folder + " is not a folder");
  }
  settings.folder = std::filesystem::absolute(settings.folder, ec).string();
  if (input_address.has_value() != protocol_path.has_value()) {
    throw UsageError("--input and --protocol go together: where the simulator sends, and what it sends");
  }
  if (input_options.from && !input_address) throw UsageError("--input-from names the simulator of --input, which is not given");
  if (record_path && !input_address) throw UsageError("--record writes what --input receives, and no --input is given");
  // Kept for the recording as they arrive, at most this many waiting (minutes of a simulator).
  if (record_path) input_options.keep_records = 20000;
  if (input_timeout && !input_address) throw UsageError("--input-timeout is how long --input may be silent, and no --input is given");
  settings.sources.sends_events = output_address.has_value();
  std::optional<GenericProtocol> protocol;
  std::optional<InputAddress> listen_on;
  if (input_address) {
    listen_on = InputAddress::parse(*input_address);
    protocol = GenericProtocol::read(*protocol_path);
  }
  // The names, the map of the simulator's chunks and the rest, checked whole before anything runs.
  // The file's mark: the page's layout editor saves into it only while it is unchanged on disk.
  settings.config = live::make_config(std::move(file), settings.sources, protocol ? &*protocol : nullptr, 1,
                                      source.panel_path ? live::panel_mark(panel_text) : "");
  // Clicks in the script are checked against the gauges' places when they are played; a flight
  // plays --fps frames a second by the clock, a recording in real time.
  if (script_path) {
    ScriptContext context{&settings.config->names, nullptr};
    context.frames_per_second = fps;
    context.speed = speed;
    settings.script = FlightScript::read(*script_path, context);
  }
  settings.fps = fps;
  settings.watch = watch;
  settings.log = &err;
  if (listen_on) settings.input = std::make_shared<SimInput>(*listen_on, std::move(*protocol), settings.config->inputs,
                                                              std::move(input_options));
  if (input_timeout) settings.input_timeout = std::chrono::milliseconds(std::lround(*input_timeout * 1000));
  if (output_address) settings.output = std::make_shared<SimOutput>(*output_address);
  if (record_path) settings.recording = std::make_unique<RecordingWriter>(*record_path, settings.config->inputs, true);
  // Each call into a module (through its runner) has this long; one that takes longer is a hang.
  set_call_time_limit(timeout);
  // The QR code is for a person at a terminal; a log or a test reads the addresses alone.
  const bool qr_code = ::isatty(STDOUT_FILENO) == 1;
  return serve::run_server(std::move(settings), {address, port, keys, qr_code, std::move(tls)}, out);
}

}  // namespace gaugehost

#endif
