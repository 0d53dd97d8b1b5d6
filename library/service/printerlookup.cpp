// The lookup of printers in a table snapshot, and the direct query's.
#include "documents.h"

#include <cstddef>
#include <cstring>

// How texts are compared without decoding every record for every request.
//
// A reader compares a request's QString a with QString::fromUtf8 of the
// field's bytes b, exactly. Write enc for toUtf8 and dec for fromUtf8; then
// recordText(b) is enc(dec(b)). Qt's decoder only ever produces valid UTF-16
// (a malformed sequence, an encoded surrogate included, becomes U+FFFD), and
// enc is one-to-one on valid UTF-16. Hence:
// - a holding a lone surrogate equals no decoded text at all (and must not
//   be encoded: enc turns a lone surrogate into "?");
// - for any other a, a == dec(b) exactly when enc(a) == enc(dec(b)).
// So the lookup turns each request into UTF-8 once and compares bytes with
// recordText of the fields, which for ASCII fields, nearly all of them, are
// the field's own bytes. Invalid UTF-8 in a field therefore matches what the
// decoded comparison matches, U+FFFD and all, and nothing else. Note that
// enc(dec(b)) need not decode to dec(b) again: dec drops a leading byte order
// mark, so only dec(b), never recordText(b), is decoded a second time.

namespace {

// The UTF-8 form of a request's text, to compare with recordText of fields.
// Returns false when the text can equal no decoded field (see above).
bool requestKey(const QString &text, QByteArray &key)
{
    if (!text.isValidUtf16())
        return false;
    key = text.toUtf8();
    return true;
}

// An ASCII request text's hash without converting it: its UTF-8 bytes are
// its characters. False for any other text (it takes requestKey).
bool asciiHash(const QString &text, quint32 &hash)
{
    const QChar *characters = text.constData();
    quint32 h = 2166136261u;   // FNV-1a, as PrinterLookup::textHash
    for (int i = 0, size = text.size(); i < size; ++i) {
        const ushort c = characters[i].unicode();
        if (c >= 0x80)
            return false;
        h = (h ^ c) * 16777619u;
    }
    hash = h;
    return true;
}

// The three texts' hashes as one.
quint32 combined(quint32 ip, quint32 hostname, quint32 modelname)
{
    return (((ip * 16777619u) ^ hostname) * 16777619u ^ modelname) * 16777619u;
}

// The fields a lookup reads, adjacent in a record: hostname, ip, modelname.
constexpr std::size_t IdentityStart = offsetof(PrinterRecord, hostname);
constexpr std::size_t IdentitySize = offsetof(PrinterRecord, firmwareVersion) - IdentityStart;
static_assert(offsetof(PrinterRecord, ip) > IdentityStart
                  && offsetof(PrinterRecord, modelname) > IdentityStart
                  && offsetof(PrinterRecord, modelname) + ModelnameWidth
                         == IdentityStart + IdentitySize,
              "the identification fields are adjacent");

const char *identityOf(const PrinterRecord &record)
{
    return reinterpret_cast<const char *>(&record) + IdentityStart;
}

} // namespace

PrinterLookup::PrinterLookup(const PrinterTable &table) : table_(&table)
{
    for (int slot = 0; slot < PrinterSlots; ++slot) {
        const PrinterRecord &record = table.records[slot];
        identity.append(char(record.inUse != 0));
        if (!record.inUse)
            continue;
        identity.append(identityOf(record), int(IdentitySize));
        const Entry entry{slot, text(record.ip, sizeof record.ip),
                          text(record.hostname, sizeof record.hostname),
                          text(record.modelname, sizeof record.modelname)};
        entries.push_back(entry);
        const quint32 ip = textHash(entry.ip.data, entry.ip.size);
        const quint32 hostname = textHash(entry.hostname.data, entry.hostname.size);
        const quint32 modelname = textHash(entry.modelname.data, entry.modelname.size);
        fieldHashes[0].append(ip);
        fieldHashes[1].append(hostname);
        fieldHashes[2].append(modelname);
        hashes.append(combined(ip, hostname, modelname));
    }
}

bool PrinterLookup::describes(const PrinterTable &table) const
{
    if (&table != table_)
        return false;
    const char *next = identity.constData();
    for (const PrinterRecord &record : table.records) {
        if (*next++ != char(record.inUse != 0))
            return false;
        if (!record.inUse)
            continue;
        if (std::memcmp(next, identityOf(record), IdentitySize) != 0)
            return false;
        next += IdentitySize;
    }
    return true;
}

quint32 PrinterLookup::textHash(const char *text, int size)
{
    // FNV-1a.
    quint32 h = 2166136261u;
    for (int i = 0; i < size; ++i)
        h = (h ^ static_cast<unsigned char>(text[i])) * 16777619u;
    return h;
}

PrinterLookup::Text PrinterLookup::text(const char *field, std::size_t width)
{
    const int size = fieldSize(field, width);
    if (isAscii(field, size))
        return Text{field, size};
    // The bytes of a QByteArray stay where they are when the list grows.
    reencoded.append(QString::fromUtf8(field, size).toUtf8());
    return Text{reencoded.constLast().constData(), reencoded.constLast().size()};
}

template <typename Key, typename Same>
int PrinterLookup::scan(quint32 hash, const Key &ip, const Key &hostname, const Key &modelname,
                        Same same) const
{
    const quint32 *hashData = hashes.constData();
    const int count = hashes.size();
    for (int i = 0; i < count; ++i) {
        if (hashData[i] != hash)
            continue;
        const Entry &entry = entries[std::size_t(i)];
        if (same(entry.ip, ip) && same(entry.hostname, hostname)
            && same(entry.modelname, modelname))
            return entry.slot;
    }
    return -1;
}

int PrinterLookup::find(const QString &ip, const QString &hostname,
                        const QString &modelname) const
{
    quint32 ipHash, hostnameHash, modelnameHash;
    if (asciiHash(ip, ipHash) && asciiHash(hostname, hostnameHash)
        && asciiHash(modelname, modelnameHash)) {
        return scan(combined(ipHash, hostnameHash, modelnameHash), ip, hostname, modelname,
                    [](const Text &text, const QString &key) {
                        if (text.size != key.size())
                            return false;
                        const QChar *characters = key.constData();
                        for (int i = 0; i < text.size; ++i) {
                            if (static_cast<unsigned char>(text.data[i])
                                != characters[i].unicode())
                                return false;
                        }
                        return true;
                    });
    }
    QByteArray ipKey, hostnameKey, modelnameKey;
    if (!requestKey(ip, ipKey) || !requestKey(hostname, hostnameKey)
        || !requestKey(modelname, modelnameKey))
        return -1;
    return scan(combined(textHash(ipKey.constData(), ipKey.size()),
                         textHash(hostnameKey.constData(), hostnameKey.size()),
                         textHash(modelnameKey.constData(), modelnameKey.size())),
                ipKey, hostnameKey, modelnameKey, [](const Text &text, const QByteArray &key) {
                    return text.size == key.size()
                           && std::memcmp(text.data, key.constData(),
                                          std::size_t(key.size())) == 0;
                });
}

int findLastByIp(const PrinterTable &table, const char *ip)
{
    // A decoded text always survives the round trip, so this is a valid key.
    const QByteArray key = QString::fromUtf8(ip ? ip : "").toUtf8();
    for (int slot = PrinterSlots - 1; slot >= 0; --slot) {
        const PrinterRecord &record = table.records[slot];
        if (record.inUse && sameText(record.ip, sizeof record.ip, key))
            return slot;
    }
    return -1;
}
