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
// An answer carries the request's id when it had one, and none otherwise,
// a request that cannot be read included.
//
// Commands run in the order they come, except the ones that wait (wait,
// cycle), which run on a thread of their own so that no wait holds up
// another request. Answers come in the order the commands end. The end of
// input cancels the waits still running, answers them, and ends the
// session.
#include "commands.h"
#include "dispatch.h"

#include "sharedcontrol.h"
#include "sharedtable.h"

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

QJsonObject errorAnswer(int status, const QString &message)
{
    return QJsonObject{ { QStringLiteral("error"),
                          QJsonObject{ { QStringLiteral("message"), message },
                                       { QStringLiteral("status"), status },
                                       { QStringLiteral("code"), QLatin1String(errorCode(status)) } } } };
}

QString typeName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Bool: return QStringLiteral("boolean");
    case QJsonValue::Double: return QStringLiteral("number");
    case QJsonValue::String: return QStringLiteral("string");
    case QJsonValue::Array: return QStringLiteral("array");
    default: return QStringLiteral("object");
    }
}

// Reads a request line into its command line. Returns why it is no request,
// naming what to write instead; empty when it is one. *object tells whether
// the line is a JSON object, which may have an id.
QString readRequest(const QByteArray &line, bool *object, QStringList *arguments)
{
    const QString shape = QStringLiteral("a request is {\"id\": ..., \"args\": [\"command\", ...]} "
                                         "on one line");
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    *object = error.error == QJsonParseError::NoError && document.isObject();
    if (error.error != QJsonParseError::NoError)
        return QStringLiteral("the request is not JSON (%1 at byte %2); %3")
            .arg(error.errorString())
            .arg(error.offset)
            .arg(shape);
    if (!document.isObject())
        return QStringLiteral("the request is a JSON array, not an object; %1").arg(shape);
    const QJsonValue args = document.object().value(QStringLiteral("args"));
    if (args.isUndefined())
        return QStringLiteral("the request has no \"args\"; %1").arg(shape);
    if (!args.isArray())
        return QStringLiteral("\"args\" is a %1, not an array of the command line's words: "
                              "[\"show\", \"0\"]")
            .arg(typeName(args));
    const QJsonArray words = args.toArray();
    if (words.isEmpty())
        return QStringLiteral("\"args\" is empty: it starts with the command, [\"status\"]");
    for (int i = 0; i < words.size(); ++i) {
        if (!words[i].isString())
            return QStringLiteral("args[%1] is a %2, not a string: every word is a string, as "
                                  "on a command line (%3)")
                .arg(i)
                .arg(typeName(words[i]),
                     words[i].isDouble()
                         ? QStringLiteral("\"%1\"").arg(words[i].toDouble())
                         : QStringLiteral("\"...\""));
        *arguments << words[i].toString();
    }
    return QString();
}

// Ids come back as their JSON text was sent: Qt reads every number as a
// double, which would change an integer above 2^53. These scan the text of
// a line that Qt has parsed already, so it is well-formed JSON.
int skipSpace(const QByteArray &text, int i)
{
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r'))
        ++i;
    return i;
}

int skipString(const QByteArray &text, int i)
{
    for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\')
            ++i;
    }
    return i + 1;
}

int skipValue(const QByteArray &text, int i)
{
    if (i < text.size() && text[i] == '"')
        return skipString(text, i);
    int depth = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            i = skipString(text, i) - 1;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth == 0)
                break;
            if (--depth == 0)
                return i + 1;
        } else if (depth == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\r')) {
            break;
        }
    }
    return i;
}

