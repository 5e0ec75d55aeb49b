#pragma once

// The address texts of the GUI server: the `web_gui` option and the "/url" answer.

#include <string>

namespace Zelvar2 {

// Port and banner of a `web_gui` text, and the host it names ("" when none: 127.0.0.1 is
// bound). "True" gives 9001; otherwise the port is the number at the start of what follows
// the optional "http://host" and ":" (0 when there is none).
struct WebGuiAddress {
  long port = 9001;
  std::string banner = "http://127.0.0.1:9001";
  std::string host;
};
WebGuiAddress ParseWebGuiAddress(const std::string& text);

// The "/url" body: the instrument-list and market-data addresses, from the settings
// ZELVAR2_GUI_INS_URL and ZELVAR2_GUI_MD_URL (read at each call; neutral local defaults).
std::string ServiceUrlsJson();

}  // namespace Zelvar2
