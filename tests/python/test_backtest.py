"""ZvBacktest: its time arguments, its signature; BacktestFinished and its translation."""

import datetime as dt
import os
import time

import pytest

import _zelvar2_testkit as testkit
import zelvar2

NS = 1_000_000_000


def utc_ns(*fields):
    return int(dt.datetime(*fields, tzinfo=dt.timezone.utc).timestamp()) * NS


@pytest.fixture
def tz(monkeypatch):
    """Sets the process's local time zone (POSIX form) and restores it afterwards."""

    def use(name):
        monkeypatch.setenv("TZ", name)
        time.tzset()

    yield use
    monkeypatch.undo()
    time.tzset()


@pytest.mark.parametrize(
    "start, end, expected_start, expected_end",
    [
        (dt.datetime(2021, 1, 4), dt.datetime(2021, 1, 8, 15, 0), utc_ns(2021, 1, 3, 16), utc_ns(2021, 1, 8, 7)),
        (dt.date(2021, 1, 4), dt.date(2021, 1, 8), utc_ns(2021, 1, 3, 16), utc_ns(2021, 1, 7, 16)),
        # microseconds end up as the last nine digits: six of them then three zeros
        (dt.datetime(2021, 1, 4, 9, 30, 0, 1), dt.datetime(2021, 1, 4, 9, 30, 0, 123456),
         utc_ns(2021, 1, 4, 1, 30) + 1000, utc_ns(2021, 1, 4, 1, 30) + 123456000),
        # an aware datetime is read by its wall-clock fields alone
        (dt.datetime(2021, 1, 4, tzinfo=dt.timezone.utc),
         dt.datetime(2021, 1, 4, 12, tzinfo=dt.timezone(dt.timedelta(hours=-5))),
         utc_ns(2021, 1, 3, 16), utc_ns(2021, 1, 4, 4)),
        # a time of day is taken on 1970-01-01
        (dt.time(0, 0, 0, 5), dt.time(9, 30), -8 * 3600 * NS + 5000, 90 * 60 * NS),
    ],
)
def test_times_are_read_as_local_times_of_the_process(tz, start, end, expected_start, expected_end):
    tz("CST-8")
    assert testkit.backtest_range(zelvar2.ZvBacktest(start, end)) == (expected_start, expected_end, 1)


