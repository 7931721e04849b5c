// The module's lock type: a recursive critical section held for a scope (a null section means
// no lock). Each owner of a critical section says what it guards.
#pragma once

#include "platform/os/lock.h"

using CriticalSection = os::CriticalSection;
using ScopedLock = os::ScopedLock;
