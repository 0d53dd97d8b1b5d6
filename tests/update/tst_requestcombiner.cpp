// Request calls combined under one mutex: every call posted by any thread
// runs once, under the mutex, and its caller gets its own result, or the
// exception its own call threw. Several threads post at once, with a link
// slow enough that calls pile up behind the thread that holds the mutex.
#include "requestcombiner.h"

#include <QtTest/QtTest>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Requests = RequestCombiner::Requests;

Requests requestFor(int thread, int call)
{
    Requests request;
    request.push_back({ QString::number(thread), QString::number(call), QString() });
    return request;
}

} // namespace

class tst_RequestCombiner : public QObject
{
    Q_OBJECT

private slots:
    void eachCallOnceWithItsOwnResult_data();
    void eachCallOnceWithItsOwnResult();
};

void tst_RequestCombiner::eachCallOnceWithItsOwnResult_data()
{
    QTest::addColumn<int>("threads");
    QTest::newRow("one thread") << 1;
    QTest::newRow("eight threads") << 8;
    // More callers than slots: some take a turn of their own.
    QTest::newRow("forty threads") << 40;
}

void tst_RequestCombiner::eachCallOnceWithItsOwnResult()
{
    QFETCH(int, threads);
    constexpr int Calls = 300;
    RequestCombiner combiner;
    AdaptiveMutex mutex;
    Requests queue;                 // under mutex
    std::atomic<bool> held(false);
    std::atomic<int> outsideMutex(0);

    // Accepts a call whose number is even, refuses an odd one, throws for
    // every tenth; links the accepted ones in.
    const auto link = [&](Requests &into, JournalKind, Requests &request) {
        if (held.exchange(true))
            ++outsideMutex;
        const auto busy = std::chrono::steady_clock::now() + std::chrono::microseconds(2);
        while (std::chrono::steady_clock::now() < busy) {
        }
        const int call = request.front().hostname.toInt();
        held = false;
        if (call % 10 == 9)
            throw std::runtime_error(request.front().ip.toStdString());
        if (call % 2 == 1)
            return false;
        into.splice(into.end(), request);
        return true;
    };

    std::vector<int> wrong(std::size_t(threads), 0);
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t) {
        callers.emplace_back([&, t] {
            for (int call = 0; call < Calls; ++call) {
                Requests request = requestFor(t, call);
                bool accepted = false;
                QString thrownFor;
                try {
                    accepted = combiner.run(mutex, queue, KindInformationRequest, request, link);
                } catch (const std::runtime_error &error) {
                    thrownFor = QString::fromStdString(error.what());
                }
                const bool expectThrow = call % 10 == 9;
                const bool expectAccepted = !expectThrow && call % 2 == 0;
                if (expectThrow ? thrownFor != QString::number(t)
                                : !thrownFor.isEmpty() || accepted != expectAccepted
                                      || request.empty() != expectAccepted)
                    ++wrong[std::size_t(t)];
            }
        });
    }
    for (std::thread &caller : callers)
        caller.join();

    QCOMPARE(outsideMutex.load(), 0);
    for (int t = 0; t < threads; ++t)
        QCOMPARE(wrong[std::size_t(t)], 0);
    // Each accepted call once, each thread's in the order it made them.
    std::vector<int> next(std::size_t(threads), 0);
    int linked = 0;
    for (const RequestTexts &entry : queue) {
        const int t = entry.ip.toInt();
        const int call = entry.hostname.toInt();
        QVERIFY(call >= next[std::size_t(t)]);
        next[std::size_t(t)] = call + 1;
        ++linked;
    }
    QCOMPARE(linked, threads * (Calls / 2));
}

QTEST_GUILESS_MAIN(tst_RequestCombiner)
#include "tst_requestcombiner.moc"
