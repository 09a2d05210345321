// How the road program reaches the adapter. On the platform (under Wine) the
// program is a COM client: it starts COM and Media Foundation and asks
// CoCreateInstance for the registered class. On Linux it loads the module
// file through the host library, as the voice-activation service's stand-in.
// Everything else the program does is the same source on both.
#pragma once

#include <string>

#include "adapter/keyword_detector_oem_adapter.h"

// Starts the session. `module_path` names the module file where the build
// loads it by path (Linux); the platform build finds it through the
// registration and ignores it. Prints what it checks; false on failure.
bool BeginAdapterSession(const std::string& module_path);

// A new adapter object, asked for IKeywordDetectorOemAdapter.
HRESULT CreateAdapterObject(IKeywordDetectorOemAdapter** adapter);

// Ends the session (releases the module, stops COM). Prints what it checks;
// false on failure.
bool EndAdapterSession();
