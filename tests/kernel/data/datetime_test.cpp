// Clock readings, seconds since 1904 and date records in the time zones the
// tests set, the fixed zone offset of local seconds, date texts with their
// "Today " and "Yesterday " forms, and the relative-day rule across months,
// years and leap days.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "kernel/data/datetime_internal.h"
#include "kiv/datetime.h"
#include "kiv/path.h"
#include "tests/support/temp_tree.h"

namespace {

// Zones as POSIX rules, so the tests need no time-zone database.
constexpr const char *kUtc = "UTC0";
// POSIX writes the hours to add to local time to reach UTC, so zones east of Greenwich carry a
// minus sign.
constexpr const char *kOneEast = "ONE-1";                            // UTC+1, all year
// The rules read month, week and weekday: 3.5.0 is the last Sunday in March. The time after the
// slash is when the change happens, 02:00 if none is given.
constexpr const char *kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";  // UTC+1, +2 in summer
// Five hours behind UTC, four from the second Sunday in March to the first Sunday in November.
constexpr const char *kNewYork = "EST5EDT,M3.2.0,M11.1.0";
constexpr const char *kSydney = "AEST-10AEDT,M10.1.0,M4.1.0/3";       // summer on 31 December
// An offset that isn't a whole number of hours, so code that rounds to hours would fail.
constexpr const char *kKolkata = "IST-5:30";

// Sets TZ for the life of the guard.
class Zone {
public:
    // Copies the old value into a string before setenv, which may overwrite or release what getenv
    // pointed to. tzset then makes the C library take up the new zone.
    explicit Zone(const char *tz)
    {
        if (const char *old = std::getenv("TZ"))
            saved_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~Zone()
    {
        // A variable that was unset is removed again rather than set to empty text, which the C
        // library could read as a zone of its own.
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    // A copy would put the old zone back a second time, perhaps while another guard is still in
    // force.
    Zone(const Zone &) = delete;
    Zone &operator=(const Zone &) = delete;

private:
    std::optional<std::string> saved_;
};

// Checks no ranges, so the tests can also build records such as 34 February or 1999 milliseconds.
t_datetime date(uint32_t y, uint32_t mo, uint32_t d, uint32_t h = 0, uint32_t mi = 0, uint32_t s = 0,
                uint32_t ms = 0)
{
    return t_datetime{y, mo, d, h, mi, s, ms};
}

bool same(const t_datetime &a, const t_datetime &b)
{
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second && a.millisecond == b.millisecond;
}

// Seven numbers of up to ten digits, six separators and the 0 byte take at most 77 bytes, so even
// wild field values fit.
std::string show(const t_datetime &d)
{
    char text[96];
    std::snprintf(text, sizeof text, "%u-%02u-%02u %02u:%02u:%02u.%03u", d.year, d.month, d.day, d.hour,
                  d.minute, d.second, d.millisecond);
    return text;
}

// The buffer starts full of "#", so a byte the formatter left unwritten inside the text would show
// up in the comparison. Call it with a size of 1 or more, as the result is read up to the 0 byte
// that the formatter writes.
std::string format(const t_datetime &d, long flags, long size = 256)
{
    std::vector<char> buf(static_cast<size_t>(size > 0 ? size : 1), '#');
    sysdateformat_formatdatetime(&d, flags, 0, buf.data(), size);
    return std::string(buf.data());
}

// ---- Seconds since 1904 and date records

struct KnownMoment {
    const char *zone;
    t_datetime local;
    uint64_t seconds;
};

TEST(Datetime, KnownMomentsConvertBothWaysInTheirZones)
{
    // 1 January 1970 lies 24107 days after 1 January 1904, and 24107 * 86400 = 2082844800. The
    // same number returns with other wall clocks, 01:00 one hour east and 05:30 in the half-hour
    // zone, because the seconds count UTC and the records are local.
    const KnownMoment cases[] = {
        {kUtc, date(1970, 1, 1), 2082844800ULL},
        {kUtc, date(1904, 1, 1), 0},
        {kUtc, date(1969, 12, 31, 23, 59, 59), 2082844799ULL},
        {kUtc, date(2024, 3, 5, 14, 7, 9), 3792492429ULL},
        {kOneEast, date(1970, 1, 1, 1), 2082844800ULL},
        {kKolkata, date(1970, 1, 1, 5, 30), 2082844800ULL},
        {kNewYork, date(2024, 3, 5, 9, 7, 9), 3792492429ULL},         // standard time, -5
        {kCentralEurope, date(2024, 7, 1, 14), 3802680000ULL},        // summer time, +2
        {kSydney, date(2024, 7, 1, 22), 3802680000ULL},               // winter there, +10
    };
    for (const KnownMoment &c : cases) {
        Zone zone(c.zone);
        EXPECT_EQ(systime_datetoseconds(&c.local), c.seconds) << c.zone << " " << show(c.local);
        // Filled with nines so that a field the conversion forgets stands out, the millisecond
        // included, which must become 0.
        t_datetime back = date(9, 9, 9, 9, 9, 9, 9);
        systime_secondstodate(c.seconds, &back);
        EXPECT_TRUE(same(back, c.local)) << c.zone << " " << show(back);
    }
}

TEST(Datetime, EveryMomentRoundTripsInEveryZone)
{
    for (const char *tz : {kUtc, kOneEast, kCentralEurope, kNewYork, kSydney, kKolkata}) {
        Zone zone(tz);
        // From 1904 to 2100 in uneven steps, across every season.
        for (uint64_t s = 0; s < 6250000000ULL; s += 7776013ULL) {
            t_datetime d{};
            systime_secondstodate(s, &d);
            // Goes from seconds to a record, back to seconds and to a record again. The two
            // records must agree exactly, even where the seconds may differ by the repeated hour.
            uint64_t back = systime_datetoseconds(&d);
            t_datetime again{};
            systime_secondstodate(back, &again);
            EXPECT_TRUE(same(again, d)) << tz << " " << show(d) << " came back as " << show(again);
            // When the clocks go back an hour, its wall-clock times happen
            // twice and a record cannot say which is meant.
            EXPECT_TRUE(back == s || back + 3600 == s || back == s + 3600) << tz << " " << show(d);
        }
    }
}

TEST(Datetime, TheMillisecondTakesPartBeforeRoundingDown)
{
    Zone zone(kUtc);
    t_datetime d = date(1970, 1, 1, 0, 0, 0, 999);
    EXPECT_EQ(systime_datetoseconds(&d), 2082844800ULL);
    // Half a second before 1970 is -0.5 on the 1970 count. Rounding down gives -1 and so
    // 2082844799; cutting toward zero would give 0 and land in 1970.
    d = date(1969, 12, 31, 23, 59, 59, 500);
    EXPECT_EQ(systime_datetoseconds(&d), 2082844799ULL) << "still in 1969";
    // 8 seconds and 1999 milliseconds make 9.999 seconds, which rounds down to 9.
    d = date(2024, 3, 5, 14, 7, 8, 1999);  // the fields carry over
    EXPECT_EQ(systime_datetoseconds(&d), 3792492429ULL);
    // February 2024 has 29 days, so day 34 runs over by five into March.
    d = date(2024, 2, 34, 14, 7, 9);
    EXPECT_EQ(systime_datetoseconds(&d), 3792492429ULL) << "34 February is 5 March";
}

TEST(Datetime, NullRecordsAreRefused)
{
    EXPECT_EQ(systime_datetoseconds(nullptr), 0u);
    // The calls without a result have nothing to report a missing record with; they must simply
    // return.
    systime_secondstodate(0, nullptr);
    systime_datetime(nullptr);
    sysdateformat_strftimetodatetime("2024-03-05 14:07:09", nullptr);
    sysdateformat_formatdatetime(nullptr, 0, 0, nullptr, 10);
    char untouched[4] = "abc";
    t_datetime d = date(2024, 3, 5);
    // A size of 0 leaves no room even for the 0 byte, so the buffer must not be touched.
    sysdateformat_formatdatetime(&d, 0, 0, untouched, 0);
    EXPECT_STREQ(untouched, "abc");
}

// ---- Local seconds

TEST(Datetime, LocalSecondsUseTheOffsetOfTheLastDayOf2011)
{
    struct Case {
        const char *zone;
        int64_t offset;  // local minus UTC, negative east
    };
    // The offset is that of one fixed day, not of the moment converted. Central Europe therefore
    // keeps -3600 in July, and 12:00 UTC becomes 13:00 although the clocks there show 14:00.
    const Case cases[] = {
        {kUtc, 0},
        {kOneEast, -3600},
        {kCentralEurope, -3600},  // also in summer
        {kNewYork, 18000},
        {kSydney, -39600},        // summer time there on that day, all year
        {kKolkata, -19800},
    };
    const uint64_t summer = 3802680000ULL;  // 1 July 2024, 12:00 UTC
    for (const Case &c : cases) {
        Zone zone(c.zone);
        EXPECT_EQ(datetime_zoneoffset(), c.offset) << c.zone;
        // Casting a negative offset to unsigned wraps around, and subtracting it wraps back: for
        // -3600 the result is summer + 3600.
        EXPECT_EQ(systime_seconds_to_localseconds(summer), summer - static_cast<uint64_t>(c.offset)) << c.zone;
        EXPECT_EQ(systime_localseconds_to_seconds(systime_seconds_to_localseconds(summer)), summer) << c.zone;
    }
}

TEST(Datetime, TheCurrentLocalSecondsExceedTheSecondsByTheOffset)
{
    Zone zone(kCentralEurope);
    // Read until no second boundary fell between the readings.
    for (int tries = 0; tries < 100; ++tries) {
        // Two equal readings around the local one prove that all three fell within the same
        // second, so the difference is exactly the offset.
        uint64_t before = systime_seconds();
        uint64_t local = systime_seconds_local();
        uint64_t after = systime_seconds();
        if (before != after)
            continue;
        EXPECT_EQ(local - before, 3600u);
        return;
    }
    FAIL() << "the clock never held still";
}

// ---- Clocks

TEST(Datetime, ClockReadingsAgreeWithEachOtherAndTheSystem)
{
    // The ticks are read between two millisecond readings, so they must lie between the two
    // converted values. The factor 0.06 means 60 ticks a second: 1000 milliseconds make 60.
    uint32_t ms1 = systime_ms();
    uint32_t ticks = systime_ticks();
    uint32_t ms2 = systime_ms();
    // The 32-bit count starts again from 0 after about 49.7 days. The bounds below would mean
    // nothing across that point, so the test stops here.
    ASSERT_LE(ms1, ms2) << "no wrap during the test";
    EXPECT_GE(ticks, static_cast<uint32_t>(ms1 * 0.06));
    EXPECT_LE(ticks, static_cast<uint32_t>(ms2 * 0.06));

    using namespace std::chrono;
    auto system_ms = [] { return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count(); };
    // The system clock is read before and after the two calls, which gives bounds that hold
    // however long the calls take.
    int64_t lo = system_ms();
    int64_t now = systime_datetime_milliseconds();
    uint64_t seconds = systime_seconds();
    int64_t hi = system_ms();
    EXPECT_GE(now, lo);
    EXPECT_LE(now, hi);
    // The system clock counts milliseconds from 1970. Dividing by 1000 and adding the distance
    // between the two starting years gives the lower bound in seconds since 1904.
    EXPECT_GE(seconds, static_cast<uint64_t>(lo / 1000) + SYSTIME_1904_TO_1970);
    EXPECT_LE(seconds, static_cast<uint64_t>(hi / 1000) + SYSTIME_1904_TO_1970);
}

TEST(Datetime, TheCurrentDateIsTheLocalDateOfTheCurrentSeconds)
{
    Zone zone(kKolkata);
    for (int tries = 0; tries < 100; ++tries) {
        uint64_t before = systime_seconds();
        t_datetime now{};
        systime_datetime(&now);
        uint64_t after = systime_seconds();
        if (before != after)
            continue;
        t_datetime expected{};
        systime_secondstodate(before, &expected);
        // Whole seconds can't yield the millisecond, so it is taken over from the reading and its
        // range is checked separately below.
        expected.millisecond = now.millisecond;
        EXPECT_TRUE(same(now, expected)) << show(now) << " vs " << show(expected);
        EXPECT_LT(now.millisecond, 1000u);
        return;
    }
    FAIL() << "the clock never held still";
}

// ---- Date texts

struct ParseCase {
    const char *text;
    t_datetime expected;
};

TEST(Datetime, DateTextsAreReadFieldByField)
{
    // Reading stops at the first thing that doesn't fit, and the remaining fields are 0. The "T"
    // thus loses the time, and "2024-03" leaves day 0, which is no real date. A year too large for
    // an int becomes 2147483647.
    const ParseCase cases[] = {
        {"2024-03-05 14:07:09", date(2024, 3, 5, 14, 7, 9)},
        {"2024-3-5   1:2:3", date(2024, 3, 5, 1, 2, 3)},
        {"  2024-03-05", date(2024, 3, 5)},
        {"2024-03-05T14:07:09", date(2024, 3, 5)},
        {"2024-03", date(2024, 3, 0)},
        {"", date(0, 0, 0)},
        {"garbage", date(0, 0, 0)},
        {"99999999999-1-1", date(INT_MAX, 1, 1)},
    };
    for (const ParseCase &c : cases) {
        // Filled with sevens, so fields that the text doesn't give must be set to 0 by the call
        // and not left as they were.
        t_datetime d = date(7, 7, 7, 7, 7, 7, 7);
        sysdateformat_strftimetodatetime(c.text, &d);
        EXPECT_TRUE(same(d, c.expected)) << c.text << " gave " << show(d);
    }
    t_datetime d = date(7, 7, 7, 7, 7, 7, 7);
    // Null text still clears the record, just as empty text does.
    sysdateformat_strftimetodatetime(nullptr, &d);
    EXPECT_TRUE(same(d, date(0, 0, 0)));
}

struct RelativeCase {
    t_datetime today;
    t_datetime record;
    datetime_relative expected;
};

TEST(Datetime, TodayAndYesterdayAcrossMonthsYearsAndLeapDays)
{
    using R = datetime_relative;
    // The time of day has no part in it: 23:59 counts as today even when it is 09:00 now. A day
    // ahead is none, and so is the same day a year earlier. On the first of a month the day before
    // depends on that month's length, which is why 2000 and 2100 appear with their different
    // Februaries.
    const RelativeCase cases[] = {
        {date(2024, 3, 5, 9), date(2024, 3, 5, 23, 59), R::today},
        {date(2024, 3, 5), date(2024, 3, 4, 23), R::yesterday},
        {date(2024, 3, 5), date(2024, 3, 3), R::none},
        {date(2024, 3, 5), date(2024, 3, 6), R::none},
        {date(2024, 3, 5), date(2023, 3, 5), R::none},
        {date(2024, 1, 1), date(2023, 12, 31), R::yesterday},
        {date(2024, 1, 1), date(2022, 12, 31), R::none},
        {date(2024, 5, 1), date(2024, 4, 30), R::yesterday},
        {date(2024, 5, 1), date(2024, 4, 29), R::none},
        {date(2024, 8, 1), date(2024, 7, 31), R::yesterday},
        {date(2024, 8, 1), date(2024, 7, 30), R::none},
        {date(2023, 3, 1), date(2023, 2, 28), R::yesterday},
        {date(2024, 3, 1), date(2024, 2, 29), R::yesterday},
        {date(2024, 3, 1), date(2024, 2, 28), R::none},
        {date(2000, 3, 1), date(2000, 2, 29), R::yesterday},
        {date(2100, 3, 1), date(2100, 2, 28), R::yesterday},  // 2100 has no 29 February
        {date(2024, 3, 2), date(2024, 2, 29), R::none},
    };
    for (const RelativeCase &c : cases)
        EXPECT_EQ(datetime_relativeday(c.today, c.record), c.expected)
            << show(c.today) << " / " << show(c.record);
}

class DateFormatTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tree.ok());
        // Both variables take precedence over LANG, so values from the user's environment would
        // hide the German locale set here.
        tree.unsetenv("LC_ALL");
        tree.unsetenv("LC_TIME");
        tree.setenv("LANG", "de_DE.UTF-8");
    }

