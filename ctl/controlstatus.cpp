#include "controlstatus.h"

#include "controlaccess.h"
#include "controlowner.h"
#include "journalformat.h"
#include "sharedcontrol.h"
#include "sharedsegment.h"
#include "sharedtable.h"
#include "virtualtime.h"

#include <QtCore/QFile>
#include <QtCore/QJsonObject>
#include <QtCore/QList>

#include <algorithm>

namespace {

// Whether process pid has the System V segment shmid mapped: its maps name
// such a mapping "/SYSV<key>", with the segment's id as the inode.
bool mapsSegment(int pid, int shmid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    const QByteArray id = QByteArray::number(shmid);
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 6 && fields.at(4) == id && fields.at(5).startsWith("/SYSV"))
            return true;
    }
    return false;
}

} // namespace

bool simulatorRuns(SharedControl *control)
{
    if (control)
        return hostAlive(control->block());
    // Without a control segment (a host of 1.1.0, which makes none): the
    // process that made the table, while it still holds it. A host that
    // called OrvDiscoveryTerminate has left it.
    const int creator = SharedTable::creatorProcess();
    char state = 0;
    return creator > 0 && processStartTime(creator, &state) != 0 && state != 'Z' && state != 'X'
        && mapsSegment(creator, SharedTable::segmentId());
}

bool scenarioStarting(SharedControl *control)
{
    // A host of a release before has these bytes zero.
    return control && control->block().scenarioStarting.load(std::memory_order_acquire) == 1;
}

void addControlStatus(SharedControl *control, QJsonObject &status, int minSeconds,
                      int maxSeconds)
{
    if (!control)
        return;
    ControlBlock &b = control->block();
    // A host claims its control segment before it loads the printers, and
    // records the table once they are in: until then it is still starting.
    if (b.tableShmId == -1)
        return;
    double minimum = minSeconds;
    double maximum = maxSeconds;
    {
        SegmentLock hold(control->memory());
        if (hold.isLocked() && b.delaysSet.load() && b.minSecondsWritten.load() == minSeconds
            && b.maxSecondsWritten.load() == maxSeconds) {
            minimum = double(b.minMillis.load()) / 1000;
            maximum = double(b.maxMillis.load()) / 1000;
        }
    }
    const auto n = [](const std::atomic<std::uint64_t> &counter) { return double(counter.load()); };
    status.insert(QStringLiteral("owner"),
                  QJsonObject{ { QStringLiteral("pid"), b.ownerPid },
                               { QStringLiteral("tmpdir"), recordedTmpdir(b) } });
    status.insert(QStringLiteral("clock"), clockName(b.clock.load()));
    if (b.clock.load() == ClockVirtual)
        status.insert(QStringLiteral("time"), instantText(b.virtualMs.load()));
    status.insert(QStringLiteral("delays"),
                  QJsonObject{ { QStringLiteral("min"), minimum },
                               { QStringLiteral("max"), maximum } });
    status.insert(QStringLiteral("counters"), QJsonObject{
        { QStringLiteral("cycles"), n(b.cycles) },
        { QStringLiteral("announcements"), n(b.announcements) },
        { QStringLiteral("answers"), QJsonObject{
              { QStringLiteral("information"), QJsonObject{
                    { QStringLiteral("OK"), n(b.informationOk) },
                    { QStringLiteral("Unreachable"), n(b.informationUnreachable) },
                    { QStringLiteral("PRINTER_NOT_FOUND"), n(b.informationNotFound) } } },
              { QStringLiteral("logfile"), QJsonObject{
                    { QStringLiteral("OK"), n(b.logFileOk) },
                    { QStringLiteral("PRINTER_NOT_FOUND"), n(b.logFileNotFound) } } } } },
        { QStringLiteral("requestsWaiting"), double(std::max<std::int64_t>(
                                                 b.requestsWaiting.load(), 0)) },
        { QStringLiteral("requestsRefused"), n(b.requestsRefused) },
        { QStringLiteral("journalOverflow"), n(b.overflow) },
        { QStringLiteral("journalFileLost"), n(b.journalFileLost) },
    });
}
