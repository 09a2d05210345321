// Results and names shared by the enrollment, arming and detection methods.
#pragma once

#include "platform/com_base.h"

// What ComputeAndAddUserModelData, BuildArmingPatternData and the decoding
// step of ParseDetectionResultData return for any failure of their body
// (0x8007001F); the body's own code is traced.
inline constexpr HRESULT kBodyFailure = HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);

// The detector asks to be asked again (0x800704D5).
inline constexpr long kErrorRetry = 1237;
inline constexpr HRESULT kRetryResult = HRESULT_FROM_WIN32(kErrorRetry);

// The only user the adapter gives the library: every enrollment trains it.
inline constexpr char kEnrolledUserName[] = "KXUSER";
// The library's name for "no keyword" and "no user" in a detection.
inline constexpr char kNoDetectionName[] = "#NONE#";
