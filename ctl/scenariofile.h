// A scenario file: a timeline of fauxprint-ctl commands, each at an
// instant after the scenario's start or before a cycle since then.
//
//   {"description": "plotter-b2 flaps",
//    "steps": [{"at": "10s", "args": ["set", "1", "--status", "Unreachable"]},
//              {"cycle": 3, "args": ["fault", "1", "drop"]}]}
//
// A file is read whole and refused whole: the first step that cannot run
// names the file, the step and the reason.
#ifndef FAUXPRINT_CTL_SCENARIOFILE_H
#define FAUXPRINT_CTL_SCENARIOFILE_H

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>

struct ScenarioStep
{
    int number = 0;            // 1 for the first step of the file
    bool byCycle = false;
    std::int64_t atMs = 0;     // after the start, when not byCycle
    std::uint64_t cycle = 0;   // runs before this cycle since the start, when byCycle
    QString when;              // as the file says it: "10s", "cycle 3"
    QStringList args;          // the command and its arguments
};

// The commands a step may run: those that change the printers, the delays
// and the faults, and the seed.
bool scenarioCommand(const QString &name);

// Reads json (named file in messages) into steps. Returns the reason it is
// refused, one line ("step 3: ..."), or an empty text.
QString parseScenario(const QByteArray &json, QList<ScenarioStep> *steps);
// Reads the file at path by the rules of a user's own file, never blocking.
// Returns the exit status, having printed the error line.
int readScenario(const QString &path, QList<ScenarioStep> *steps);

#endif // FAUXPRINT_CTL_SCENARIOFILE_H
