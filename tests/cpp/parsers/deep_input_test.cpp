// Every reader of outside input against JSON nested a million levels deep: the text is refused
// (with a reason where the reader gives one) and nothing crashes. Without a bound, each of these
// parses or walks overflows the stack.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounts/zv_http_client.h"
#include "backtest/backtest_report.h"
#include "common/field_serializer.h"
#include "common/rapid_serialize.h"
#include "counter_users.h"
#include "engine/test_hooks.h"
#include "extensions/trading_status.h"
#include "identity/credential_store.h"
#include "ostrel/account_his_store.h"
#include "ostrel/halvex_id.h"
#include "ostrel/trade_unit_store.h"
#include "ostrel/zv_api.h"
#include "record_store/commands.h"
#include "trading/counter_logins.h"

namespace {

namespace fs = std::filesystem;

// One million levels, far past the 1000-level limit checked in the last test.
constexpr size_t kDeep = 1000000;

// Reserving the full size avoids regrowth during the million appends. For example, Repeat("ab", 3)
// is "ababab".
std::string Repeat(const std::string& unit, size_t n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// The deep values every reader meets, each placed where that reader looks for data.
struct Deep {
  const char* name;
  std::string value;
};
// Built once and kept static, so the multi-megabyte texts are shared by every reader. The
// "objects" text is a million `{"a":` openings around a 1, closed by a million braces. The
// "unclosed arrays" text never closes, so a reader must refuse it on depth before it reaches the
// end.
const std::vector<Deep>& DeepValues() {
  static const std::vector<Deep> values = {
      {"unclosed arrays", std::string(kDeep, '[')},
      {"closed arrays", std::string(kDeep, '[') + std::string(kDeep, ']')},
      {"objects", Repeat("{\"a\":", kDeep) + "1" + std::string(kDeep, '}')},
  };
  return values;
}

// Truncates the file so no earlier content remains, then leaves it readable and writable by its
// owner only.
void Write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

// Returns what() of a thrown std::exception, or an empty string when nothing is thrown. Exceptions
// not derived from std::exception propagate.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Each test gets its own users file through the fixture member.
class DeepInput : public ::testing::Test {
 protected:
  countertest::CounterUsers users;  // ZELVAR2_USERS names its file while the test runs
};

TEST_F(DeepInput, EveryReaderRefusesTextNestedAMillionLevelsDeep) {
  // This is the reason text that the bounded readers must report for any value past the limit.
  const std::string too_deep = rapid_serialize::kTooDeepText;
  struct Reader {
    const char* name;
    std::function<void(const std::string& deep)> check;
  };
  const std::vector<Reader> readers = {
      {"record JSON",
       [](const std::string& deep) {
         rapid_serialize::Document doc;
         // Parsing "5" first gives the document a root, which lets the next line show that a
         // refused parse leaves it unchanged.
         ASSERT_TRUE(rapid_serialize::ParseJson(&doc, "5"));
         EXPECT_FALSE(rapid_serialize::ParseJson(&doc, deep));
         EXPECT_EQ(doc.GetInt(), 5);  // the root stays
         Zelvar2::FieldSerializer order;
         // The deep value sits inside one field of an order record, and the whole record is
         // refused.
         EXPECT_FALSE(order.FromString("{\"order_id\":\"1\",\"x\":" + deep + "}"));
       }},
      {"bounded parse",
       [&](const std::string& deep) {
         rapid_serialize::Document doc;
         std::string why;
         EXPECT_FALSE(rapid_serialize::ParseBounded(&doc, deep, &why));
         EXPECT_EQ(why, too_deep);
       }},
      {"broker answer",
       [](const std::string& deep) {
         // The deep value is an extra field "x" in the broker's entry. The whole answer is
         // dropped: category and url stay empty even though both were given.
         const BrokerConf conf =
             ZvHttpClient::ParseBrokerAnswer("{\"B1\":{\"category\":[\"ZV\"],\"url\":\"u\",\"x\":" + deep + "}}", "B1");
         EXPECT_TRUE(conf.category.empty());
         EXPECT_EQ(conf.url, "");
       }},
      {"trading-status message",
       [](const std::string& deep) {
         // Static, so the three deep values share one API object.
         static auto api = ostrel::ZvApi::Create(ostrel::ZvApiOptions(), nullptr);
         TradingStatusWorker worker(api, structlog::Logger::Root(), "token");
         // The status starts empty so the two messages below can show whether an update was
         // applied.
         worker.statuses["SHFE.cu2408"] = std::make_shared<TradingStatus>(TradingStatus{"SHFE.cu2408", ""});
         const std::string status =
             "{\"trading_status\":{\"SHFE.cu2408\":{\"trade_status\":\"CONTINOUS\"}}}";
         // A valid status followed by a deep value in the same data array: the whole message is
         // refused and the status stays empty.
         worker.ProcessMsg("{\"aid\":\"rtn_data\",\"data\":[" + status + "," + deep + "]}");
         EXPECT_EQ(worker.statuses["SHFE.cu2408"]->trade_status, "");
         // The same status without the deep value is applied, so the worker still works after a
         // refusal.
         worker.ProcessMsg("{\"aid\":\"rtn_data\",\"data\":[" + status + "]}");
         EXPECT_EQ(worker.statuses["SHFE.cu2408"]->trade_status, "CONTINOUS");
       }},
      {"users file",
       [&](const std::string& deep) {
         // The reason is wrapped as "not valid JSON (<reason>)".
         const auto load = ostrel::identity::ParseCredentialStore("{\"users\":{\"u\":" + deep + "}}");
         EXPECT_EQ(load.status, ostrel::identity::StoreStatus::kInvalid);
         EXPECT_EQ(load.error, "not valid JSON (" + too_deep + ")");
       }},
      {"counter logins",
       [&](const std::string& deep) {
         // Saves the current users file so it can be restored for the next deep value.
         const std::string good = [&] {
           std::ifstream in(users.path());
           return std::string(std::istreambuf_iterator<char>(in), {});
         }();
         Write(users.path(), "{\"counters\":{\"ctp\":{\"9999\":" + deep + "}}}");
         ostrel::future::ReqLogin login;
         login.broker_id = login.counter_broker_id = "9999";
         login.user_name = "c001";
         login.password = "cpw";
         login.app_id = "app1";
         login.auth_code = "auth1";
         login.front_urls = {""};
         // A non-empty result is the refusal reason. After the file is restored, the same login
         // passes, which ties the refusal to the deep text.
         EXPECT_NE(ostrel::counters::CheckCounterLogin(ostrel::counters::kKindCtp, login), "");
         Write(users.path(), good);
         EXPECT_EQ(ostrel::counters::CheckCounterLogin(ostrel::counters::kKindCtp, login), "");
       }},
      {"account binding",
       [&](const std::string& deep) {
         const std::string good = [&] {
           std::ifstream in(users.path());
           return std::string(std::istreambuf_iterator<char>(in), {});
         }();
         // Alice logs in against the good file first. Only BindAccount then reads the deep text,
         // and the file is restored afterwards so the next deep value can log in again.
         ostrel::HalvexId id(users.path());
         std::string error;
         ASSERT_TRUE(id.Login("alice", "pw", &error, nullptr)) << error;
         Write(users.path(), "{\"users\":{\"alice\":{\"accounts\":" + deep + "}}}");
         EXPECT_FALSE(id.BindAccount("c001", &error));
         EXPECT_NE(error, "");
         Write(users.path(), good);
       }},
      {"trading-unit file",
       [&](const std::string& deep) {
         const fs::path path = users.dir() / "units.json";
         Write(path, "{\"accounts\":{\"k\":{\"1\":" + deep + "}}}");
         ostrel::TradeUnitStore store(path.string());
         // The load error carries the depth reason, and the key yields no data.
         EXPECT_NE(store.load_error().find(too_deep), std::string::npos) << store.load_error();
         EXPECT_EQ(store.Load("k", 1), "");
         // Clears a `.bad` copy beside the file, if one exists, so the next deep value starts from
         // the same state.
         fs::remove(path.string() + ".bad");
       }},
      {"trading-unit data",
       [&](const std::string& deep) {
         // An empty path gives a store with no file. Save refuses the deep data by throwing with
         // the depth reason.
         ostrel::TradeUnitStore store("");
         EXPECT_EQ(ErrorOf([&] { store.Save("k", 1, deep); }), "trading-unit data is not valid JSON (" + too_deep + ")");
       }},
      {"command journal",
       [](const std::string& deep) {
         const std::string command = "{\"password\":\"x\",\"v\":" + deep + "}";
         // Text that cannot be parsed comes back unchanged, password included, and nothing
         // crashes.
         EXPECT_EQ(ostrel::engine::MaskSecrets(command), command);
       }},
      {"history records",
       [](const std::string& deep) {
         ostrel::future::AccountHisStore store;
         // Two history records each carry a deep value, one as a trade and one inside an account
         // snapshot.
         store.Append({1717372800000000000, 3, "{\"trade\":" + deep + "}"});
         store.Append({1717376400000000000, 8, "{\"snaps\":{\"zvsim\":{\"account\":" + deep + "}}}"});
         auto empty = std::make_shared<Zelvar2::ProfitReport>();
         empty->account_key = "zvsim";
         // The report is built with an empty profit report, then given one with balances and the
         // history. ReportCalculate must not throw and must count no opens or closes from the
         // refused records.
         Zelvar2::BacktestReport report(nullptr, true, empty, [](const std::string&) {});
         auto own = std::make_shared<Zelvar2::ProfitReport>();
         own->account_key = "zvsim";
         own->init_balance = own->start_balance = own->end_balance = 1000000.0;
         report.report = own;
         report.history = &store;
         EXPECT_EQ(ErrorOf([&] { report.ReportCalculate(); }), "");
         EXPECT_EQ(own->open_times + own->close_times, 0);
       }},
  };
  // Every reader meets every deep value, and SCOPED_TRACE names the pair in any failure.
  for (const Reader& reader : readers) {
    for (const Deep& deep : DeepValues()) {
      SCOPED_TRACE(std::string(reader.name) + ", " + deep.name);
      reader.check(deep.value);
    }
  }
}

// ParseJson, ParseBounded and NestsTooDeep must agree on each text. Accepted texts must write back
// identically from both parsers, and refused ones must give the depth reason.
TEST(DeepJson, TheLimitIsAThousandLevelsOfArraysAndObjectsOutsideStrings) {
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  // 5000 brackets and 5000 braces sit inside one string, with an escaped quote between them that
  // must not end the string. The only real nesting is the outer array.
  const std::string in_string = "[\"" + std::string(5000, '[') + "\\\"" + std::string(5000, '{') + "\"]";
  // "1000 mixed" uses 500 pairs of `[{` for 1000 levels around a 0, and replacing the 0 with `[]`
  // makes 1001. In "siblings", each of the 50 groups reaches 901 levels with the outer array, but
  // depth returns to 1 between groups. In the last case, the braces in the key do not count, and
  // 999 arrays under the object make exactly 1000.
  const std::vector<Case> cases = {
      {"1000 arrays", std::string(1000, '[') + std::string(1000, ']'), true},
      {"1001 arrays", std::string(1001, '[') + std::string(1001, ']'), false},
      {"1000 mixed", Repeat("[{\"k\":", 500) + "0" + Repeat("}]", 500), true},
      {"1001 mixed", Repeat("[{\"k\":", 500) + "[]" + Repeat("}]", 500), false},
      {"siblings stay shallow", "[" + Repeat(std::string(900, '[') + std::string(900, ']') + ",", 50) + "0]", true},
      {"brackets inside strings", in_string, true},
      {"a key full of brackets", "{\"" + std::string(5000, '{') + "\":" + std::string(999, '[') + std::string(999, ']') + "}",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rapid_serialize::Document a, b;
    std::string why;
    EXPECT_EQ(rapid_serialize::ParseJson(&a, c.text), c.accepted);
    EXPECT_EQ(rapid_serialize::ParseBounded(&b, c.text, &why), c.accepted) << why;
    EXPECT_EQ(rapid_serialize::NestsTooDeep(c.text.data(), c.text.size()), !c.accepted);
    if (c.accepted) {
      EXPECT_EQ(rapid_serialize::WriteJson(a, rapid_serialize::NanStyle::kBare),
                rapid_serialize::WriteJson(b, rapid_serialize::NanStyle::kBare));
    } else {
      EXPECT_EQ(why, rapid_serialize::kTooDeepText);
    }
  }
}

}  // namespace
