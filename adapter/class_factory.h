// The class object of KeywordDetectorOemAdapter: one per module, created on
// first request under the module's critical section. While any caller holds a
// reference to it, it holds one module lock.
#pragma once

#include "platform/com_base.h"

// The class object answering `riid` through *object (one new reference).
HRESULT GetAdapterClassObject(REFIID riid, void** object);
