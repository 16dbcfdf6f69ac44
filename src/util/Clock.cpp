#include "util/Clock.h"

#include <atomic>

namespace {
// Julian day of the pinned date, 0 while the machine's clock rules.
std::atomic<qint64> pinnedDay{0};
} // namespace

namespace Clock {

QDate Today()
{
    const qint64 day = pinnedDay.load(std::memory_order_relaxed);
    return day != 0 ? QDate::fromJulianDay(day) : QDate::currentDate();
}

void PinTodayFromEnvironment()
{
    if (const QDate day = QDate::fromString(qEnvironmentVariable("VELMIRA_TODAY"), Qt::ISODate);
        day.isValid())
        PinToday(day);
}

void PinToday(const QDate& day)
{
    pinnedDay.store(day.isValid() ? day.toJulianDay() : 0, std::memory_order_relaxed);
}

} // namespace Clock
