// Export marker of the platform layer: libhostlibs.so is built with default visibility, the
// module with hidden visibility, so every type and function the module reaches carries it.
#pragma once

#define OS_API __attribute__((visibility("default")))
