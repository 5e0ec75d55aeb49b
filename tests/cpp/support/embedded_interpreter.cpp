// One embedded interpreter for a whole test binary: code under test releases and retakes its lock.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

namespace {

// Kept until the process ends: finalizing it only adds pybind11's shutdown allocations to the
// leak report.
class Interpreter : public ::testing::Environment {
 public:
  void SetUp() override {
    if (interpreter_ == nullptr) interpreter_ = new pybind11::scoped_interpreter();
  }

 private:
  static inline pybind11::scoped_interpreter* interpreter_ = nullptr;
};

const auto* const kInterpreter = ::testing::AddGlobalTestEnvironment(new Interpreter);

}  // namespace
