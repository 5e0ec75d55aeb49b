/*
 * Checks that a runtime version string is accepted only when it begins with exactly the compiled
 * major.minor and that prefix is not followed by another digit. It also checks that the refusal
 * message quotes both version strings in full.
 */
#include <gtest/gtest.h>

#include "api/python_version.h"

namespace {

struct VersionCase {
  const char* compiled;
  const char* runtime;
  bool accepted;
};

// The refused cases "3.70" and "3.110" begin with the compiled text, so a bare prefix match is not
// enough: the next character must not be a digit. "3.11" alone is accepted, so the string may also
// end right after the version.
TEST(PythonVersionCheck, AcceptsOnlyTheCompiledMajorMinor) {
  const VersionCase cases[] = {
      {"3.7", "3.7.12 (default, Sep 10 2021)", true},
      {"3.7", "3.70", false},
      {"3.7", "3.8.10", false},
      {"3.7", "3.10.4", false},
      {"3.11", "3.11.7 (main, Dec 1 2023)", true},
      {"3.11", "3.110", false},
      {"3.11", "3.1", false},
      {"3.11", "3.11", true},
  };
  for (const auto& c : cases) {
    auto mismatch = Zelvar2::PythonVersionMismatch(c.compiled, c.runtime);
    // An empty optional means the pair was accepted, so its absence is compared to the expected
    // flag. The streamed pair names the failing case.
    EXPECT_EQ(!mismatch.has_value(), c.accepted) << c.compiled << " vs " << c.runtime;
  }
}

TEST(PythonVersionCheck, MessageNamesBothVersions) {
  auto mismatch = Zelvar2::PythonVersionMismatch("3.7", "3.8.10 (x)");
  ASSERT_TRUE(mismatch.has_value());
  EXPECT_EQ(*mismatch,
            "Python version mismatch: module was compiled for Python 3.7, but the interpreter version is "
            "incompatible: 3.8.10 (x).");
}

}  // namespace
