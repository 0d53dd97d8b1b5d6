/*
 * Sends output, warnings and errors either to the standard streams or into a CapturedOutput, as
 * one pointer per thread decides. printOut and printJson end in printBytes, and a write that fails
 * ends in fail, so each of them yields an exit status a command can return. Messages are escaped
 * only when written to standard error; captured ones stay as they were given.
 */
#include "output.h"

#include <QtCore/QJsonDocument>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

QString escaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); continue;
        case '\t': out += QLatin1String("\\t"); continue;
        case '\n': out += QLatin1String("\\n"); continue;
        case '\r': out += QLatin1String("\\r"); continue;
        default: break;
        }
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph) {
            const bool small = c.unicode() < 0x100;
            out += (small ? QLatin1String("\\x") : QLatin1String("\\u"))
                   + QStringLiteral("%1").arg(c.unicode(), small ? 2 : 4, 16, QLatin1Char('0'))
                                        .toUpper();
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

// Not owned: the object must outlive its use here, until captureOutput is called again. Other
// threads have a pointer of their own and are not affected.
thread_local CapturedOutput *captured = nullptr;

} // namespace

void captureOutput(CapturedOutput *capture)
{
    captured = capture;
}

bool inSession()
{
    return captured != nullptr;
}

int printOut(const QString &text)
{
    return printBytes(text.toUtf8());
}

int printBytes(const QByteArray &bytes)
{
    if (captured) {
        captured->out += bytes;
        return ExitOk;
    }
    // Cleared so that the message below does not show an older error. The flush is part of the
    // test because fwrite may only fill the buffer, and a full disk shows when it is emptied.
    errno = 0;
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size())
        && std::fflush(stdout) == 0)
        return ExitOk;
    return fail(ExitFailed, QStringLiteral("cannot write to standard output: %1")
                                .arg(QString::fromLocal8Bit(std::strerror(errno))));
}

void warn(const QString &message)
{
    if (captured) {
        captured->warnings << message;
        return;
    }
    std::fprintf(stderr, "fauxprint-ctl: warning: %s\n", escaped(message).toUtf8().constData());
}

int fail(int status, const QString &message)
{
    if (captured) {
        // A later error replaces this one, while warnings add up.
        captured->error = message;
        return status;
    }
    std::fprintf(stderr, "fauxprint-ctl: %s\n", escaped(message).toUtf8().constData());
    return status;
}

int readArguments(int argc, char **argv, QStringList *arguments)
{
    for (int i = 0; i < argc; ++i) {
        const QByteArray bytes(argv[i]);
        const QString text = QString::fromUtf8(bytes);
        // Invalid sequences decode to U+FFFD, which encodes differently.
        if (text.toUtf8() != bytes)
            return fail(ExitUsage,
                        QStringLiteral("argument %1 is not valid UTF-8: \"%2\"").arg(i).arg(text));
        *arguments << text;
    }
    return ExitOk;
}

int printJson(const QJsonDocument &doc)
{
    return printOut(QString::fromUtf8(doc.toJson(QJsonDocument::Indented)));
}
