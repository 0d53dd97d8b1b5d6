// The journal file (FAUXPRINT_JOURNAL) through a real host (simhost) and
// the tool:
// - a path that is not the user's own file is refused with one console line,
//   and the host runs on without a journal file, counting what it loses;
// - a FIFO whose reader has gone costs entries, never the host, and a clear
//   does not wait for a reader; a file that a clear makes is the user's
//   alone;
// - a full file system never leaves half a line in the file, and every entry
//   that is not there is counted;
// - an entry is in the file before any reader of the ring can see it;
// - entries written by several threads at once are each in the ring once,
//   in an order that keeps each thread's own, and in the file the same;
// - an entry whose writer never finishes it holds the others up only for a
//   moment.
#include "controllayout.h"
#include "ctlrun.h"
#include "segmentdir.h"
#include "simscenario.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtTest/QtTest>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const char *const B2 = "192.168.10.12|plotter-b2|Orv Plotter B2";

// The library's error lines on the host's console.
QByteArrayList errors(const Scenario &sim)
{
    QFile log(sim.dir.filePath("host.log"));
    QByteArrayList found;
    if (!log.open(QIODevice::ReadOnly))
        return found;
    for (const QByteArray &line : log.readAll().split('\n')) {
        if (line.startsWith(" [SIM] ERROR"))
            found << line;
    }
    return found;
}

// The entries the ring has shown its readers so far.
std::uint64_t head(const Scenario &sim)
{
    return sim.control([](const ControlBlock &b) { return b.head.load(); });
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Reads what the FIFO's reader end holds now onto *got; whether *got
// contains text. (Evaluated again by QTRY_VERIFY once true: it stays true.)
bool readUntil(int reader, QByteArray *got, const QByteArray &text)
{
    char buffer[65536];
    const ssize_t size = ::read(reader, buffer, sizeof buffer);
    if (size > 0)
        got->append(buffer, int(size));
    return got->contains(text);
}

// Makes the FIFO fifo, opens its reader end, and starts sim's host with it
// as the journal; returns the reader once the host's first entry is
// through it, else -1.
int startOnFifo(Scenario &sim, const QString &fifo)
{
    const QByteArray path = QFile::encodeName(fifo);
    const int reader = ::mkfifo(path.constData(), 0600) == 0
                           ? ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                           : -1;
    sim.environment.insert("FAUXPRINT_JOURNAL", fifo);
    sim.startHost();
    QByteArray got;
    QElapsedTimer timer;
    timer.start();
    if (reader >= 0 && sim.started()) {
        while (!readUntil(reader, &got, "\"init\"") && timer.elapsed() < 30000)
            QTest::qWait(20);
    }
    if (got.contains("\"init\""))
        return reader;
    if (reader >= 0)
        ::close(reader);
    return -1;
}

// The descriptor that process pid holds open on path, or -1.
int descriptorOf(qint64 pid, const QString &path)
{
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString &fd : QDir(fds).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        if (QFile::symLinkTarget(fds + QLatin1Char('/') + fd) == path)
            return fd.toInt();
    }
    return -1;
}

// Whether a thread of process pid is inside write() on fd.
bool writing(qint64 pid, int fd)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    const QByteArray call = QByteArray::number(SYS_write) + " 0x" + QByteArray::number(fd, 16) + ' ';
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (contentOf(tasks + QLatin1Char('/') + task + "/syscall").startsWith(call))
            return true;
    }
    return false;
}

} // namespace

class tst_JournalFile : public QObject
{
    Q_OBJECT
private slots:
    void refused_data();
    void refused();
    void readerGone();
    void clearMakesPrivateFile();
    void fullFileSystem();
    void fileBeforeRing();
    void concurrentWriters_data();
    void concurrentWriters();
    void unfinishedEntry();
};

void tst_JournalFile::refused_data()
{
    QTest::addColumn<QString>("planted");
    QTest::addColumn<QByteArray>("reason");   // how the console line's reason starts

    const QByteArray openDirectory = "its directory is writable by others and not sticky";
    QTest::newRow("link to a file of the user's") << "link" << QByteArray("it is a symbolic link");
    QTest::newRow("file of another user") << "foreign" << QByteArray("it belongs to uid ");
    QTest::newRow("second name of a file of the user's") << "hard link"
                                                         << QByteArray("it has 2 links");
    QTest::newRow("directory writable by its group") << "group directory" << openDirectory;
    QTest::newRow("directory writable by all, not sticky") << "open directory" << openDirectory;
    QTest::newRow("FIFO without a reader") << "fifo"
                                           << QByteArray("it is a FIFO that nobody reads");
}

