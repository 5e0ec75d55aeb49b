/*
 * Accepts the runtime version text when it starts with the compiled major.minor and the next
 * character, if any, is not a digit.
 */
#include "api/python_version.h"

#include <cctype>

namespace Zelvar2 {

std::optional<std::string> PythonVersionMismatch(const std::string& compiled, const std::string& runtime) {
  // When runtime is shorter than compiled, the compared length is clamped to runtime's end, so the
  // texts differ and the prefix test fails.
  const bool prefix_ok = runtime.compare(0, compiled.size(), compiled) == 0;
  const bool boundary_ok =
      runtime.size() == compiled.size() ||
      (runtime.size() > compiled.size() && !std::isdigit(static_cast<unsigned char>(runtime[compiled.size()])));
  if (prefix_ok && boundary_ok) return std::nullopt;
  return "Python version mismatch: module was compiled for Python " + compiled +
         ", but the interpreter version is incompatible: " + runtime + ".";
}

}  // namespace Zelvar2
