// The XML documents that the library hands to its clients, the log files,
// and the lookup of printers in a table snapshot. Internal to the library.
//
// Documents are built by plain concatenation: their exact bytes are part of
// the client interface. Every inserted value goes through appendEscaped, so a
// document stays well-formed XML 1.0 whatever a client or the control window
// put into a text; a value without special characters is inserted byte for
// byte. A request's lone surrogate is inserted as U+FFFD.
#ifndef FAUXPRINT_DOCUMENTS_H
#define FAUXPRINT_DOCUMENTS_H

#include "printertable.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QVector>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Log files are always written directly into logDirectory() (hostenvironment.h).
constexpr char LogFileContent[] = "Standard Orv printer logging file.";

// Appends UTF-8 text with the five XML special characters replaced by their
// predefined entities, and tab, line feed and carriage return by character
// references, so that no document holds a line break. The characters that
// XML 1.0 cannot carry even as references (the other C0 controls, U+FFFE and
// U+FFFF) become U+FFFD.
void appendEscaped(QByteArray &out, const char *text, int size);
inline void appendEscaped(QByteArray &out, const QByteArray &text)
{
    appendEscaped(out, text.constData(), text.size());
}
QByteArray escaped(const QByteArray &text);

// The length of a field's text: up to its first zero byte, at most width.
int fieldSize(const char *field, std::size_t width);
// True when no byte of the text is above 0x7f: its UTF-8 is its own
// recordText.
bool isAscii(const char *text, int size);

// A record text as every reader of the table sees it: the field up to its
// first zero byte, decoded as UTF-8, encoded again. Plain ASCII (nearly every
// field) comes out unchanged; a malformed sequence comes out as U+FFFD.
QByteArray recordText(const char *field, std::size_t width);
template <std::size_t N>
QByteArray recordText(const char (&field)[N])
{
    return recordText(field, N);
}

// True when the field, read as recordText does, holds exactly the text whose
// UTF-8 form is utf8 (case-sensitive, whole text).
bool sameText(const char *field, std::size_t width, const QByteArray &utf8);

// The new-printer announcement of one record.
QByteArray announcementDocument(const PrinterRecord &record);

// The answer to an information request for hostname; record is the printer
// the lookup found, or null.
QByteArray informationDocument(const QString &hostname, const PrinterRecord *record);

// The answer to a log file request for hostname. Only a found printer's answer
// names the log file (fileName, written at timestamp).
QByteArray logFileDocument(const QString &hostname, bool found, const QString &fileName,
                           qint64 timestamp);

// The document of the direct information query; record is the printer found
// by its address, or null. Before the query is ready, record is ignored.
QByteArray queryDocument(bool ready, const PrinterRecord *record);

// "PrinterLog-" + hostname + "-" + timestamp + ".log", with every "/", "\"
// and control character of the host name replaced by "_": a file name, never
// a path, and never one that splits a line.
QString logFileName(const QString &hostname, qint64 timestamp);

// Creates logDirectory() + fileName and writes LogFileContent into it.
// Missing directories are created 0700. The file is opened as ownfile.h
// says (never through a link, only the user's own regular file with one
// link, in a directory that only its user can change unless it is sticky):
// a new one is created 0644; one of the user's own that exists (the same
// name twice in one millisecond) is written from its start, not truncated.
// Returns false when the file was not written.
bool writeLogFile(const QString &fileName);

// The printers of one table snapshot, for the requests of update cycles
// (printerlookup.cpp).
// Texts are compared as the table's readers see them: the request's text
// equals recordText of the field, exactly and case-sensitively. The lookup
// points into the table, which must outlive it.
class PrinterLookup
{
public:
    explicit PrinterLookup(const PrinterTable &table);
    PrinterLookup(const PrinterLookup &) = delete;
    PrinterLookup &operator=(const PrinterLookup &) = delete;

    // True when this lookup was made from table and the table's printers
    // (which slots are in use, and their ip, hostname and modelname fields)
    // are still what they were: a cycle keeps its lookup, and the index its
    // misses make, while the table does not change.
    bool describes(const PrinterTable &table) const;

    // The lowest in-use slot whose ip, hostname and modelname all equal the
    // texts, or -1.
    int find(const QString &ip, const QString &hostname, const QString &modelname) const;

    // The in-use printer nearest to texts that matched none: the most
    // fields equal, then the smallest sum of edit distances (Levenshtein
    // over the UTF-8 bytes of the three texts), then the lowest slot. Slot
    // -1 when the table holds no printer. Only for a miss: it looks at
    // every printer's texts, through an index made at the first miss
    // (nearmiss.cpp).
    struct NearMiss
    {
        int slot = -1;
        std::uint8_t differs = 0;   // NearField bits
    };
    NearMiss nearest(const QString &ip, const QString &hostname, const QString &modelname) const;

private:
    struct Text
    {
        const char *data;
        int size;
    };
    struct Entry
    {
        int slot;
        Text ip;
        Text hostname;
        Text modelname;
    };

    Text text(const char *field, std::size_t width);
    static quint32 textHash(const char *text, int size);
    // The slot of the entry whose combined hash is hash and whose texts are
    // the keys' (same(text, key)), or -1.
    template <typename Key, typename Same>
    int scan(quint32 hash, const Key &ip, const Key &hostname, const Key &modelname,
             Same same) const;

    // Qt containers of plain types: a std::vector<quint32> or of QByteArray
    // would be instantiated with default visibility and exported by the
    // library.
    QVector<quint32> hashes;   // one per entry, to skip most entries cheaply
    QVector<quint32> fieldHashes[3];   // per entry: of the ip, hostname and modelname
    std::vector<Entry> entries;   // the in-use records in slot order
    QList<QByteArray> reencoded;  // recordText of the fields that are not ASCII
    const PrinterTable *table_;
    QByteArray identity;   // per slot: in use or not, then an in-use slot's texts' fields

    // The near misses' index of the entries' texts, made at the first.
    struct Near;
    struct NearDeleter
    {
        void operator()(Near *near) const;
    };
    const Near &near() const;
    mutable std::unique_ptr<Near, NearDeleter> near_;
};

// The highest in-use slot whose ip equals ip (a null pointer counts as the
// empty text), or -1: the direct query lets the last matching record win.
int findLastByIp(const PrinterTable &table, const char *ip);

#endif // FAUXPRINT_DOCUMENTS_H