void tst_JournalFile::refused()
{
    QFETCH(QString, planted);
    QFETCH(QByteArray, reason);
    if (planted == "foreign" && ::geteuid() != 0)
        QSKIP("giving a file to another user needs root: the test gives it to nobody");

    Scenario sim({ "FAUXPRINT_CLOCK=manual" }, {}, false);
    const QString journals = sim.dir.filePath("journals");
    QVERIFY(::mkdir(QFile::encodeName(journals).constData(), 0700) == 0);
    const QString journal = journals + "/journal.jsonl";
    const QByteArray path = QFile::encodeName(journal);
    const QString victim = sim.dir.filePath("victim");
    const QByteArray precious = "nobody else writes here\n";
    QVERIFY(writeFile(victim, precious));
    if (planted == "link") {
        QVERIFY(::symlink(QFile::encodeName(victim).constData(), path.constData()) == 0);
    } else if (planted == "foreign") {
        const passwd *nobody = ::getpwnam("nobody");
        QVERIFY(nobody);
        QVERIFY(writeFile(journal, precious) && ::chmod(path.constData(), 0666) == 0
                && ::chown(path.constData(), nobody->pw_uid, nobody->pw_gid) == 0);
    } else if (planted == "hard link") {
        QVERIFY(::link(QFile::encodeName(victim).constData(), path.constData()) == 0);
    } else if (planted == "fifo") {
        QVERIFY(::mkfifo(path.constData(), 0600) == 0);
    } else {
        QVERIFY(::chmod(QFile::encodeName(journals).constData(),
                        planted == "group directory" ? 0770 : 0777) == 0);
    }
    sim.environment.insert("FAUXPRINT_JOURNAL", journal);
    sim.startHost();
    QVERIFY(sim.started());

    // The host runs on and answers, without a journal file.
    sim.send(QByteArray("info ") + B2);
    QCOMPARE(sim.ctl({ "wait", "request", "--timeout", "30" }).status, 0);
    QVERIFY(sim.settled());
    QCOMPARE(sim.count("info "), 1);
    const QByteArrayList said = errors(sim);
    QCOMPARE(said.size(), 1);
    QVERIFY2(said[0].startsWith(" [SIM] ERROR cannot open the journal file " + path + ": " + reason),
             said[0].constData());
    // Every entry is counted lost; nothing was written through.
    QCOMPARE(std::uint64_t(sim.counter("journalFileLost")), head(sim));
    QCOMPARE(contentOf(victim), precious);
    if (planted == "foreign")
        QCOMPARE(contentOf(journal), precious);
    else if (planted.endsWith("directory"))
        QVERIFY(!QFile::exists(journal));
}

// The reader of a FIFO journal goes: the next entry is lost and counted,
// and the host is not ended by SIGPIPE. A clear finds nobody reading and
// says so at once.
void tst_JournalFile::readerGone()
{
    Scenario sim({ "FAUXPRINT_CLOCK=manual" }, {}, false);
    const QString fifo = sim.dir.filePath("journal.fifo");
    const int reader = startOnFifo(sim, fifo);
    QVERIFY(reader >= 0);
    ::close(reader);

    sim.send(QByteArray("info ") + B2);
    QCOMPARE(sim.ctl({ "wait", "request", "--timeout", "30" }).status, 0);
    QVERIFY(sim.settled());
    QCOMPARE(sim.count("info "), 1);
    QCOMPARE(sim.host.state(), QProcess::Running);
    QVERIFY(sim.counter("journalFileLost") >= 1);
    QCOMPARE(errors(sim), QByteArrayList{ " [SIM] ERROR cannot write the journal file "
                                          + QFile::encodeName(fifo)
                                          + ": entries are lost from here on" });

    const Run clear = sim.ctl({ "journal", "--clear" });
    QCOMPARE(clear.status, 0);
    QCOMPARE(clear.err, "fauxprint-ctl: warning: cannot mark the clear in the journal file "
                            + QFile::encodeName(fifo) + ": it is a FIFO that nobody reads\n");
}

