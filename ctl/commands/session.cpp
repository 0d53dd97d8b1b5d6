// session: every command over one process. Requests come one JSON object a
// line on standard input, answers go one JSON object a line to standard
// output, in the order the commands end:
//
//   {"id": 7, "args": ["set", "3", "--status", "Sleep"]}
//   {"id": 7, "result": ...}      what the command prints with --json
//   {"id": 7, "error": {"message": "...", "status": 3, "code": "..."}}
//
// with "result" beside "error" too when the failed command printed something
// (verify's details), and "warnings": [...] beside either when the command
// warned.
//
// Commands run in the order they come, except the ones that wait (wait,
// cycle), which run on a thread of their own so that no wait holds up
// another request. Answers come in the order the commands end. The end of
// input cancels the waits still running, answers them, and ends the
// session.
#include "commands.h"
#include "dispatch.h"

#include "sharedcontrol.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace {

const char *errorCode(int status)
{
    switch (status) {
    case ExitUsage: return "FAUXPRINT_USAGE";
    case ExitNoSimulator: return "FAUXPRINT_NO_SIMULATOR";
    default: return "FAUXPRINT_FAILED";
    }
}

QJsonObject errorAnswer(const QJsonValue &id, int status, const QString &message)
{
    return QJsonObject{ { QStringLiteral("id"), id },
                        { QStringLiteral("error"),
                          QJsonObject{ { QStringLiteral("message"), message },
                                       { QStringLiteral("status"), status },
                                       { QStringLiteral("code"), QLatin1String(errorCode(status)) } } } };
}

// What a command printed, as the answer's result: its JSON, null for
// nothing, else the text itself (export's XML, a --help).
QJsonValue result(const QByteArray &out)
{
    if (out.trimmed().isEmpty())
        return QJsonValue();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(out, &error);
    if (error.error != QJsonParseError::NoError)
        return QString::fromUtf8(out);
    if (document.isArray())
        return document.array();
    return document.object();
}

class Session
{
public:
    int run();

private:
    void answer(const QJsonObject &object);
    void execute(QJsonValue id, QStringList arguments);

    std::mutex outputMutex_;
    bool outputFailed_ = false;
};

void Session::answer(const QJsonObject &object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::lock_guard<std::mutex> lock(outputMutex_);
    if (std::fwrite(line.constData(), 1, size_t(line.size()), stdout) != size_t(line.size())
        || std::fflush(stdout) != 0)
        outputFailed_ = true;
}

void Session::execute(QJsonValue id, QStringList arguments)
{
    CapturedOutput output;
    captureOutput(&output);
    arguments.prepend(QStringLiteral("fauxprint-ctl"));
    const int status = runCommandLine(arguments, true);
    captureOutput(nullptr);
    QJsonObject reply =
        status == ExitOk
            ? QJsonObject{ { QStringLiteral("id"), id },
                           { QStringLiteral("result"), result(output.out) } }
            : errorAnswer(id, status,
                          output.error.isEmpty()
                              ? QStringLiteral("failed with exit status %1").arg(status)
                              : output.error);
    // A command that explains its failure (verify) printed the details.
    if (status != ExitOk && !output.out.trimmed().isEmpty())
        reply.insert(QStringLiteral("result"), result(output.out));
    if (!output.warnings.isEmpty())
        reply.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(output.warnings));
    answer(reply);
}

int Session::run()
{
    struct Worker
    {
        std::thread thread;
        std::atomic<bool> done{ false };
    };
    std::list<Worker> running;
    const auto reap = [&running] {
        for (auto it = running.begin(); it != running.end();) {
            if (!it->done)
                ++it;
            else {
                it->thread.join();
                it = running.erase(it);
            }
        }
    };
    std::string line;
    while (!outputFailed_ && std::getline(std::cin, line)) {
        reap();
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        QJsonParseError error{};
        const QJsonObject request =
            QJsonDocument::fromJson(QByteArray::fromStdString(line), &error).object();
        const QJsonValue id = request.value(QStringLiteral("id"));
        const QJsonValue args = request.value(QStringLiteral("args"));
        QStringList arguments;
        bool texts = args.isArray() && !args.toArray().isEmpty();
        for (const QJsonValue &argument : args.toArray()) {
            texts = texts && argument.isString();
            arguments << argument.toString();
        }
        if (error.error != QJsonParseError::NoError || !texts) {
            answer(errorAnswer(id.isUndefined() ? QJsonValue() : id, ExitUsage,
                               QStringLiteral("a request is {\"id\": ..., \"args\": [\"command\", "
                                              "...]} on one line")));
            continue;
        }
        if (arguments[0] == QLatin1String("session")) {
            answer(errorAnswer(id, ExitUsage, QStringLiteral("a session cannot start another")));
            continue;
        }
        if (arguments[0] != QLatin1String("wait") && arguments[0] != QLatin1String("cycle")) {
            execute(id, arguments);
            continue;
        }
        Worker &worker = running.emplace_back();
        worker.thread = std::thread([this, id, arguments, &worker] {
            execute(id, arguments);
            worker.done = true;
        });
    }
    // The end of input: waits still running end now and are answered.
    cancelWaits();
    for (Worker &worker : running)
        worker.thread.join();
    return outputFailed_ ? fail(ExitFailed, QStringLiteral("cannot write to standard output"))
                         : int(ExitOk);
}

} // namespace

int runSession(Invocation &)
{
    Session session;
    return session.run();
}
