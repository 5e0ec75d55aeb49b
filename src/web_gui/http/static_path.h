#pragma once

// Maps a request target to a file inside a served folder, or refuses it.
//
// The target's path (query and fragment dropped) is percent-decoded once. Refused: a target
// that does not start with "/", longer than kMaxTargetLength, a bad escape, a NUL, a
// backslash, a ".." segment, or a path that is absolute after its leading "/". The rest is
// joined to the root and resolved (symbolic links followed); the result must lie under the
// resolved root, else it is refused. A folder stands for its "index.html"; folders are never
// listed.

#include <filesystem>
#include <string>

namespace Zelvar2 {
namespace http {

constexpr std::size_t kMaxTargetLength = 2048;

enum class StaticPathStatus { kOk, kRefused, kNotFound };

struct StaticPath {
  StaticPathStatus status = StaticPathStatus::kNotFound;
  std::filesystem::path file;  // set when kOk: a regular file under the root
};

StaticPath ResolveStaticPath(const std::string& root, const std::string& target);

// The Content-Type of a file by its extension ("application/octet-stream" when unknown).
std::string ContentTypeOf(const std::filesystem::path& file);

}  // namespace http
}  // namespace Zelvar2
