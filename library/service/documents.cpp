/*
 * Builds the XML documents handed to subscribers and returned to queries, and writes the log file
 * that a log file answer names. Texts come from fixed-width record fields, which are decoded as
 * UTF-8, or from a request's QString. Either way they pass through appendEscaped on their way into
 * a document, so a hostname cannot break the markup around it. logFileName must come before
 * writeLogFile and logFileDocument, as both take the name it makes. The functions keep no state
 * between calls.
 */
#include "documents.h"

#include "hostenvironment.h"
#include "ownfile.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The cast matters where char is signed: byte 0xc3 would otherwise be negative and pass as less
// than 0x80.
bool isAscii(const char *text, int size)
{
    for (int i = 0; i < size; ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            return false;
    }
    return true;
}

// A field that fills its whole width has no NUL; the count then stops at width instead of running
// into the next field.
int fieldSize(const char *field, std::size_t width)
{
    return int(qstrnlen(field, uint(width)));
}

namespace {

void appendRecordText(QByteArray &out, const char *field, std::size_t width)
{
    // ASCII bytes are valid UTF-8 already and go in without a conversion. Others take the round
    // trip through QString, which turns malformed sequences into U+FFFD, so that the document
    // stays valid UTF-8.
    const int size = fieldSize(field, width);
    if (isAscii(field, size))
        appendEscaped(out, field, size);
    else
        appendEscaped(out, QString::fromUtf8(field, size).toUtf8());
}

// Takes the width from the array's type, so that a call cannot pair a field with another field's
// width.
template <std::size_t N>
void appendRecordText(QByteArray &out, const char (&field)[N])
{
    appendRecordText(out, field, N);
}

void appendText(QByteArray &out, const QString &text)
{
    if (text.isValidUtf16()) {
        appendEscaped(out, text.toUtf8());
        return;
    }
    // A lone surrogate has no UTF-8 form (the encoder would write "?").
    QString valid = text;
    // A proper pair is stepped over whole; any other surrogate is replaced. In "A", 0xD800, "B"
    // the middle unit becomes U+FFFD, and a high surrogate at the very end does too, as nothing
    // follows it.
    for (int i = 0; i < valid.size(); ++i) {
        if (valid.at(i).isHighSurrogate() && i + 1 < valid.size()
            && valid.at(i + 1).isLowSurrogate())
            ++i;
        else if (valid.at(i).isSurrogate())
            valid[i] = QChar::ReplacementCharacter;
    }
    appendEscaped(out, valid.toUtf8());
}

const char Declaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
// Serves both as the status written when there is no record and as the record status that leaves
// the details out.
const char Unreachable[] = "Unreachable";

} // namespace

// Copies runs of plain bytes in one go and breaks them only where something is replaced. For "a<b"
// the run "a" is appended at i = 1, then "&lt;", plain becomes 2, and the append after the loop
// adds "b". Expects UTF-8; bytes from 0x80 up pass unchanged except for the two noncharacters
// below.
void appendEscaped(QByteArray &out, const char *text, int size)
{
    static const char Replacement[] = "\xef\xbf\xbd";   // U+FFFD
    int plain = 0;   // start of the run of bytes not yet appended
    for (int i = 0; i < size; ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        const char *entity;
        int length = 1;   // bytes that entity replaces
        switch (byte) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"': entity = "&quot;"; break;
        case '\'': entity = "&apos;"; break;
        // As character references these three survive in attributes, where an XML parser would
        // turn the bare characters into spaces.
        case '\t': entity = "&#9;"; break;
        case '\n': entity = "&#10;"; break;
        case '\r': entity = "&#13;"; break;
        // The two are EF BF BE and EF BF BF; the mask 0xfe maps both last bytes to BE. U+FFFD
        // itself ends in BD, which gives BC, and stays in the run.
        case 0xef:
            // U+FFFE and U+FFFF, which XML 1.0 cannot carry at all.
            if (i + 2 >= size || static_cast<unsigned char>(text[i + 1]) != 0xbf
                || (static_cast<unsigned char>(text[i + 2]) & 0xfe) != 0xbe)
                continue;
            entity = Replacement;
            length = 3;
            break;
        default:
            // The other C0 controls: not even a character reference may name them.
            if (byte >= 0x20)
                continue;
            entity = Replacement;
            break;
        }
        out.append(text + plain, i - plain);
        out.append(entity);
        // Moves to the last byte replaced; the loop's own increment then steps past it.
        i += length - 1;
        plain = i + 1;
    }
    out.append(text + plain, size - plain);
}

QByteArray escaped(const QByteArray &text)
{
    QByteArray out;
    appendEscaped(out, text);
    return out;
}

// The field's text as appendRecordText would decode it, but unescaped.
QByteArray recordText(const char *field, std::size_t width)
{
    const int size = fieldSize(field, width);
    if (isAscii(field, size))
        return QByteArray(field, size);
    return QString::fromUtf8(field, size).toUtf8();
}

bool sameText(const char *field, std::size_t width, const QByteArray &utf8)
{
    const int size = fieldSize(field, width);
    // Sizes are compared first, so memcmp never reads past the end of utf8.
    if (isAscii(field, size))
        return size == utf8.size() && std::memcmp(field, utf8.constData(), std::size_t(size)) == 0;
    // Not the field's own bytes: a field that starts with a byte order mark
    // decodes without it.
    return recordText(field, width) == utf8;
}

QByteArray announcementDocument(const PrinterRecord &record)
{
    QByteArray out;
    out.reserve(256);
    out += Declaration;
    out += "<Printer hostname=\"";
    appendRecordText(out, record.hostname);
    out += "\"";
    out += " ip=\"";
    appendRecordText(out, record.ip);
    out += "\"";
    out += " modelname=\"";
    appendRecordText(out, record.modelname);
    out += "\"/>";
    return out;
}

