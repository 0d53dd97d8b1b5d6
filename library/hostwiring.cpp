// Where the service meets the harness: the one unit of the library that sees
// both. The service declares what it needs (updatecontrol.h,
// cycleobserver.h); the harness's control segment is what it gets.
#include "controlsegment.h"
#include "updatecontrol.h"

UpdateControl &hostUpdateControl()
{
    return ControlSegment::instance();
}
