// _zelvar2_testkit: drive and inspect the process's core from pytest.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <memory>
#include <string>
#include <utility>

#include "accounts/trading_unit.h"
#include "accounts/zv_auth.h"
#include "backtest/backtest.h"
#include "common/field_serializer.h"
#include "ostrel/test_control.h"
#include "ostrel/time.h"
#include "record_fields.h"
#include "record_store/record_types.h"

namespace py = pybind11;

// Defined in record_store_kit.cpp; called from the module body below to add the RecordStore class
// to this module.
void BindRecordStoreKit(py::module_& m);  // record_store_kit.cpp

namespace {

// Names of the record types, by type index.
constexpr std::array<const char*, 26> kRecordNames = {
    "md.Exchange",          "md.Instrument",        "md.Product",          "md.Session",
    "md.ChartContent",      "future.LoginContent",  "future.Account",      "future.Position",
    "future.Order",         "future.Trade",         "future.Rate",         "future.Bank",
    "future.TransferLog",   "future.BankBalance",   "future.Notice",       "future.ExecOrder",
    "future.OptionSelfClose", "future.Quote",       "security.LoginContent", "security.Order",
    "security.Trade",       "security.Position",    "security.Account",    "security.Bank",
    "security.TransferLog", "security.Notice"};

// Compile-time flag from the serializer's trait. MakeVersion branches on it with if constexpr, so
// the FromString/ToVar path is instantiated only for types where it holds.
template <typename T>
constexpr bool kHasLayout =
    rapid_serialize::detail::HasMemberDefineStruct<Zelvar2::FieldSerializer, T>::value;

// One version of a record: None -> empty; a dict or a JSON text -> the record read through its
// JSON layout (keys of its text form); a type without a layout accepts only {}.
template <typename T>
std::shared_ptr<const T> MakeVersion(const py::object& spec, const char* name) {
  // None yields a null version pointer rather than a default record, so a slot of the node can be
  // left empty.
  if (spec.is_none()) return nullptr;
  std::string text;
  // A str is taken as JSON text as is. A dict is first dumped through Python's json module, so
  // both forms go through the same parse.
  if (py::isinstance<py::str>(spec)) {
    text = spec.cast<std::string>();
  } else if (py::isinstance<py::dict>(spec)) {
    text = py::module_::import("json").attr("dumps")(spec).cast<std::string>();
  } else {
    throw py::type_error("a record version is None, a dict or a JSON text");
  }
  // Default-constructed first, so a type without a layout still yields a default record.
  auto record = std::make_shared<T>();
  if constexpr (kHasLayout<T>) {
    Zelvar2::FieldSerializer s;
    if (!s.FromString(text)) throw py::value_error(std::string("not valid JSON for ") + name);
    s.ToVar(*record);
  } else {
    // Only whitespace and braces may appear. "{ }" passes, while "{\"a\":1}" fails at the quote.
    if (text.find_first_not_of(" {}\t\n") != std::string::npos) {
      throw py::value_error(std::string(name) + " has no JSON layout: only {} (a default record) is accepted");
    }
  }
  return record;
}

template <typename T>
py::object MakeNode(const py::object& latest, const py::object& snapshot, const py::object& prev_snapshot,
                    const char* name) {
  // get_type_info is null when no pybind11 class is registered for ContentNode<T>, so the error
  // names the record type instead of failing later in py::cast.
  if (!py::detail::get_type_info(typeid(ostrel::ContentNode<T>))) {
    throw py::type_error(std::string("zelvar2 has no class for ") + name + " records");
  }
  // All five pointers are set: prev shares latest and prev_update shares prev_snapshot, so a node
  // carries at most three distinct versions.
  auto node = std::make_shared<ostrel::ContentNode<T>>();
  node->latest = MakeVersion<T>(latest, name);
  node->prev = node->latest;
  // The str "latest" is a keyword sharing the same pointer as latest. Any other str is parsed as
  // JSON text.
  node->snapshot = py::isinstance<py::str>(snapshot) && snapshot.cast<std::string>() == "latest"
                       ? node->latest
                       : MakeVersion<T>(snapshot, name);
  node->prev_snapshot = MakeVersion<T>(prev_snapshot, name);
  node->prev_update = node->prev_snapshot;  // one update ago, as the getters read it
  return py::cast(node);
}

// Expands one lambda per type of the TypeList, in order, pairing the i-th type with
// kRecordNames[i], so both lists must be in the same order. The braced initializer list evaluates
// left to right, and found stops later matches. For example, "future.Order" is at index 8, so the
// ninth type is built.
template <typename... Ts>
py::object MakeNodeByName(ostrel::TypeList<Ts...>, const std::string& type, const py::object& latest,
                          const py::object& snapshot, const py::object& prev_snapshot) {
  py::object out;
  bool found = false;
  size_t index = 0;
  (void)std::initializer_list<int>{([&] {
    if (!found && type == kRecordNames[index]) {
      found = true;
      out = MakeNode<Ts>(latest, snapshot, prev_snapshot, kRecordNames[index]);
    }
    ++index;
  }(), 0)...};
  if (!found) throw py::value_error("unknown record type " + type);
  return out;
}

}  // namespace

