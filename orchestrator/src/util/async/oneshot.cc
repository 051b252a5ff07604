#include "util/async/oneshot.h"
