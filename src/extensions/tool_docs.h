/*
 * Holds the Python docstrings for the strategy tools as inline constexpr C strings, so every
 * translation unit that includes the header shares one definition. Each text starts with a space
 * and newline and keeps its indentation, so it reads like a Python docstring in help(). The
 * binding passes kTargetPosInitDoc and kSetTargetVolumeDoc to the TargetPosTask constructor and to
 * set_target_volume. The remaining texts cover the market maker's constructor, status, status
 * message, cancel and parameter setter.
 */
#pragma once

// Docstrings of TargetPosTask and ZvMarketMaker.

namespace Zelvar2 {

// Explains that the task moves one symbol's position to a target, by default the account's net
// position in it. It describes the ACTIVE and PASSIVE price modes and the offset_priority letters,
// where a comma means waiting for the earlier step to finish. Its example passes a function as
// price, and that function falls back to the last price when the computed price is NaN.
inline constexpr const char* kTargetPosInitDoc =
    " \n      Zelvar2 目标持仓 task, 该 task 可以将指定合约调整到目标头寸.\n      创建目标持仓task实例，负责调整归属于该task的持仓 (默认为整个账户的该合约净持仓).\n      \n      Args:\n      api (ZvApi):      ZvApi实例，该task依托于指定api下单/撤单\n      symbol (str):     负责调整的合约代码\n      price (str):      [可选]下单方式, 默认为 \"ACTIVE\"。\n        \"ACTIVE\"：对价下单，在持仓调整过程中，若下单方向为买，对价为卖一价；若下单方向为卖，对价为买一价。\n        \"PASSIVE\"：对价下单，在持仓调整过程中，若下单方向为买，对价为买一价；若下单方向为卖，对价为卖一价。\n      offset_priority (str): [可选]开平仓顺序，昨=平昨仓，今=平今仓，开=开仓，逗号=等待之前操作完成\n      trading_unit(int): [可选] 交易单元编号\n\n      Example::\n\n        from zelvar2 import ZvApi, ZvAuth, TargetPosTask\n\n        api = ZvApi(auth=ZvAuth(\"Halvex账户\",\"账户密码\"))\n        quote = api.get_quote(\"SHFE.cu2201\")\n\n        def get_price(direction):\n            # 在 BUY 时使用买一价加一档价格，SELL 时使用卖一价减一档价格\n            if direction == \"BUY\":\n                price = quote.bid_price1 + quote.price_tick\n            else:\n                price = quote.ask_price1 - quote.price_tick\n            # 如果 price 价格是 nan，使用最新价报单\n            if price != price:\n                price = quote.last_price\n            return price\n\n        target_pos = TargetPosTask(api = api, symbol = \"SHFE.cu2201\", price=get_price)\n\n        while True:\n            api.wait_update()\n            target_pos.set_target_volume(5)\n\n        api.close()\n        \n     ";

// Sign of the volume gives the side: positive is long, negative is short, zero is flat.
inline constexpr const char* kSetTargetVolumeDoc =
    " \n      设置目标持仓手数.\n      \n      Args:\n      volume (int): 目标持仓手数，正数表示多头，负数表示空头，0表示空仓 ";

// Names the two required arguments, api and symbol.
inline constexpr const char* kMarketMakerInitDoc =
    " \n      Zelvar期货做市商策略模板.\n\n      创建做市商策略实例.\n\n      Args:\n        api (ZvApi):      [必选] ZvApi实例，该做市商策略依托于指定api实例\n        symbol (str):     [必选] 做市标的合约\n     ";

// Lists NOT_RUNNING, RUNNING and PAUSE. Pause causes include a fill, a one-sided market, a wide
// spread, nearness to the price limits, net position or close loss over a limit, and time outside
// the quoting ranges. The cause is read from status_msg.
inline constexpr const char* kStatusDoc =
    " \n      当前做市策略的运行状态. \n\n      Values:\n        **NOT_RUNNING**:  策略未运行;\n\n        **RUNNING**: 策略运行中;\n\n        **PAUSE**:  策略暂停, 当策略暂停条件不满足时，策略会继续运行, 执行挂单操作. 导致策略暂停的原因包括但不局限以下原因:\n\n            * 挂单成交, 暂停N秒\n            * 单边市不报价\n            * 盘口价宽超过指定阈值\n            * 市场价格接近涨跌停\n            * 净持仓超过阈值\n            * 平仓亏损超过阈值\n            * 超出做市时间范围\n\n        具体原因可以通过 status_msg 获取.\n\n     ";

// Docstring of the status message property.
inline constexpr const char* kStatusMsgDoc =
    " \n      获取当前做市策略的运行状态信息.\n     ";

// Cancel stops the strategy and cancels its resting orders; reason is optional.
inline constexpr const char* kCancelDoc =
    " \n      停止做市商策略的运行.\n\n      停止做市商策略并对挂单进行撤单. \n\n      Args:\n        reason (str):     [可选] 做市商策略停止原因\n\n     ";

// Parameters take effect at the next wait_update(), and spreads and limits are in ticks. Worked
// hedge example: with a tick of 0.2 and a buy filled at 3020.0, an adjust of 0 sells at 3020.0, 1
// sells at 3019.8 and -3 sells at 3020.6.
inline constexpr const char* kSetMarketMakerDoc =
    " \n      设置做市报价参数.\n\n      动态设置做市商参数, 设置完成后的策略将在下一次的 wait_update() 中被执行. \n      \n      Args:\n        **quote_spread (int):**   [必填] 报价价差. 单位 \"跳\", 即合约的最小价格变动单位.\n\n        **quote_volume (int):**   [必填] 报价挂单手数. 在场上买卖双方均维持此手数的挂单.\n\n        **time_range(list)**     [必填] 做市时间段, 格式为 [('091000', '101000'), ('103500', '112500'), ('210000', '250000')...], 每两个数字定义一个可以做市的时间段.\n\n        **quote_spread_2 (int):** [可选] 第二组报价价差. 默认值 0.\n\n        **quote_volume_2 (int):** [可选] 第二组报价手数. 默认值 0.\n\n        **min_position_volume (int):** [可选] 最小持仓数量限制. 默认值 0 .\n\n        **bid_min_volume (int):** [可选] 最小买一量. 买一量小于此值时, 买单价格后退一个价位, 设为 0 则不使用此机制, 默认值 0. \n\n        **ask_min_volume (int):** [可选] 最小卖一量. 卖一量小于此值时, 卖单价格后退一个价位, 设为 0 则不使用此机制, 默认值 0.\n\n        **use_quote_command (boolean):**   [可选] 是否使用交易所做市报价指令. 默认值 False.\n\n        **spread_limit (int):**  [可选] 价差阙值. 单位为\"跳\", 即合约的最小价格变动单位. 当市场买卖价差超过此值时, 暂停做市报价. 默认值为 100.\n\n        **price_limit (int):**   [可选] 停板阙值. 单位为\"跳\", 即合约的最小价格变动单位. 当买卖价距离涨跌停小于此值时, 暂停做市报价. 默认值为1.\n\n        **net_position_limit (int):**    [可选] 净持仓限制, 做市合约净持仓手数超过此值时, 暂停做市报价. 默认值 100 手.\n\n        **close_profit_limit (float):**  [可选] 平仓亏损限制, 做市合约当日累积平仓盈亏超过此值时, 暂停做市报价. 例如,设置为 10000, 表示亏损超过10000时暂停做市.默认值为 10000 .\n\n        **pause_seconds_when_trade (float):**  [可选] 做市挂单成交暂停时长(秒).当做市挂单有任意成交时, 撤销所有做市挂单, 等待 N 秒后再重新挂单. 若N==0, 则做市挂单一直维持在场上.默认值为 0.\n\n        **run_hedge (boolean):**  [可选] 用户是否要求执行对冲流程, 做市挂单成交时发出对冲报单. 默认值为 False.\n\n        **hedge_instrument_id (str):**  [可选] 对冲合约. 若未设定, 则使用报价合约.\n\n        **hedge_order_max_price_adjust(int):**     [可选] 对冲单最大报单价格调整. hedge_price_adjust 的单位为\"跳\", 即合约的最小价格变动单位.\n\n                                                     - 当 hedge_price_adjust == 0 时, 对冲单的报单价格等于做市挂单的成交价.\n\n                                                     - 当 hedge_price_adjust > 0 时, 对冲单的报单价格向有利于成交的方向调整.\n\n                                                     - 当 hedge_price_adjust < 0 时, 对冲单的报单价格向不利于成交的方向调整.\n\n                                                     * example:\n                                                     * CFFEX.IF2101 合约的最小价格变动单位为 0.2. 假定它的一个做市买单在 3020.0 的价格成交了1手, 则:\n                                                     * 若 hedge_price_adjust == 0, 则对冲单为 3020.0 卖出 1 手\n                                                     * 若 hedge_price_adjust == 1, 则对冲单为 3019.8 卖出 1 手 （向利于成交的方向移动1个价位)\n                                                     * 若 hedge_price_adjust == -3, 则对冲单为 3020.6 卖出 1 手 （向不利于成交的方向移动3个价位)\n     ";

}  // namespace Zelvar2
