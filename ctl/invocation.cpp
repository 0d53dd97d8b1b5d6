/*
 * Reads whole-number options and slot numbers, and words the usage errors for bad ones.
 */
#include "invocation.h"

#include "attachments.h"

const QCommandLineOption jsonOption(QStringLiteral("json"), QStringLiteral("Print JSON."));

int parseCountOption(const Invocation &in, const QCommandLineOption &option, int fallback,
                     int *value)
{
    *value = fallback;
    if (!in.parser.isSet(option))
        return ExitOk;
    // A failed conversion leaves 0 in *value, not the fallback, so callers use it only after
    // ExitOk.
    bool ok = false;
    *value = in.parser.value(option).toInt(&ok);
    if (ok && *value >= 1)
        return ExitOk;
    return fail(ExitUsage, QStringLiteral("--%1 takes a whole number, 1 or more, not \"%2\"")
                               .arg(option.names().first(), in.parser.value(option)));
}

bool parseSlot(const QString &text, int *slot)
{
    bool ok = false;
    *slot = text.toInt(&ok);
    // ok is tested too, because text that is no number converts to 0, a valid slot.
    return ok && *slot >= 0 && *slot < PrinterSlots;
}

int badSlot(const QString &text)
{
    return fail(ExitUsage, QStringLiteral("slot must be a number from 0 to %1, not \"%2\"")
                               .arg(PrinterSlots - 1).arg(text));
}
