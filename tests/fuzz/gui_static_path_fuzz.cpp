// The GUI server's request path: any request target either maps to a regular file inside the
// served folder or is refused / not found; a symbolic link out of the folder, "..", encoded
// separators and absolute paths never reach a file outside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "web_gui/http/static_path.h"

namespace fs = std::filesystem;

namespace {

struct Site {
  fs::path base, root, secret;
  Site() {
    char name[] = "/tmp/zv_fuzz_gui_XXXXXX";
    base = fs::path(mkdtemp(name));
    root = base / "site";
    secret = base / "secret.txt";
    fs::create_directories(root / "js" / "deep");
    std::ofstream(root / "index.html") << "<html></html>";
    std::ofstream(root / "js" / "app.js") << "1";
    std::ofstream(root / "js" / "deep" / "a b%.txt") << "2";
    std::ofstream(secret) << "secret";
    fs::create_symlink(secret, root / "out");
    fs::create_symlink(base, root / "up");
    fs::create_symlink(root / "js", root / "alias");
  }
  ~Site() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Site site;
  const std::string target(reinterpret_cast<const char*>(data), size);
  const auto result = Zelvar2::http::ResolveStaticPath(site.root.string(), target);
  if (result.status != Zelvar2::http::StaticPathStatus::kOk) return 0;
  const fs::path canonical_root = fs::canonical(site.root);
  const fs::path file = fs::canonical(result.file);
  const auto rel = file.lexically_relative(canonical_root);
  if (rel.empty() || *rel.begin() == "..") std::abort();  // served from outside the folder
  if (!fs::is_regular_file(file)) std::abort();
  return 0;
}
