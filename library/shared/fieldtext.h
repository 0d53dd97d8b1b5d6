// The text rule of the shared printer table, used by every program that reads
// or writes records.
#ifndef FAUXPRINT_FIELDTEXT_H
#define FAUXPRINT_FIELDTEXT_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstddef>

// Stores text into a field of width bytes: zeroes the whole field, then copies
// the UTF-8 form cut to at most width - 1 bytes. A cut never leaves part of a
// multi-byte sequence behind. Returns false when the text had to be cut.
bool copyText(char *field, std::size_t width, const QString &text);
bool copyUtf8(char *field, std::size_t width, const QByteArray &utf8);

// The bytes of a field up to its first zero byte, never past its end.
QByteArray fieldBytes(const char *field, std::size_t width);
// The same, decoded as UTF-8.
QString readText(const char *field, std::size_t width);

template <std::size_t N>
bool copyText(char (&field)[N], const QString &text)
{
    return copyText(field, N, text);
}

template <std::size_t N>
QByteArray fieldBytes(const char (&field)[N])
{
    return fieldBytes(field, N);
}

template <std::size_t N>
QString readText(const char (&field)[N])
{
    return readText(field, N);
}

#endif // FAUXPRINT_FIELDTEXT_H
