// The exported functions, the library's global objects and the update thread.
#include "fauxprint.h"
