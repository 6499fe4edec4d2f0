#pragma once

// Marks an object that every extension module of the process must share. Modules are built with
// hidden visibility and loaded RTLD_LOCAL; a default-visible inline object (a function-local
// static of an inline function, an inline static data member) is emitted as a GNU unique symbol,
// which the dynamic linker binds to one definition process-wide.
#define VORN_PROCESS_SHARED __attribute__((visibility("default")))
