// The control segment's part of status.
#ifndef FAUXPRINT_CTL_CONTROLSTATUS_H
#define FAUXPRINT_CTL_CONTROLSTATUS_H

#include <QtCore/QString>

#include <cstdint>

class QJsonObject;
class SharedControl;

// Each takes the control segment that status attached to once, quietly
// (SharedControl::attachQuietly), or nullptr when there is none to use:
// the three look at the same segment.
//
// Whether a simulator runs beside the table: the host that owns the
// control segment, by its owner record, or without a control segment the
// process that made the table (a host that could not make one). A control
// window or a session keeps the table after its simulator has ended.
bool simulatorRuns(SharedControl *control);
// Whether the simulator's host is still starting the scenario it plays
// from its first instant (FAUXPRINT_SCENARIO).
bool scenarioStarting(SharedControl *control);
// Adds "owner", "clock" (with "time" on the virtual clock), "delays" and
// "counters" when the simulator has a control segment.
void addControlStatus(SharedControl *control, QJsonObject &status, int minSeconds,
                      int maxSeconds);

#endif // FAUXPRINT_CTL_CONTROLSTATUS_H
