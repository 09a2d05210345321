// KX_EXPORT marks the few functions a module exports; everything else is
// hidden (the build's default visibility).
#pragma once

#if defined(_WIN32)
// The module's .def file (resources/KxVedraSoundModel.def) names its exports
// on the platform, whose headers already declare the entry points.
#define KX_EXPORT
#else
#define KX_EXPORT __attribute__((visibility("default")))
#endif
