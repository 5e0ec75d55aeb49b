/*
 * Declares one DefineStruct overload per command type, which CommandSerializer uses to lay that
 * type out. Each derived overload calls its base's overload first, so the header and account key
 * precede the command's own members.
 */
#pragma once

#include "common/rapid_serialize.h"
#include "record_store/commands.h"

namespace ostrel {

// JSON layouts of the commands (save only): the header first, then the account key, then the
// command's own members, each under its member name. Passwords and auth codes are "***".
class CommandSerializer : public rapid_serialize::Serializer<CommandSerializer> {};

}  // namespace ostrel

namespace rapid_serialize {

// Header only: id, aux code, time-out, state, result code and error message.
void DefineStruct(ostrel::CommandSerializer* s, ostrel::UserCommand& c);
// Futures commands: the header followed by user_key.
void DefineStruct(ostrel::CommandSerializer* s, ostrel::future::FutureCommand& c);
// Securities commands: the header followed by user_key.
void DefineStruct(ostrel::CommandSerializer* s, ostrel::security::SecurityCommand& c);

// password and auth_code are written masked, and access_token is left out.
void DefineStruct(ostrel::CommandSerializer* s, ostrel::future::ReqLogin& c);
void DefineStruct(ostrel::CommandSerializer* s, ostrel::future::InsertOrder& c);
void DefineStruct(ostrel::CommandSerializer* s, ostrel::future::CancelOrder& c);
void DefineStruct(ostrel::CommandSerializer* s, ostrel::future::ConfirmSettlementInfo& c);
void DefineStruct(ostrel::CommandSerializer* s, ostrel::future::TransferMoney& c);
void DefineStruct(ostrel::CommandSerializer* s, ostrel::future::QueryMarginRate& c);
void DefineStruct(ostrel::CommandSerializer* s, ostrel::future::SetMarginRate& c);
void DefineStruct(ostrel::CommandSerializer* s, ostrel::future::SetCommissionRate& c);
void DefineStruct(ostrel::CommandSerializer* s, ostrel::security::ReqLogin& c);
void DefineStruct(ostrel::CommandSerializer* s, ostrel::security::InsertOrder& c);
void DefineStruct(ostrel::CommandSerializer* s, ostrel::security::CancelOrder& c);
// Market-data commands carry the header only, with no user_key.
void DefineStruct(ostrel::CommandSerializer* s, ostrel::md::SubscribeObjectInfo& c);
void DefineStruct(ostrel::CommandSerializer* s, ostrel::md::SubscribeOptionsByUnderlyingSymbol& c);
void DefineStruct(ostrel::CommandSerializer* s, ostrel::md::SubscribeQuote& c);
void DefineStruct(ostrel::CommandSerializer* s, ostrel::md::SubscribeChartLatest& c);

}  // namespace rapid_serialize
