#pragma once

#include <QDate>

// The program's one source of "today". Everything that reckons with the date asks here, so a
// test can pin the day without touching the machine's clock.
namespace Clock {

QDate Today();

// Test seam: pins Today() to day; an invalid date returns to the machine's clock.
void PinToday(const QDate& day);

} // namespace Clock