// A journal file that went while the host ran is made again by a clear,
// for its user alone, whatever the umask lets through.
void tst_JournalFile::clearMakesPrivateFile()
{
    QTemporaryDir files;
    const QString journal = files.filePath("journal.jsonl");
    Scenario sim({ "FAUXPRINT_CLOCK=manual", "FAUXPRINT_JOURNAL=" + journal });
    QVERIFY(sim.started());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(journal), 30000);
    QVERIFY(QFile::remove(journal));
    const mode_t umask = ::umask(022);
    const Run clear = sim.ctl({ "journal", "--clear" });
    ::umask(umask);
    QCOMPARE(clear.status, 0);
    struct stat status;
    QVERIFY(::stat(QFile::encodeName(journal).constData(), &status) == 0);
    QCOMPARE(status.st_mode & 07777, mode_t(0600));
    QCOMPARE(contentOf(journal), "{\"cleared\":" + QByteArray::number(qulonglong(head(sim))) + "}\n");
}

void tst_JournalFile::fullFileSystem()
{
    if (::geteuid() != 0)
        QSKIP("mounting a small file system needs root");
    Scenario sim({ "FAUXPRINT_CLOCK=manual" }, {}, false);
    const QString small = sim.dir.filePath("small");
    QVERIFY(QDir().mkdir(small));
    if (::mount("fauxprint-test", QFile::encodeName(small).constData(), "tmpfs",
                MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=16k,mode=0700") != 0)
        QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs of 16 KiB: %1")
                             .arg(QString::fromLocal8Bit(std::strerror(errno)))));
    const auto unmount = qScopeGuard(
        [&small] { ::umount2(QFile::encodeName(small).constData(), MNT_DETACH); });
    const QString journal = small + "/journal.jsonl";
    sim.environment.insert("FAUXPRINT_JOURNAL", journal);
    sim.startHost();
    QVERIFY(sim.started());

    // Far more than 16 KiB of entries.
    sim.send("flood 400");
    QCOMPARE(sim.ctl({ "wait", "request", "--count", "400", "--timeout", "60" }).status, 0);
    const int lost = sim.counter("journalFileLost");
    QVERIFY(lost > 0);
    const QByteArray content = contentOf(journal);
    QVERIFY2(content.endsWith('\n'), content.right(80).constData());
    const QByteArrayList lines = content.left(content.size() - 1).split('\n');
    for (const QByteArray &line : lines)
        QVERIFY2(QJsonDocument::fromJson(line).object().contains("seq"), line.constData());
    QCOMPARE(std::uint64_t(lines.size() + lost), head(sim));
    QCOMPARE(errors(sim).size(), 1);
}

// While the host's line waits for room in the file, no reader of the ring
// sees its entry: a reader that has waited for entry N finds it in the file.
// The host's end of a FIFO is made blocking from here (pidfd_getfd), and the
// FIFO filled, so that the host's next write waits until the test reads.
void tst_JournalFile::fileBeforeRing()
{
    Scenario sim({ "FAUXPRINT_CLOCK=manual" }, {}, false);
    const QString fifo = sim.dir.filePath("journal.fifo");
    const int reader = startOnFifo(sim, fifo);
    QVERIFY(reader >= 0);
    const auto closeReader = qScopeGuard([reader] { ::close(reader); });

    const qint64 pid = sim.host.processId();
    const int hostFd = descriptorOf(pid, fifo);
    QVERIFY(hostFd >= 0);
    const int pidFd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    const int writer = pidFd < 0 ? -1 : int(::syscall(SYS_pidfd_getfd, pidFd, hostFd, 0));
    if (pidFd >= 0)
        ::close(pidFd);
    if (writer < 0)
        QSKIP(qPrintable(QStringLiteral("cannot take the host's descriptor: %1")
                             .arg(QString::fromLocal8Bit(std::strerror(errno)))));
    const int flags = ::fcntl(writer, F_GETFL);
    const auto restore = qScopeGuard([writer, flags] {
        ::fcntl(writer, F_SETFL, flags);
        ::close(writer);
    });
    char filler[4096];
    std::memset(filler, 'x', sizeof filler);
    while (::write(writer, filler, sizeof filler) > 0) {
    }
    while (::write(writer, filler, 1) > 0) {
    }
    QVERIFY(::fcntl(writer, F_SETFL, flags & ~O_NONBLOCK) == 0);

    const std::uint64_t before = head(sim);
    sim.send(QByteArray("info ") + B2);
    QTRY_VERIFY_WITH_TIMEOUT(writing(pid, hostFd), 30000);
    QCOMPARE(head(sim), before);

    // Room: the entry goes into the FIFO, then into the ring.
    QByteArray got;
    QTRY_VERIFY_WITH_TIMEOUT(readUntil(reader, &got, "\"information-request\""), 30000);
    QCOMPARE(sim.ctl({ "wait", "request", "--timeout", "30" }).status, 0);
    QCOMPARE(head(sim), before + 1);
}

