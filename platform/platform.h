// Everything the platform layer offers, for code that wants it all at once.
#pragma once

#include "platform/com_base.h"
#include "platform/event_trace.h"
#include "platform/export.h"
#include "platform/file_system.h"
#include "platform/locale_names.h"
#include "platform/media_foundation.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/stream.h"
#include "platform/strsafe.h"
#include "platform/task_memory.h"
#include "platform/text_file.h"
#include "platform/wide_string.h"
#include "platform/win32_error.h"
#include "platform/win32_types.h"