    // Today's date at a fixed time of day, and the day before it.
    t_datetime today_at(uint32_t hour, uint32_t minute)
    {
        t_datetime d{};
        systime_datetime(&d);
        d.hour = hour;
        d.minute = minute;
        d.second = 0;
        d.millisecond = 0;
        return d;
    }
    t_datetime yesterday_at(uint32_t hour, uint32_t minute)
    {
        // Counts back from noon because a day can have 23 or 25 hours: 24 hours before noon is
        // 11:00, 12:00 or 13:00 of the day before. From midnight, a short day would lead two days
        // back.
        t_datetime noon = today_at(12, 0);
        t_datetime d{};
        systime_secondstodate(systime_datetoseconds(&noon) - 86400, &d);
        d.hour = hour;
        d.minute = minute;
        return d;
    }

    // Member objects are built before SetUp runs, so the zone is already in force there and in the
    // helpers that read today's date.
    Zone zone{kCentralEurope};
    kivtest::TempTree tree{"datetime"};
};

TEST_F(DateFormatTest, DatesAreWrittenInTheLocalesMediumAndShortStyles)
{
    t_datetime d = date(2024, 3, 5, 14, 7, 9);
    EXPECT_EQ(format(d, 0), "05.03.2024, 14:07");
    EXPECT_EQ(format(d, SYSDATEFORMAT_RELATIVE), "05.03.2024, 14:07") << "neither today nor yesterday";
    tree.setenv("LC_TIME", "en_GB.UTF-8");
    EXPECT_EQ(format(d, 0), "5 Mar 2024, 14:07") << "LC_TIME before LANG";
    // LC_TIME still names the British locale here, so the American form shows that LC_ALL comes
    // first.
    tree.setenv("LC_ALL", "en_US");
    std::string us = format(d, 0);
    // Compares just the beginning and leaves open what follows the minutes, the space and the mark
    // for the afternoon.
    EXPECT_EQ(us.rfind("Mar 5, 2024, 2:07", 0), 0u) << us;
    tree.setenv("LC_ALL", "C");
    EXPECT_NE(format(d, 0).find("2024"), std::string::npos) << "the C locale still writes a date";
}

