#include "definitions.h"
