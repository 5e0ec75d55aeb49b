/*
 * Maps a request target to a regular file under a served root, or refuses it, and names a file's
 * Content-Type. ResolveStaticPath runs the text checks first (length, leading slash, one decoding
 * pass, NUL, backslash, ".." segments). Only then does it resolve root and file with links
 * followed and check, component by component, that the file stays under the root. Anything missing
 * gives the default kNotFound, and a broken rule gives kRefused.
 */
#include "web_gui/http/static_path.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <system_error>

namespace Zelvar2 {
namespace http {

namespace fs = std::filesystem;

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One decoding pass; false on a truncated or non-hex escape.
bool PercentDecode(const std::string& in, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out->push_back(in[i]);
      continue;
    }
    // Two characters must follow '%': in "a%4" (size 3) i is 1 and i + 2 is 3, so the escape is
    // truncated and the target is refused.
    if (i + 2 >= in.size()) return false;
    const int hi = HexValue(in[i + 1]);
    const int lo = HexValue(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    // Decoding runs once, so "%252e" becomes the literal text "%2e", which the ".." check treats
    // as an ordinary name.
    out->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

// True when `path` equals `root` or lies below it (both resolved).
bool IsUnder(const fs::path& path, const fs::path& root) {
  // Whole components are compared, not text: root /srv/www and path /srv/www2/a differ at "www"
  // against "www2", so a sibling folder that shares a prefix is not accepted.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

StaticPath ResolveStaticPath(const std::string& root, const std::string& target) {
  StaticPath result;
  if (root.empty()) return result;
  if (target.empty() || target.size() > kMaxTargetLength || target[0] != '/') {
    result.status = StaticPathStatus::kRefused;
    return result;
  }
  const std::string raw = target.substr(0, target.find_first_of("?#"));
  std::string decoded;
  if (!PercentDecode(raw, &decoded)) {
    result.status = StaticPathStatus::kRefused;
    return result;
  }
  // This check runs after decoding, so "%00" and "%5C" are caught as well.
  if (decoded.find('\0') != std::string::npos || decoded.find('\\') != std::string::npos) {
    result.status = StaticPathStatus::kRefused;
    return result;
  }
  const std::string relative = decoded.substr(1);
  if (!relative.empty() && relative[0] == '/') {
    result.status = StaticPathStatus::kRefused;  // "//etc/passwd": absolute after the slash
    return result;
  }
  // Walks every '/'-separated segment, including an empty last one: "a/../b" yields "a", "..", "b"
  // and is refused at "..", while "..." or "a.." are ordinary names.
  std::size_t start = 0;
  while (start <= relative.size()) {
    const std::size_t end = std::min(relative.find('/', start), relative.size());
    if (relative.compare(start, end - start, "..") == 0 && end - start == 2) {
      result.status = StaticPathStatus::kRefused;
      return result;
    }
    start = end + 1;
  }

  std::error_code ec;
  // canonical fails on a missing root; that, or a root that is not a folder, gives kNotFound, not
  // kRefused.
  const fs::path resolved_root = fs::canonical(root, ec);
  if (ec || !fs::is_directory(resolved_root, ec)) return result;
  // Links are followed here, so a link inside the root that points outside resolves outside and is
  // refused below.
  fs::path file = fs::canonical(resolved_root / relative, ec);
  if (ec) return result;
  if (!IsUnder(file, resolved_root)) {
    result.status = StaticPathStatus::kRefused;
    return result;
  }
  // A folder without index.html fails canonical and gives kNotFound; index.html may itself be a
  // link, hence the second containment check.
  if (fs::is_directory(file, ec)) {
    file = fs::canonical(file / "index.html", ec);
    if (ec) return result;
    if (!IsUnder(file, resolved_root)) {
      result.status = StaticPathStatus::kRefused;
      return result;
    }
  }
  if (!fs::is_regular_file(file, ec)) return result;
  result.status = StaticPathStatus::kOk;
  result.file = file;
  return result;
}

// The extension is lower-cased, so "A.PNG" is image/png; only the last extension counts
// ("x.tar.gz" gives ".gz", unknown), and a name with none falls back to octet-stream.
std::string ContentTypeOf(const fs::path& file) {
  static const std::map<std::string, std::string> kTypes = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"}, {".json", "application/json"},
      {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
      {".gif", "image/gif"}, {".ico", "image/x-icon"},
      {".woff", "font/woff"}, {".woff2", "font/woff2"},
      {".ttf", "font/ttf"}, {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"}, {".wasm", "application/wasm"},
  };
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  auto it = kTypes.find(ext);
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

}  // namespace http
}  // namespace Zelvar2
