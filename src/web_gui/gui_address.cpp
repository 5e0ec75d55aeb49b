/*
 * Turns the web_gui option text into the port, host and startup banner of the GUI server. It also
 * writes the JSON body naming the instrument-list and market-data URLs, taken from two environment
 * variables.
 */
#include "web_gui/gui_address.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdlib>
#include <regex>

namespace Zelvar2 {

namespace {

constexpr char kDefaultInsUrl[] = "https://localhost/t/md/symbols/latest.json";
constexpr char kDefaultMdUrl[] = "wss://localhost/t/nfmd/front/mobile";

// An unset variable and an empty one both give the fallback.
std::string EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

}  // namespace

WebGuiAddress ParseWebGuiAddress(const std::string& text) {
  WebGuiAddress address;
  if (text == "True") return address;
  static const std::regex kPattern("((http)://([^/ :]+))*:?([^/ ]*)", std::regex::ECMAScript);
  std::smatch match;
  std::regex_search(text, match, kPattern);
  const std::string host = match.size() > 3 ? match[3].str() : std::string();
  const std::string port = match.size() > 4 ? match[4].str() : std::string();
  // strtol reads the leading digits only, so text without them gives port 0.
  address.port = std::strtol(port.c_str(), nullptr, 10);
  address.host = host;
  address.banner = host.empty() ? "http://127.0.0.1:" + port : text;
  return address;
}

std::string ServiceUrlsJson() {
  auto quoted = [](const std::string& text) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    // String escapes the value and adds the quotes, so any URL text stays one JSON string.
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    return std::string(buffer.GetString(), buffer.GetSize());
  };
  return "{\"ins_url\": " + quoted(EnvOr("ZELVAR2_GUI_INS_URL", kDefaultInsUrl)) +
         ", \"md_url\": " + quoted(EnvOr("ZELVAR2_GUI_MD_URL", kDefaultMdUrl)) + "}";
}

}  // namespace Zelvar2