void tst_JournalFile::concurrentWriters_data()
{
    QTest::addColumn<bool>("withFile");
    QTest::newRow("ring") << false;
    QTest::newRow("ring and file") << true;
}

// Four client threads call at once while cycles answer back to back.
void tst_JournalFile::concurrentWriters()
{
    QFETCH(bool, withFile);
    constexpr int Threads = 4;
    constexpr int Each = 400;
    Scenario sim({ "FAUXPRINT_DELAYS=0,0" }, {}, false);
    const QString path = sim.dir.filePath("journal.jsonl");
    if (withFile)
        sim.environment.insert("FAUXPRINT_JOURNAL", path);
    sim.startHost();
    QVERIFY(sim.started());
    sim.send("threads " + QByteArray::number(Threads) + ' ' + QByteArray::number(Each));
    const auto answers = [&sim] {
        return sim.ctl({ "journal", "--count", "--kind", "information", "--model", "flood" })
            .out.trimmed().toInt();
    };
    QTRY_COMPARE_WITH_TIMEOUT(answers(), Threads * Each, 60000);

    const QJsonArray ring =
        QJsonDocument::fromJson(sim.ctl({ "journal", "--json" }).out).array();
    QVERIFY(ring.size() < JournalEntries);
    QHash<QString, int> requestAt;
    QHash<QString, int> lastOfThread;
    int answered = 0;
    for (int i = 0; i < ring.size(); ++i) {
        const QJsonObject entry = ring[i].toObject();
        QCOMPARE(entry["seq"].toInt(), i + 1);
        if (entry["modelname"].toString() != QLatin1String("flood"))
            continue;
        const QString ip = entry["ip"].toString();
        const QString key = ip + QLatin1Char('|') + entry["hostname"].toString();
        if (entry["kind"].toString() == QLatin1String("information-request")) {
            QVERIFY2(!requestAt.contains(key), qPrintable(key));
            requestAt.insert(key, i);
            // Each thread's calls in the order it made them.
            QCOMPARE(entry["hostname"].toString().toInt(), lastOfThread.value(ip) + 1);
            lastOfThread.insert(ip, entry["hostname"].toString().toInt());
        } else if (entry["kind"].toString() == QLatin1String("information")) {
            QVERIFY2(requestAt.value(key, i) < i, qPrintable(key));
            ++answered;
        }
    }
    QCOMPARE(requestAt.size(), Threads * Each);
    QCOMPARE(answered, Threads * Each);
    if (!withFile)
        return;

    const QByteArrayList lines = contentOf(path).split('\n');
    QCOMPARE(lines.size(), ring.size() + 1);   // the last line ends with a newline
    for (int i = 0; i < ring.size(); ++i) {
        const QJsonObject line = QJsonDocument::fromJson(lines[i]).object();
        const QJsonObject entry = ring[i].toObject();
        for (const char *field : { "seq", "kind", "ip", "hostname" })
            QCOMPARE(line[field], entry[field]);
    }
}

// A sequence number taken by no writer of the host's (as if the segment had
// changed under it): the next entry waits for it a moment, then the head
// passes both, and readers skip the one never written.
void tst_JournalFile::unfinishedEntry()
{
    Scenario sim({ "FAUXPRINT_CLOCK=manual" });
    QVERIFY(sim.started());
    std::uint64_t taken = 0;
    QVERIFY(sim.editControl([&taken](ControlBlock &b) {
        taken = (b.journalBegun.fetch_add(1) & ~JournalFileBit) + 1;
    }));
    QVERIFY(taken > head(sim));
    sim.send(QByteArray("info ") + B2);
    QTRY_COMPARE_WITH_TIMEOUT(head(sim), taken + 1, 30000);
    const QJsonArray requests = QJsonDocument::fromJson(
        sim.ctl({ "journal", "--json", "--kind", "information-request" }).out).array();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].toObject()["seq"].toInt(), int(taken + 1));
    // And the host goes on: the request is answered.
    QVERIFY(sim.settled());
    QTRY_COMPARE_WITH_TIMEOUT(sim.ctl({ "journal", "--count", "--kind", "information" })
                                  .out.trimmed().toInt(), 1, 30000);
}

QTEST_GUILESS_MAIN(tst_JournalFile)
#include "tst_journalfile.moc"
