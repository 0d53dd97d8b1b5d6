// The control segment's part of status, and the clock's name that status
// and clock print.
#ifndef FAUXPRINT_CTL_CONTROLSTATUS_H
#define FAUXPRINT_CTL_CONTROLSTATUS_H

#include <QtCore/QString>

#include <cstdint>

class QJsonObject;

// "manual", "auto" or "virtual".
QString clockName(std::uint32_t clock);
// Adds "owner", "clock" (with "time" on the virtual clock), "delays" and
// "counters" when the simulator has a control segment.
void addControlStatus(QJsonObject &status, int minSeconds, int maxSeconds);

#endif // FAUXPRINT_CTL_CONTROLSTATUS_H
