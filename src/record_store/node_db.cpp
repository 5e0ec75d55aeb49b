#include "record_store/node_db.h"

namespace ostrel {

// The store over every record type is compiled once here.
template class BasicNodeDb<md::Exchange, md::Instrument, md::Product, md::Session, md::ChartContent,
                           future::LoginContent, future::Account, future::Position, future::Order, future::Trade,
                           future::Rate, future::Bank, future::TransferLog, future::BankBalance, future::Notice,
                           future::ExecOrder, future::OptionSelfClose, future::Quote, security::LoginContent,
                           security::Order, security::Trade, security::Position, security::Account,
                           security::Bank, security::TransferLog, security::Notice>;
static_assert(std::is_base_of<NodeDbOf<RecordTypes>::type, NodeDb>::value, "NodeDb is the store over every type");

}  // namespace ostrel