// The hostname is the request's, not the record's. A null record (no printer found) gives the same
// document as a printer whose status is "Unreachable": the status alone, without details.
QByteArray informationDocument(const QString &hostname, const PrinterRecord *record)
{
    QByteArray out;
    out.reserve(512);
    out += Declaration;
    out += "<PrinterInformation hostname= \"";
    appendText(out, hostname);
    out += "\">";
    out += " <status>";
    if (record)
        appendRecordText(out, record->status);
    else
        out += Unreachable;
    out += "</status>";
    if (record && !sameText(record->status, sizeof record->status, Unreachable)) {
        out += " <firmwareVersion>";
        appendRecordText(out, record->firmwareVersion);
        out += "</firmwareVersion>";
        out += " <partNumber>";
        appendRecordText(out, record->partNumber);
        out += "</partNumber>";
        out += " <printerType>";
        appendRecordText(out, record->printerType);
        out += "</printerType>";
        out += "<Alerts>";
        // Empty alerts are skipped rather than ending the list, so one that follows a gap is still
        // written.
        for (const auto &alert : record->alerts) {
            if (alert[0] == '\0')
                continue;
            out += "<Alert>";
            appendRecordText(out, alert);
            out += "</Alert>";
        }
        out += "</Alerts>";
    }
    out += "</PrinterInformation>";
    return out;
}

// fileName and timestamp count only when found; otherwise the document ends after the status.
QByteArray logFileDocument(const QString &hostname, bool found, const QString &fileName,
                           qint64 timestamp)
{
    QByteArray out;
    out.reserve(256);
    out += Declaration;
    out += "<PrinterLogFileInformation hostname=\"";
    appendText(out, hostname);
    out += "\">";
    out += " <status>";
    out += found ? "OK" : "PRINTER_NOT_FOUND";
    out += "</status>";
    if (found) {
        out += " <path>";
        appendText(out, logDirectory());
        out += "</path>";
        out += " <filename>";
        appendText(out, fileName);
        out += "</filename>";
        out += " <timestamp>";
        out += QByteArray::number(timestamp);
        out += "</timestamp>";
    }
    out += "</PrinterLogFileInformation>";
    return out;
}

// Until ready, record is not looked at and even the status is empty; once ready, a null record
// gives "Unreachable". Unlike informationDocument, an unreachable record keeps its firmware
// version here.
QByteArray queryDocument(bool ready, const PrinterRecord *record)
{
    QByteArray out;
    out.reserve(256);
    out += Declaration;
    if (!ready) {
        out += "<Information hostname=\"\" status=\"\" firmwareVersion=\"\"/>";
        return out;
    }
    out += "<Information hostname=\"";
    if (record)
        appendRecordText(out, record->hostname);
    out += "\"";
    if (record) {
        out += " status=\"";
        appendRecordText(out, record->status);
        out += "\"";
    } else {
        out += " status=\"Unreachable\"";
    }
    out += " firmwareVersion=\"";
    if (record)
        appendRecordText(out, record->firmwareVersion);
    out += "\"/>";
    return out;
}

// Hostname "a/b" at timestamp 1700 gives "PrinterLog-a_b-1700.log". Hostname "a\b" at the same
// timestamp gives the same name.
QString logFileName(const QString &hostname, qint64 timestamp)
{
    QString safe = hostname;
    for (QChar &c : safe) {
        // Separators and control characters (a line feed would split the
        // console line that names a file that could not be written).
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    }
    return QLatin1String("PrinterLog-") + safe + QLatin1Char('-') + QString::number(timestamp)
           + QLatin1String(".log");
}

namespace {

// Makes path and every missing directory above it, 0700.
bool makeDirectory(QByteArray path)
{
    // Leaves the last slash as the one before the final name; "/" itself is kept.
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    struct stat status;
    if (::stat(path.constData(), &status) == 0)
        return S_ISDIR(status.st_mode);
    if (errno != ENOENT)
        return false;
    // No parent is made for a name directly under the root (slash is 0) or a bare relative one
    // (-1). With only "/a" present, "/a/b/c" first makes "/a/b" through the recursion.
    const int slash = path.lastIndexOf('/');
    if (slash > 0 && !makeDirectory(path.left(slash)))
        return false;
    // EEXIST means that someone else made it after the stat above. Should that be something other
    // than a directory, the O_DIRECTORY open in writeLogFile fails.
    return ::mkdir(path.constData(), 0700) == 0 || errno == EEXIST;
}

} // namespace

bool writeLogFile(const QString &fileName)
{
    const QByteArray directory = QFile::encodeName(logDirectory());
    const QByteArray name = QFile::encodeName(fileName);
    if (name.isEmpty() || name.contains('/') || !makeDirectory(directory))
        return false;
    // The directory is checked and the file opened through this one descriptor, so both concern
    // the same directory even if the path is renamed in between.
    const int dirFd = ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return false;
    bool written = false;
    if (directoryRefusal(dirFd).isEmpty()) {
        // A new file, or one of the user's own of that name (the same name
        // twice in one millisecond), written from its start and not
        // truncated; never through a link, never another's file.
        const int fd = openOwnFileAt(dirFd, name.constData(), O_RDWR, 0644, OwnFileTypes::Regular,
                                     nullptr);
        if (fd >= 0) {
            // Leaves out the terminating NUL. A short write counts as a failure.
            const ssize_t size = ssize_t(sizeof LogFileContent - 1);
            written = ::write(fd, LogFileContent, std::size_t(size)) == size;
            // close comes first in the condition so that it runs after a failed write too; its own
            // error also makes the result false.
            written = ::close(fd) == 0 && written;
        }
    }
    ::close(dirFd);
    return written;
}
