#pragma once

#include <optional>
#include <string>

namespace Zelvar2 {

// The ImportError text when the interpreter's version text `runtime` does not belong to
// the "major.minor" the module was compiled for, else nothing. "3.11.7 (main, ...)"
// matches "3.11"; "3.110" and "3.1" do not.
std::optional<std::string> PythonVersionMismatch(const std::string& compiled, const std::string& runtime);

}  // namespace Zelvar2
