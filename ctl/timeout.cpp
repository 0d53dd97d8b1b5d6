/*
 * Turns the --timeout option into milliseconds for commands that wait, and hands back an exit
 * status so that a caller can return it unchanged when the text is refused.
 */
#include "timeout.h"

#include "updatedelay.h"

const QCommandLineOption timeoutOption(QStringLiteral("timeout"),
                                       QStringLiteral("Give up after S seconds (default 30)."),
                                       QStringLiteral("S"));

int parseTimeout(Invocation &in, std::int64_t *millis)
{
    *millis = 30000;
    // `--timeout 1.5` gives 1500; without the option the 30000 stored above stands.
    if (!in.parser.isSet(timeoutOption) || parseSeconds(in.parser.value(timeoutOption), millis))
        return ExitOk;
    return fail(ExitUsage, QStringLiteral("--timeout takes seconds, 0 or more, with at most "
                                          "three decimals, not \"%1\"")
                               .arg(in.parser.value(timeoutOption)));
}
