// Export marker of the utility library (part of libhostlibs.so).
#pragma once

#define UTILKIT_API __attribute__((visibility("default")))
