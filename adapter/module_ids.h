// The module's other fixed identifiers (the class identifier is in the
// interface header). They match resources/KxVedraSoundModel.idl and the
// registration scripts.
#pragma once

#include "platform/com_base.h"

// KxVedraSoundModelLib 1.0. {321B4926-4D6A-4304-9F7A-2E94BE8BB742}
KX_DEFINE_GUID(LIBID_KxVedraSoundModelLib, 0x321B4926, 0x4D6A, 0x4304, 0x9F, 0x7A, 0x2E, 0x94, 0xBE, 0x8B, 0xB7, 0x42);
inline constexpr unsigned short kTypeLibraryMajorVersion = 1;
inline constexpr unsigned short kTypeLibraryMinorVersion = 0;

// The event dispatch interface KeywordDetectorOemAdapterEvents (no methods;
// no event is ever raised). {E8438F18-564B-4B7C-BC72-75B79936935D}
KX_DEFINE_GUID(DIID_KeywordDetectorOemAdapterEvents, 0xE8438F18, 0x564B, 0x4B7C, 0xBC, 0x72, 0x75, 0xB7, 0x99, 0x36,
               0x93, 0x5D);

// The module's application identifier. {54DE90C2-5F23-44C2-9C50-5773796D9CA3}
KX_DEFINE_GUID(APPID_KxVedraSoundModel, 0x54DE90C2, 0x5F23, 0x44C2, 0x9C, 0x50, 0x57, 0x73, 0x79, 0x6D, 0x9C, 0xA3);

// The module's trace provider. {4361B238-0073-4B29-A2B1-828FEB65A12B}
KX_DEFINE_GUID(TRACE_KxVedraSoundModel, 0x4361B238, 0x0073, 0x4B29, 0xA2, 0xB1, 0x82, 0x8F, 0xEB, 0x65, 0xA1, 0x2B);
