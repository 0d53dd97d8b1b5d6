// A control session of fauxprint-ctl as a benchmark drives it: one request
// at a time, timed from writing it to reading its answer.
#ifndef FAUXPRINT_BENCH_BENCHSESSION_H
#define FAUXPRINT_BENCH_BENCHSESSION_H

#include <QtCore/QByteArray>
#include <QtCore/QProcess>
#include <QtCore/QStringList>

#include <chrono>

class BenchSession
{
public:
    bool start()
    {
        process.start(QStringLiteral(FAUXPRINT_CTL), { QStringLiteral("session") });
        return process.waitForStarted();
    }
    // Milliseconds from the request (args: a JSON array of the command's
    // words) to its answer; negative on an error.
    double call(const QByteArray &args)
    {
        const QByteArray request = "{\"id\":" + QByteArray::number(++id) + ",\"args\":" + args
                                   + "}\n";
        const auto start = std::chrono::steady_clock::now();
        process.write(request);
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(30000))
                return -1;
        }
        const double ms = std::chrono::duration<double, std::milli>(
                              std::chrono::steady_clock::now() - start)
                              .count();
        return process.readLine().contains("\"error\"") ? -1 : ms;
    }
    ~BenchSession()
    {
        process.closeWriteChannel();
        process.waitForFinished();
    }

private:
    QProcess process;
    int id = 0;
};

#endif // FAUXPRINT_BENCH_BENCHSESSION_H
