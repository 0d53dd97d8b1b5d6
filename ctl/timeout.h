// --timeout, shared by the commands that wait: wait, cycle and reset.
#ifndef FAUXPRINT_CTL_TIMEOUT_H
#define FAUXPRINT_CTL_TIMEOUT_H

#include "invocation.h"

#include <cstdint>

extern const QCommandLineOption timeoutOption;
// --timeout in milliseconds, 30 s when not given.
int parseTimeout(Invocation &in, std::int64_t *millis);

#endif // FAUXPRINT_CTL_TIMEOUT_H
