// serve's pairing address as a QR code in the terminal (serve_qr.h).
#if !defined(_WIN32)

#include "commands/serve_qr.h"

#include <qrencode.h>

#include <memory>

#include "common/errors.h"

namespace gaugehost::serve {

QrModules qr_modules(const std::string& text) {
  const std::unique_ptr<QRcode, void (*)(QRcode*)> code(QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_L),
                                                        QRcode_free);
  if (!code || code->width <= 0) {
    throw GaugeError("no QR code holds " + std::to_string(text.size()) + " bytes of text");
  }
  QrModules modules;
  modules.size = code->width;
  modules.dark.resize(static_cast<std::size_t>(code->width) * code->width);
  for (std::size_t i = 0; i < modules.dark.size(); ++i) modules.dark[i] = (code->data[i] & 1) != 0;
  return modules;
}

std::string qr_half_blocks(const QrModules& code) {
  constexpr int Quiet = 4;
  const int side = code.size + 2 * Quiet;
  const auto light = [&](int x, int y) {
    x -= Quiet;
    y -= Quiet;
    return x < 0 || y < 0 || x >= code.size || y >= code.size || !code.at(x, y);
  };
  // The character's foreground is light, its background dark: a half block shows which half is light.
  std::string text;
  for (int y = 0; y < side; y += 2) {
    text += "\x1b[97;40m";
    for (int x = 0; x < side; ++x) {
      const bool top = light(x, y), bottom = light(x, y + 1);
      text += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
    }
    text += "\x1b[0m\n";
  }
  return text;
}

}  // namespace gaugehost::serve

#endif