// The text of the request object's member "id" as sent; empty when it has
// none.
QByteArray rawId(const QByteArray &line)
{
    QByteArray id;
    int i = skipSpace(line, 0) + 1;   // past the '{'
    for (;;) {
        i = skipSpace(line, i);
        if (i >= line.size() || line[i] != '"')
            return id;
        const int keyEnd = skipString(line, i);
        const QByteArray key = line.mid(i, keyEnd - i);
        const bool isId = key == "\"id\""
                          || QJsonDocument::fromJson('[' + key + ']').array().at(0).toString()
                                 == QLatin1String("id");
        i = skipSpace(line, skipSpace(line, keyEnd) + 1);   // past the ':'
        const int valueEnd = skipValue(line, i);
        if (isId)
            id = line.mid(i, valueEnd - i);
        i = skipSpace(line, valueEnd) + 1;   // past the ',' or the '}'
    }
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
    // Writes body with id (raw JSON text; empty: none) as its first member.
    void answer(const QByteArray &id, const QJsonObject &body);
    void execute(const QByteArray &id, QStringList arguments);

    std::mutex outputMutex_;
    bool outputFailed_ = false;
};

void Session::answer(const QByteArray &id, const QJsonObject &body)
{
    QByteArray line = QJsonDocument(body).toJson(QJsonDocument::Compact) + '\n';
    if (!id.isEmpty())
        line.replace(0, 1, "{\"id\":" + id + (body.isEmpty() ? "" : ","));
    std::lock_guard<std::mutex> lock(outputMutex_);
    if (std::fwrite(line.constData(), 1, size_t(line.size()), stdout) != size_t(line.size())
        || std::fflush(stdout) != 0)
        outputFailed_ = true;
}

void Session::execute(const QByteArray &id, QStringList arguments)
{
    CapturedOutput output;
    captureOutput(&output);
    SharedTable::keepAttachments(true);
    arguments.prepend(QStringLiteral("fauxprint-ctl"));
    const int status = runCommandLine(arguments, true);
    SharedTable::keepAttachments(false);
    captureOutput(nullptr);
    QJsonObject reply =
        status == ExitOk
            ? QJsonObject{ { QStringLiteral("result"), result(output.out) } }
            : errorAnswer(status, output.error.isEmpty()
                                      ? QStringLiteral("failed with exit status %1").arg(status)
                                      : output.error);
    // A command that explains its failure (verify) printed the details.
    if (status != ExitOk && !output.out.trimmed().isEmpty())
        reply.insert(QStringLiteral("result"), result(output.out));
    if (!output.warnings.isEmpty())
        reply.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(output.warnings));
    answer(id, reply);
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
        const QByteArray text = QByteArray::fromStdString(line);
        bool object = false;
        QStringList arguments;
        const QString problem = readRequest(text, &object, &arguments);
        const QByteArray id = object ? rawId(text) : QByteArray();
        if (!problem.isEmpty()) {
            answer(id, errorAnswer(ExitUsage, problem));
            continue;
        }
        // No command line can carry a NUL: a command would see the text cut
        // there.
        int nul = 0;
        while (nul < arguments.size() && !arguments[nul].contains(QChar(0)))
            ++nul;
        if (nul < arguments.size()) {
            answer(id, errorAnswer(ExitUsage, QStringLiteral("argument %1 holds a NUL character, "
                                                             "which no command line can carry")
                                                  .arg(nul)));
            continue;
        }
        if (arguments[0] == QLatin1String("session")) {
            answer(id, errorAnswer(ExitUsage, QStringLiteral("a session cannot start another")));
            continue;
        }
        if (arguments[0] == QLatin1String("play") || arguments[0] == QLatin1String("record")) {
            answer(id, errorAnswer(ExitUsage,
                                   QStringLiteral("%1 runs until %2: run it as a command of its "
                                                  "own%3")
                                       .arg(arguments[0],
                                            arguments[0] == QLatin1String("play")
                                                ? QStringLiteral("its scenario ends")
                                                : QStringLiteral("it is stopped"),
                                            arguments[0] == QLatin1String("play")
                                                ? QStringLiteral(", or give the host "
                                                                 "FAUXPRINT_SCENARIO")
                                                : QString())));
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
