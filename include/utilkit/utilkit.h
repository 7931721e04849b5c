// Everything the module uses of the utility library.
#pragma once

#include "utilkit/minfo.h"
#include "utilkit/thread_timer.h"
#include "utilkit/ustring.h"
#include "utilkit/win_timer.h"
