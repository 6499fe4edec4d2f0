#pragma once

// Symbols of the foundation shared library stay visible to the modules that link it.
#define FOUNDATION_API __attribute__((visibility("default")))