PYBIND11_MODULE(_zelvar2_testkit, m) {
  m.doc() = "Test-only control of the zelvar2 core (journal, injected outcomes, clock, record nodes).";
  // Must run before any make_node call, since MakeNode's get_type_info check and the casts rely on
  // zelvar2's registrations.
  py::module_::import("zelvar2");  // the classes returned here are zelvar2's
  BindRecordStoreKit(m);

  m.def("set_journal", &ostrel::testing::SetJournalEnabled, py::arg("on"),
        "Record every command the core receives (off at start).");
  m.def(
      "journal",
      [] {
        py::list out;
        py::object loads = py::module_::import("json").attr("loads");
        for (const auto& e : ostrel::testing::Journal()) {
          // An empty json field becomes {} instead of reaching json.loads, which raises on an
          // empty string.
          py::object members = e.json.empty() ? py::object(py::dict()) : loads(e.json);
          out.append(py::make_tuple(e.code, members));
        }
        return out;
      },
      "The commands received: (code, members) with secrets masked.");
  m.def("clear_journal", &ostrel::testing::ClearJournal);

  // result_code defaults to -1 when not given.
  m.def("inject_failure", &ostrel::testing::InjectFailure, py::arg("code"), py::arg("error_msg"),
        py::arg("result_code") = -1, "Fail the next command of `code` with this result.");
  m.def("inject_delay", &ostrel::testing::InjectDelay, py::arg("code"), py::arg("delay_ms"),
        "Hand the next command of `code` to its service only after `delay_ms` of the engine clock.");
  m.def("inject_no_answer", &ostrel::testing::InjectNoAnswer, py::arg("code"),
        "Never answer the next command of `code`: it fails at its time-out.");
  m.def("clear_injections", &ostrel::testing::ClearInjections);

  m.def("use_manual_clock", &ostrel::testing::UseManualClock, py::arg("start_ns"));
  m.def("advance_clock", &ostrel::testing::AdvanceClock, py::arg("delta_ns"));
  m.def("use_real_clock", &ostrel::testing::UseRealClock);
  m.def("engine_now_ns", &ostrel::testing::EngineNowNs);
  m.def("mock_date_time", &ostrel::MockDateTime, py::arg("epoch_nano"),
        "Fix the core's date-time clock (0 clears it).");
  m.def("now_epoch_nano", &ostrel::NowAsEpochNano);
  m.def("reset_all", &ostrel::testing::ResetAll);

  m.def(
      "make_node",
      [](const std::string& type, const py::object& latest, const py::object& snapshot,
         const py::object& prev_snapshot) {
        // RecordTypes supplies the types that MakeNodeByName pairs, by position, with
        // kRecordNames.
        return MakeNodeByName(ostrel::RecordTypes{}, type, latest, snapshot, prev_snapshot);
      },
      py::arg("type"), py::arg("latest") = py::none(), py::arg("snapshot") = py::none(),
      py::arg("prev_snapshot") = py::none(),
      "A record node of `type` (e.g. \"future.Order\") as zelvar2's class for it. Each version is None, "
      "a dict or a JSON text in the record's text layout; snapshot=\"latest\" shares the latest version.");
  testkit::BindRecordFields(m);
  // Names in type-index order, the same list make_node matches type against.
  m.def("record_types", [] { return std::vector<std::string>(kRecordNames.begin(), kRecordNames.end()); });

  m.def(
      "auth_info",
      [](const std::shared_ptr<ZvAuth>& auth) {
        // Reports only whether an identity client is set, not the client itself.
        return py::make_tuple(auth->user_id, auth->access_token, auth->identity_client != nullptr);
      },
      py::arg("auth"), "(user_id, access_token, has identity client) of a zelvar2.ZvAuth.");

  m.def(
      "backtest_range",
      [](const Zelvar2::BackTest& backtest) {
        // Range and status come from the backtest's service, not from the BackTest object.
        const auto service = backtest.GetService();
        return py::make_tuple(service->start_dt, service->end_dt, service->GetStatus());
      },
      py::arg("backtest"), "(start_dt, end_dt, status) of the service of a zelvar2.ZvBacktest.");
  m.def(
      "raise_from_core",
      [](const std::string& kind, const std::string& text) {
        if (kind == "backtest_finished") throw Zelvar2::BacktestFinished(text);
        // Any kind other than "backtest_finished" throws std::invalid_argument, which pybind11's
        // default translation raises as ValueError.
        throw std::invalid_argument(text);
      },
      py::arg("kind"), py::arg("text"), "Throw a C++ BacktestFinished or std::invalid_argument with `text`.");

  m.def(
      "constructor_style",
      [](const py::object& function) -> py::object {
        // get_function unwraps a bound method to its function. The checks that follow accept only
        // a C function whose self is pybind11's function-record capsule; anything else returns
        // None.
        const py::handle f = py::detail::get_function(function);
        if (!f || !PyCFunction_Check(f.ptr())) return py::none();
        const py::handle self = PyCFunction_GET_SELF(f.ptr());
        if (!self || !PyCapsule_CheckExact(self.ptr()) ||
            !py::detail::is_function_record_capsule(py::reinterpret_borrow<py::capsule>(self))) {
          return py::none();
        }
        const auto* rec = py::reinterpret_borrow<py::capsule>(self).get_pointer<py::detail::function_record>();
        if (!rec->is_constructor) return py::str("not a constructor");
        // is_new_style_constructor is set for py::init constructors; a constructor without it is
        // reported as "placement new".
        return py::str(rec->is_new_style_constructor ? "factory" : "placement new");
      },
      py::arg("function"),
      "How the pybind11 function `function` constructs: \"factory\" (py::init), \"placement new\" (the "
      "deprecated form) or \"not a constructor\"; None for anything but a pybind11 function.");

  m.def(
      "trading_unit_sequence",
      [](const std::vector<int>& units) {
        // One TradingUnit; after each EnableTradingUnit: (outcome, error text, unit, enabled, path).
        Zelvar2::TradingUnit t;
        py::list out;
        // Captures t by reference, so each tuple reads t's state at the moment it is built.
        auto state = [&t](const char* outcome, const std::string& error) {
          return py::make_tuple(outcome, error, t.GetDefaultUnitID(), t.IsEnable(), t.GetTradeUnitPath());
        };
        out.append(state("start", ""));
        for (int unit : units) {
          // Each call's exception is caught so the sequence goes on. std::invalid_argument counts
          // as a refusal, any other std::exception as an error, and anything else propagates. For
          // units [1, 2] the list has three tuples: "start" plus one per unit.
          try {
            t.EnableTradingUnit(unit);
            out.append(state("ok", ""));
          } catch (const std::invalid_argument& e) {
            out.append(state("refused", e.what()));
          } catch (const std::exception& e) {
            out.append(state("error", e.what()));
          }
        }
        return out;
      },
      py::arg("units"), "Enables each unit in turn on one new TradingUnit and reports its state after each call.");
}
