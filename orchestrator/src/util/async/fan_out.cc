#include "util/async/fan_out.h"
