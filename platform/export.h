// KX_EXPORT marks the few functions a module exports; everything else is
// hidden (the build's default visibility).
#pragma once

#if defined(_WIN32)
#define KX_EXPORT __declspec(dllexport)
#else
#define KX_EXPORT __attribute__((visibility("default")))
#endif
