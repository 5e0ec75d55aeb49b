#include "extensions/trading_status.h"

TradingStatusWorker::TradingStatusWorker(std::shared_ptr<ostrel::ZvApi> api, structlog::Logger& logger,
                                         const std::string& token)
    : api_(std::move(api)), logger_(logger), token_(token) {}

void TradingStatusWorker::RunOnce() {}