# A date is a whole trading day of the exchange (UTC+8), a date-time an instant of the local zone:
# two date-times compare as instants, a date-time and a date by the date-time's trading day at the
# exchange (from 18:00 on the next one; the night before a weekend or a holiday belongs to the
# trading day after it).
@pytest.mark.parametrize(
    "zone, start, end, text",
    [
        ("CST-8", dt.date(2024, 6, 28), dt.date(2024, 6, 3), "2024-06-03 早于起始时间 2024-06-28"),
        ("CST-8", dt.datetime(2024, 6, 28, 9, 30), dt.datetime(2024, 6, 28, 9, 29, 59),
         "2024-06-28 09:29:59 早于起始时间 2024-06-28 09:30:00"),
        ("UTC0", dt.datetime(2024, 6, 28, 9, 30), dt.datetime(2024, 6, 28, 9, 29, 59),
         "2024-06-28 09:29:59 早于起始时间 2024-06-28 09:30:00"),
        ("CST-8", dt.date(2024, 6, 28), dt.datetime(2024, 6, 27, 17, 59, 59),
         "2024-06-27 17:59:59 早于起始时间 2024-06-28"),
        ("CST-8", dt.datetime(2024, 6, 29, 0, 0), dt.date(2024, 6, 28), "2024-06-28 早于起始时间 2024-06-29 00:00:00"),
        ("CST-8", dt.time(9, 30), dt.time(9, 0), "1970-01-01 09:00:00 早于起始时间 1970-01-01 09:30:00"),
        # before the epoch, to the microsecond
        ("CST-8", dt.time(0, 0, 0, 5), dt.time(0, 0, 0, 4),
         "1970-01-01 00:00:00.000004 早于起始时间 1970-01-01 00:00:00.000005"),
        # 2024-06-28 04:00 at the exchange: on the start date
        ("UTC0", dt.date(2024, 6, 28), dt.datetime(2024, 6, 27, 20, 0), None),
        ("CST-8", dt.date(2024, 6, 28), dt.date(2024, 6, 28), None),
        ("CST-8", dt.datetime(2024, 6, 28, 9, 30), dt.datetime(2024, 6, 28, 9, 30), None),
        ("CST-8", dt.date(2024, 6, 28), dt.datetime(2024, 6, 28, 0, 0), None),
        ("CST-8", dt.datetime(2024, 6, 28, 14, 0), dt.date(2024, 6, 28), None),
        # a night session belongs to the trading day after it
        ("CST-8", dt.date(2024, 6, 28), dt.datetime(2024, 6, 27, 23, 0), None),
        ("CST-8", dt.date(2024, 6, 28), dt.datetime(2024, 6, 27, 18, 0), None),
        ("CST-8", dt.datetime(2024, 6, 27, 21, 0), dt.date(2024, 6, 27), "2024-06-27 早于起始时间 2024-06-27 21:00:00"),
        ("CST-8", dt.datetime(2024, 6, 28, 23, 59), dt.date(2024, 6, 28), "2024-06-28 早于起始时间 2024-06-28 23:59:00"),
        # Friday night and the weekend belong to Monday
        ("CST-8", dt.date(2024, 7, 1), dt.datetime(2024, 6, 29, 10, 0), None),
        ("CST-8", dt.datetime(2024, 6, 28, 21, 0), dt.date(2024, 6, 30), "2024-06-30 早于起始时间 2024-06-28 21:00:00"),
        # the evening before the Mid-Autumn holiday (09-16 and 09-17) belongs to 09-18
        ("CST-8", dt.datetime(2024, 9, 13, 20, 0), dt.date(2024, 9, 17), "2024-09-17 早于起始时间 2024-09-13 20:00:00"),
        # 10:00 local under UTC is 18:00 at the exchange: the trading day is the exchange's
        ("UTC0", dt.date(2024, 6, 28), dt.datetime(2024, 6, 27, 10, 0), None),
        ("UTC0", dt.datetime(2024, 6, 27, 10, 0), dt.date(2024, 6, 27), "2024-06-27 早于起始时间 2024-06-27 10:00:00"),
    ],
    ids=["dates", "datetimes", "datetimes_utc", "date_then_datetime", "datetime_then_date", "times", "microseconds",
         "date_then_datetime_utc_same_exchange_day", "one_day", "one_instant", "date_then_datetime_that_day",
         "datetime_then_date_that_day", "date_then_its_night_session", "date_then_its_night_session_start",
         "night_session_then_its_previous_day", "friday_night_then_friday", "monday_then_saturday",
         "friday_night_then_sunday", "holiday_eve_then_holiday", "date_then_datetime_utc_exchange_evening",
         "datetime_utc_exchange_evening_then_that_day"],
)
def test_a_range_that_ends_before_it_starts_is_refused_naming_both_bounds(tz, zone, start, end, text):
    tz(zone)
    if text is None:
        zelvar2.ZvBacktest(start, end)
        return
    with pytest.raises(ValueError) as e:
        zelvar2.ZvBacktest(start, end)
    assert str(e.value) == f"回测结束时间 {text}, 请检查回测起止时间是否填写正确."


CST = dt.timezone(dt.timedelta(hours=8))
EPOCH = dt.datetime(1970, 1, 1, tzinfo=dt.timezone.utc)
OUTSIDE = "lies outside the years 1700 to 2200"


# A bound outside the years a date may name is refused as the caller wrote it, before its
# nanoseconds since the epoch (which overflow 64 bits before 1677-09-22 and after 2262-04-11)
# are ever computed; the first bound is converted first.
@pytest.mark.parametrize(
    "start, end, text",
    [
        (dt.date(1, 1, 1), dt.date(2024, 6, 27), "the date 0001-01-01"),
        (dt.datetime(1, 1, 1), dt.date(2024, 6, 27), "the datetime 0001-01-01 00:00:00"),
        (dt.date(2024, 6, 27), dt.datetime(9999, 12, 31, 23, 59), "the datetime 9999-12-31 23:59:00"),
        (dt.date(2024, 6, 27), dt.date(9999, 12, 31), "the date 9999-12-31"),
        (dt.datetime(1600, 1, 1), dt.date(1600, 1, 5), "the datetime 1600-01-01 00:00:00"),
        (dt.datetime(2300, 1, 1), dt.datetime(2300, 1, 9), "the datetime 2300-01-01 00:00:00"),
        (dt.datetime(2024, 6, 27), dt.datetime(2300, 1, 9, 0, 0, 0, 5), "the datetime 2300-01-09 00:00:00.000005"),
        # within the 64-bit range, but outside the years
        (dt.datetime(1677, 9, 22), dt.date(2024, 6, 28), "the datetime 1677-09-22 00:00:00"),
        (dt.date(2024, 6, 28), dt.datetime(2262, 4, 11, 23, 47), "the datetime 2262-04-11 23:47:00"),
        (dt.date(1699, 12, 31), dt.date(2024, 6, 28), "the date 1699-12-31"),
        (dt.date(2024, 6, 28), dt.datetime(2201, 1, 1), "the datetime 2201-01-01 00:00:00"),
        # an aware datetime is read by its wall-clock fields alone
        (dt.datetime(1, 1, 1, tzinfo=dt.timezone.utc), dt.date(2024, 6, 27), "the datetime 0001-01-01 00:00:00"),
    ],
)
def test_a_bound_outside_the_years_is_refused_as_written(tz, start, end, text):
    tz("CST-8")
    with pytest.raises(ValueError) as e:
        zelvar2.ZvBacktest(start, end)
    assert str(e.value) == f"backtest: {text} {OUTSIDE}"


