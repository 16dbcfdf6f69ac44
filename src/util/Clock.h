#pragma once

#include <QDate>

// The program's one source of "today". Everything that reckons with the date asks here, so a
// test can pin the day without touching the machine's clock.
namespace Clock {

QDate Today();

// Test seam: pins Today() to day; an invalid date returns to the machine's clock.
void PinToday(const QDate& day);
// Pins Today() to the day VELMIRA_TODAY names (YYYY-MM-DD), where it does: a test's day for the
// whole program.
void PinTodayFromEnvironment();

} // namespace Clock
