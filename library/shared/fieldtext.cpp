#include "fieldtext.h"

#include <cstring>

bool copyUtf8(char *field, std::size_t width, const QByteArray &utf8)
{
    std::memset(field, 0, width);
    if (width == 0)
        return utf8.isEmpty();
    const std::size_t room = width - 1;
    // A field is a C string: a NUL (which no XML 1.0 text may hold, yet a
    // lenient parse can deliver) ends the text there, and what follows it
    // counts as cut, never stored behind the terminating zero.
    const std::size_t whole = std::size_t(utf8.size());
    std::size_t n = qstrnlen(utf8.constData(), uint(whole));
    const bool fits = n == whole && n <= room;
    if (n > room) {
        n = room;
        // Byte n is the first one dropped. If it continues a sequence, the
        // start of that sequence goes too.
        while (n > 0 && (static_cast<unsigned char>(utf8[int(n)]) & 0xC0) == 0x80)
            --n;
    }
    std::memcpy(field, utf8.constData(), n);
    return fits;
}

bool copyText(char *field, std::size_t width, const QString &text)
{
    return copyUtf8(field, width, text.toUtf8());
}

QByteArray fieldBytes(const char *field, std::size_t width)
{
    return QByteArray(field, int(qstrnlen(field, uint(width))));
}

QString readText(const char *field, std::size_t width)
{
    return QString::fromUtf8(field, int(qstrnlen(field, uint(width))));
}