@pytest.mark.parametrize("start, end", [
    (dt.datetime(1700, 1, 1), dt.datetime(2200, 12, 31, 23, 59, 59, 999999)),
    (dt.datetime(1700, 1, 1, 0, 0, 0, 1), dt.datetime(1700, 1, 2)),
])
def test_the_first_and_last_instants_of_the_years_keep_their_nanoseconds(tz, start, end):
    tz("CST-8")
    ns = [(b.replace(tzinfo=CST) - EPOCH) // dt.timedelta(microseconds=1) * 1000 for b in (start, end)]
    assert testkit.backtest_range(zelvar2.ZvBacktest(start, end))[:2] == tuple(ns)
    zelvar2.ZvBacktest(dt.date(1700, 1, 1), dt.date(2200, 12, 31))


def test_the_process_time_zone_decides_the_stored_instants(tz):
    # Only the stored instants: the trading days a date range plays do not depend on TZ.
    tz("UTC0")
    start, end, _ = testkit.backtest_range(zelvar2.ZvBacktest(dt.date(2021, 1, 4), dt.datetime(2021, 1, 8, 15)))
    assert (start, end) == (utc_ns(2021, 1, 4), utc_ns(2021, 1, 8, 15))


def test_arguments_by_keyword_and_signature():
    a = zelvar2.ZvBacktest(end_dt=dt.datetime(2021, 1, 8), start_dt=dt.datetime(2021, 1, 4))
    b = zelvar2.ZvBacktest(dt.datetime(2021, 1, 4), dt.datetime(2021, 1, 8))
    assert testkit.backtest_range(a) == testkit.backtest_range(b)
    doc = zelvar2.ZvBacktest.__init__.__doc__
    assert doc.startswith(
        "__init__(self: zelvar2.ZvBacktest, start_dt: datetime.datetime, end_dt: datetime.datetime) -> None\n"
    )
    assert doc.endswith(
        "\n \n      Zelvar2 回测类\n\n      将该类传入 ZvApi 的构造函数, 则策略就会进入回测模式。\n\n      Args:\n\n"
        "        start_dt (datetime): 回测起始时间, 如果类型为 date 则指的是交易日, 如果为 datetime 则指的是具体时间点\n"
        "        end_dt (datetime):   回测结束时间, 如果类型为 date 则指的是交易日, 如果为 datetime 则指的是具体时间点\n"
        "\n     \n"
    )
    assert zelvar2.ZvBacktest.__doc__ is None


@pytest.mark.parametrize(
    "args, kwargs",
    [
        (("2021-01-04", "2021-01-08"), {}),
        ((dt.datetime(2021, 1, 4),), {}),
        ((dt.datetime(2021, 1, 4), dt.datetime(2021, 1, 8), dt.datetime(2021, 1, 9)), {}),
        ((dt.datetime(2021, 1, 4), 20210108), {}),
        ((), {"start": dt.datetime(2021, 1, 4), "end": dt.datetime(2021, 1, 8)}),
    ],
)
def test_anything_but_two_dates_or_times_is_a_type_error(args, kwargs):
    with pytest.raises(TypeError, match="start_dt: datetime.datetime, end_dt: datetime.datetime"):
        zelvar2.ZvBacktest(*args, **kwargs)


def test_backtest_finished_is_an_exception_of_the_module():
    assert issubclass(zelvar2.BacktestFinished, Exception)
    assert zelvar2.BacktestFinished.__module__ == "zelvar2"
    assert zelvar2.BacktestFinished.__name__ == "BacktestFinished"
    with pytest.raises(zelvar2.BacktestFinished) as info:
        testkit.raise_from_core("backtest_finished", "回测结束!")
    assert str(info.value) == "回测结束!"
    try:
        testkit.raise_from_core("backtest_finished", "回测结束!")
    except Exception as e:  # noqa: BLE001 - a strategy's plain handler catches it
        assert type(e) is zelvar2.BacktestFinished


def test_other_exceptions_pass_the_translator_unchanged():
    with pytest.raises(ValueError, match="^enum match failed$"):
        testkit.raise_from_core("invalid_argument", "enum match failed")
