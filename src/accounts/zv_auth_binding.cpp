/*
 * Exposes ZvAuth to Python with a constructor that takes a user name and a password.
 */
#include "accounts/zv_auth_binding.h"

#include <memory>
#include <string>

#include "accounts/zv_auth.h"
#include "common/call_errors.h"

namespace py = pybind11;

namespace Zelvar2 {

void BindingZvAuth(py::module_& m) {
  py::class_<ZvAuth, std::shared_ptr<ZvAuth>> cls(m, "ZvAuth", R"doc(
    用户认证类, 使用Halvex账户进行认证授权

    Args:
        user_name (str): [必填] Halvex账户，可以是 邮箱、用户名、手机号.

        password (str): [必填] Halvex账户密码.

    )doc");
  // Python supplies only two arguments, and the third C++ argument, extra, is always passed empty
  // here.
  cls.def(py::init([](const std::string& user_name, const std::string& password) {
            return std::make_shared<ZvAuth>(user_name, password, std::string());
          }),
          py::arg("user_name"), py::arg("password"));
  GuardConstructorErrors(cls, "ZvAuth", {{"user_name", ArgKind::kStr, true}, {"password", ArgKind::kStr, true}});
}

}  // namespace Zelvar2
