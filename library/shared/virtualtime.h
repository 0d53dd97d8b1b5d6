// Instants and spans as a user writes them for the virtual clock, read the
// same way by the library (FAUXPRINT_EPOCH) and the control tool (clock
// virtual --at, clock advance).
#ifndef FAUXPRINT_VIRTUALTIME_H
#define FAUXPRINT_VIRTUALTIME_H

#include <QtCore/QString>

#include <cstdint>

// An instant as milliseconds since the epoch: a whole number of them
// ("1767225600000"), or an ISO 8601 date and time with its offset from UTC
// ("2026-01-01T00:00:00Z", "2026-01-01T00:00:00.250+01:00"). A time without
// an offset is refused: it would depend on the local zone. False otherwise.
bool parseInstant(const QString &text, std::int64_t *millis);
// A span: a whole number of milliseconds ("300ms"), or seconds, minutes or
// hours with up to three decimals ("2s", "1.5s", "1m", "1h"), at most 100
// years. False otherwise.
bool parseSpan(const QString &text, std::int64_t *millis);
// An instant as the journal writes its times: "2026-01-01T00:00:00.000Z".
QString instantText(std::int64_t millis);
// The start of a virtual clock chosen now: FAUXPRINT_EPOCH when it is set
// and readable, else the wall time. *epochUnreadable is set when the
// variable is set but cannot be read.
std::int64_t virtualStart(bool *epochUnreadable = nullptr);
// Wall time, ms since the epoch.
std::int64_t wallMillis();

#endif // FAUXPRINT_VIRTUALTIME_H