TEST_F(DateFormatTest, TodayAndYesterdayNameTheDayAndWriteTheTime)
{
    // The day words are English even though the locale is German; the time keeps the locale's
    // 24-hour form.
    EXPECT_EQ(format(today_at(14, 7), SYSDATEFORMAT_RELATIVE), "Today 14:07");
    EXPECT_EQ(format(yesterday_at(9, 30), SYSDATEFORMAT_RELATIVE), "Yesterday 09:30");
    std::string plain = format(today_at(14, 7), 0);
    EXPECT_EQ(plain.find("Today"), std::string::npos) << "only with the flag";
    EXPECT_NE(plain.find(", 14:07"), std::string::npos) << plain;
    // The value sets the low 31 bits except 0x10, so these bits must change nothing, alone or
    // together.
    EXPECT_EQ(format(today_at(14, 7), 0x7fffffef), plain) << "no other flag has an effect";
}

TEST_F(DateFormatTest, ATextLongerThanTheBufferIsCutBetweenCharacters)
{
    tree.setenv("LANG", "ru_RU.UTF-8");  // Cyrillic month names: two bytes a letter
    t_datetime d = date(2024, 3, 5, 14, 7, 9);
    std::string full = format(d, 0);
    ASSERT_GT(full.size(), 10u);
    // The size includes the 0 byte: size 1 leaves room for empty text, and the last size, one more
    // than the text, is the first that holds all of it.
    for (long size = 1; size <= static_cast<long>(full.size()) + 1; ++size) {
        std::string cut = format(d, 0, size);
        ASSERT_LE(cut.size(), static_cast<size_t>(size - 1));
        EXPECT_EQ(full.compare(0, cut.size(), cut), 0) << size;
        size_t next = cut.size();
        // In UTF-8 the bytes 0x80 to 0xBF continue a character. If the first byte left out were
        // one of them, the cut would have split its letter.
        EXPECT_TRUE(next == full.size() || (static_cast<unsigned char>(full[next]) & 0xC0) != 0x80)
            << "never inside a character, size " << size;
        // A character takes at most four bytes, so an incomplete one costs at most three. With
        // size 12 there is room for 11 bytes, and the cut text must have 8 to 11.
        EXPECT_GT(next + 4, static_cast<size_t>(size - 1)) << "nothing more was dropped than one character";
    }
    tree.setenv("LANG", "de_DE.UTF-8");
    // The day words are cut by the same rule: four letters and the 0 byte fill the five bytes.
    EXPECT_EQ(format(today_at(14, 7), SYSDATEFORMAT_RELATIVE, 5), "Toda");
}

TEST_F(DateFormatTest, TheFirstWeekdayIsTheUsersCalendars)
{
    // SetUp removed LC_ALL, so LC_TIME decides here. Weekdays count from 1 for Sunday, and both
    // functions must give the same answer.
    tree.setenv("LC_TIME", "C");
    EXPECT_EQ(sysdateformat_getfirstweekday(), 1) << "Sunday";
    EXPECT_EQ(sysdateformat_getfirstweekday(), cocoa_utils_getfirstweekday());
}

}  // namespace
