/*
 * Pins the numeric command codes, the header every new command carries, each command type's field
 * defaults, and the exact JSON text that ToJson writes. It also checks that login secrets are
 * written masked while the command keeps them, and that ToJson works through a UserCommand
 * pointer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "record_store/command_serializer.h"

namespace ostrel {
namespace {

// Per the table, futures commands use small codes, security commands start at 10001 and
// market-data subscriptions start at 20001.
TEST(Commands, CodesAreFixed) {
  const struct {
    int32_t made;
    int32_t code;
  } cases[] = {
      {future::ReqLogin().command_id, 1},
      {future::InsertOrder().command_id, 3},
      {future::CancelOrder().command_id, 4},
      {future::ConfirmSettlementInfo().command_id, 6},
      {future::TransferMoney().command_id, 11},
      {future::QueryMarginRate().command_id, 13},
      {future::SetMarginRate().command_id, 30},
      {future::SetCommissionRate().command_id, 31},
      {security::ReqLogin().command_id, 10001},
      {security::InsertOrder().command_id, 10002},
      {security::CancelOrder().command_id, 10003},
      {md::SubscribeObjectInfo().command_id, 20001},
      {md::SubscribeOptionsByUnderlyingSymbol().command_id, 20002},
      {md::SubscribeQuote().command_id, 20003},
      {md::SubscribeChartLatest().command_id, 20004},
  };
  for (const auto& c : cases) EXPECT_EQ(c.made, c.code);
}

TEST(Commands, NewCommandHeader) {
  // Every new command starts with aux_code 0, a 10000 ms timeout, state 0, result 0 and no error
  // message.
  auto check = [](const UserCommand& c) {
    EXPECT_EQ(c.aux_code, 0) << c.command_id;
    EXPECT_EQ(c.timeout_ms, 10000) << c.command_id;
    EXPECT_EQ(c.state, 0) << c.command_id;
    EXPECT_EQ(c.result_code, 0) << c.command_id;
    EXPECT_TRUE(c.error_msg.empty()) << c.command_id;
  };
  check(*std::make_shared<future::ReqLogin>());
  check(*std::make_shared<future::QueryMarginRate>());
  check(*std::make_shared<security::ReqLogin>());
  check(*std::make_shared<md::SubscribeObjectInfo>());
  UserCommand plain;
  // The bare header type serializes to an empty string.
  EXPECT_EQ(plain.ToJson(), "");
}

TEST(Commands, FuturesInsertOrderDefaults) {
  auto c = std::make_shared<future::InsertOrder>();
  EXPECT_EQ(c->direction, 2);
  EXPECT_EQ(c->offset, 6);
  EXPECT_EQ(c->price_type, 4);
  EXPECT_EQ(c->volume_condition, 0);
  EXPECT_EQ(c->time_condition, 3);
  EXPECT_EQ(c->limit_price, 0.0);
  EXPECT_EQ(c->unit_id, 0);
  EXPECT_EQ(c->volume, 0);
  EXPECT_EQ(c->aux_flag, 0);
  EXPECT_EQ(c->aux_count, 1);
  EXPECT_TRUE(c->order_id.empty());
  EXPECT_TRUE(c->user_key.empty());
}

TEST(Commands, OtherDefaults) {
  security::InsertOrder s;
  EXPECT_EQ(s.direction, 2);
  EXPECT_EQ(s.price_type, 2);
  EXPECT_EQ(s.volume, 0);
  // Unset prices and rates are NaN, and SetCommissionRate always has three slots.
  EXPECT_TRUE(std::isnan(s.limit_price));
  future::SetMarginRate m;
  EXPECT_TRUE(std::isnan(m.margin));
  future::SetCommissionRate r;
  ASSERT_EQ(r.commissions.size(), 3u);
  for (double v : r.commissions) EXPECT_TRUE(std::isnan(v));
  md::SubscribeObjectInfo info;
  EXPECT_EQ(info.expired, 2);
  EXPECT_EQ(info.has_night, 2);
  EXPECT_EQ(info.query_time, -1);
}

TEST(Commands, AsSentTimeoutsAndMarginQueryCode) {
  // Senders set these after making the command; as made every command carries 10000 and 0.
  auto query = std::make_shared<future::QueryMarginRate>();
  // The constants are applied after construction, and ToJson writes the changed values.
  query->aux_code = kMarginRateQueryAuxCode;
  auto login = std::make_shared<future::ReqLogin>();
  login->timeout_ms = kLoginTimeoutMs;
  EXPECT_EQ(query->aux_code, -1);
  EXPECT_EQ(login->timeout_ms, 30000);
  EXPECT_NE(query->ToJson().find("\"aux_code\":-1"), std::string::npos);
  EXPECT_NE(login->ToJson().find("\"timeout_ms\":30000"), std::string::npos);
}

TEST(CommandJson, GoldenTexts) {
  auto order = std::make_shared<future::InsertOrder>();
  order->user_key = "A1";
  order->exchange_id = "SHFE";
  order->instrument_id = "cu2201";
  order->direction = 0;
  order->offset = 0;
  order->volume = 2;
  order->price_type = 0;
  order->limit_price = 70010.5;
  order->unit_id = 3;

  auto sorder = std::make_shared<security::InsertOrder>();
  sorder->user_key = "S1";
  sorder->exchange_id = "SSE";
  sorder->instrument_id = "600000";

  auto quote = std::make_shared<md::SubscribeQuote>();
  quote->request_id = "42";
  // The symbols are given in one order but written sorted, "DCE.m2201" before "SHFE.cu2201", as
  // the expected text shows.
  quote->symbols = {"SHFE.cu2201", "DCE.m2201"};

  auto info = std::make_shared<md::SubscribeObjectInfo>();
  info->request_id = "7";
  // The product classes are written as their integer values, [2,64].
  info->ins_class = {md::ProductClass::FUTURE, md::ProductClass::STOCK};

  auto chart = std::make_shared<md::SubscribeChartLatest>();
  chart->chart_id = "c1";
  chart->symbols = {"SHFE.cu2201"};
  chart->view_width = 200;

  auto cancel = std::make_shared<future::CancelOrder>();
  cancel->user_key = "A1";
  cancel->order_id = "o1";
  cancel->state = 2;
  cancel->result_code = 5;
  // A non-ASCII error message appears in the JSON as the same characters, not as escapes.
  cancel->error_msg = "拒绝";

  auto rate = std::make_shared<future::SetCommissionRate>();
  rate->user_key = "A1";
  rate->symbol = "SHFE.cu2201";
  rate->commissions[0] = 1.5;

  // Shared by every case whose header is untouched. The cancel case spells out its own header
  // because it changes state, result_code and error_msg.
  const std::string header = R"("aux_code":0,"timeout_ms":10000,"state":0,"result_code":0,"error_msg":"")";
  const struct {
    std::string json, expected;
  } cases[] = {
      {order->ToJson(),
       R"({"command_id":3,)" + header +
           R"(,"user_key":"A1","exchange_id":"SHFE","instrument_id":"cu2201","aux_flag":0,"aux_count":1,)"
           R"("direction":0,"offset":0,"volume":2,"price_type":0,"aux_kind":0,"limit_price":70010.5,)"
           R"("volume_condition":0,"time_condition":3,"unit_id":3,"order_id":""})"},
      {sorder->ToJson(),
       R"({"command_id":10002,)" + header +
           R"(,"user_key":"S1","order_id":"","exchange_id":"SSE","instrument_id":"600000","direction":2,)"
           R"("price_type":2,"volume":0,"limit_price":NaN})"},
      {quote->ToJson(),
       R"({"command_id":20003,)" + header + R"(,"request_id":"42","symbols":["DCE.m2201","SHFE.cu2201"]})"},
      {info->ToJson(),
       R"({"command_id":20001,)" + header +
           R"(,"request_id":"7","ins_class":[2,64],"symbols":[],"exchange_ids":[],"product_ids":[],)"
           R"("expired":2,"has_night":2,"query_time":-1})"},
      {chart->ToJson(),
       R"({"command_id":20004,)" + header +
           R"(,"chart_id":"c1","symbols":["SHFE.cu2201"],"duration":0,"view_width":200})"},
      {cancel->ToJson(),
       R"({"command_id":4,"aux_code":0,"timeout_ms":10000,"state":2,"result_code":5,"error_msg":"拒绝",)"
       R"("user_key":"A1","order_id":"o1"})"},
      {rate->ToJson(),
       R"({"command_id":31,)" + header + R"(,"user_key":"A1","symbol":"SHFE.cu2201","commissions":[1.5,NaN,NaN]})"},
      {std::make_shared<future::ConfirmSettlementInfo>()->ToJson(),
       R"({"command_id":6,)" + header + R"(,"user_key":""})"},
  };
  // Whole-string comparison also fixes field order and the bare NaN spelling.
  for (const auto& c : cases) EXPECT_EQ(c.json, c.expected);
}

TEST(CommandJson, SecretsAreNeverWrittenInClear) {
  // Only password and auth_code are written as "***". user_name and front_urls appear as set, and
  // the object still holds the real password.
  auto login = std::make_shared<future::ReqLogin>();
  login->user_key = "A1";
  login->backend = 4;
  login->user_name = "trader";
  login->password = "s3cret-pw";
  login->auth_code = "AUTH-0042";
  login->app_id = "app";
  login->front_urls = {"tcp://127.0.0.1:1"};
  const std::string json = login->ToJson();
  EXPECT_EQ(json.find("s3cret-pw"), std::string::npos);
  EXPECT_EQ(json.find("AUTH-0042"), std::string::npos);
  EXPECT_NE(json.find(R"("password":"***")"), std::string::npos);
  EXPECT_NE(json.find(R"("auth_code":"***")"), std::string::npos);
  EXPECT_NE(json.find(R"("user_name":"trader")"), std::string::npos);
  EXPECT_NE(json.find(R"("front_urls":["tcp://127.0.0.1:1"])"), std::string::npos);
  EXPECT_EQ(login->password, "s3cret-pw");  // the command itself is untouched

  // The security login masks its password the same way.
  auto stock = std::make_shared<security::ReqLogin>();
  stock->password = "another-secret";
  const std::string sjson = stock->ToJson();
  EXPECT_EQ(sjson.find("another-secret"), std::string::npos);
  EXPECT_NE(sjson.find(R"("password":"***")"), std::string::npos);
}

TEST(CommandJson, ThroughTheHeaderPointer) {
  // Called through the base pointer, ToJson still writes the CancelOrder text, starting with
  // command_id 4.
  std::shared_ptr<UserCommand> c = std::make_shared<future::CancelOrder>();
  EXPECT_EQ(c->ToJson().rfind(R"({"command_id":4,)", 0), 0u);
}

}  // namespace
}  // namespace ostrel
