#include "discoverydata.h"
