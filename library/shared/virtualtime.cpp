/*
 * Turns instants and spans written as text into milliseconds, formats instants back into text, and
 * picks the time a virtual clock starts from. Both parsers match a pattern before converting,
 * which bounds the digits, and leave *millis as it was when they return false.
 */
#include "virtualtime.h"

#include <QtCore/QDateTime>
#include <QtCore/QRegularExpression>

#include <chrono>

namespace {

// 100 years of milliseconds: far beyond any test, far below overflow.
constexpr std::int64_t LongestSpan = 100LL * 366 * 24 * 3600 * 1000;

} // namespace

bool parseInstant(const QString &text, std::int64_t *millis)
{
    // Fifteen digits stay below 10^15, so toLongLong cannot overflow 64 bits.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,15}$"));
    if (digits.match(text).hasMatch()) {
        *millis = text.toLongLong();
        return true;
    }
    // The offset is required: "Z", or +HH:MM / -HH:MM.
    static const QRegularExpression zoned(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}(:\\d{2}(\\.\\d{1,3})?)?"
                       "(Z|[+-]\\d{2}:\\d{2})$"));
    if (!zoned.match(text).hasMatch())
        return false;
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    // The pattern checks the shape only: 2026-02-30T00:00Z matches it but is no date, so it fails
    // here. Instants before 1970 are refused too.
    if (!time.isValid() || time.toMSecsSinceEpoch() < 0)
        return false;
    *millis = time.toMSecsSinceEpoch();
    return true;
}

bool parseSpan(const QString &text, std::int64_t *millis)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(?:([0-9]{1,15})ms|([0-9]{1,12})(?:\\.([0-9]{1,3}))?(s|m|h))$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    std::int64_t value = 0;
    if (match.capturedLength(1) > 0) {
        value = match.captured(1).toLongLong();
    } else {
        const QString unit = match.captured(4);
        const std::int64_t scale = unit == QLatin1String("s") ? 1000
                                   : unit == QLatin1String("m") ? 60000 : 3600000;
        const std::int64_t whole = match.captured(2).toLongLong();
        // Thousandths of the unit.
        const std::int64_t fraction = match.captured(3).leftJustified(3, QLatin1Char('0')).toLongLong();
        // Bounds the whole part before multiplying: 878400h is exactly LongestSpan and passes,
        // 878401h does not.
        if (whole > LongestSpan / scale)
            return false;
        // "1.5m" has whole 1 and a fraction padded to 500: 60000 + 500 * 60000 / 1000 = 90000.
        value = whole * scale + fraction * scale / 1000;
    }
    // Catches the ms form, and a fraction on top of the largest whole part, such as 878400.5h.
    if (value > LongestSpan)
        return false;
    *millis = value;
    return true;
}

QString instantText(std::int64_t millis)
{
    return QDateTime::fromMSecsSinceEpoch(millis, Qt::UTC).toString(Qt::ISODateWithMs);
}

std::int64_t wallMillis()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::int64_t virtualStart(bool *epochUnreadable)
{
    const QString epoch = qEnvironmentVariable("FAUXPRINT_EPOCH");
    std::int64_t millis = 0;
    if (!epoch.isEmpty() && parseInstant(epoch, &millis))
        return millis;
    // A readable epoch returned above without writing the flag, so the caller must initialise it.
    if (epochUnreadable)
        *epochUnreadable = !epoch.isEmpty();
    return wallMillis();
}
