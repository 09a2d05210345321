// Capture from an ALSA device through libasound: 16 kHz mono signed 16-bit
// samples (ALSA's plug layer converts what the hardware gives), delivered as
// an AudioInput block by block as they arrive. A signal ends a blocked read;
// Read then returns 0 when the caller's stop flag is set.
#ifndef KXVEDRA_TOOLS_KXVEDRA_ALSA_CAPTURE_H
#define KXVEDRA_TOOLS_KXVEDRA_ALSA_CAPTURE_H

#include <csignal>
#include <memory>
#include <string>

#include "tools/kxvedra/audio_input.h"

namespace kxvedra {

// Opens `device` ("default", "hw:1,0", a name of the ALSA configuration)
// for capture; null with *error ("<device>: <ALSA's cause>") when it cannot
// be opened or does not take 16 kHz mono 16-bit. Reading stops when *stop
// becomes non-zero (set by a signal handler).
std::unique_ptr<AudioInput> OpenAlsaCapture(const std::string& device, const volatile std::sig_atomic_t* stop,
                                            std::string* error);

}  // namespace kxvedra

#endif  // KXVEDRA_TOOLS_KXVEDRA_ALSA_CAPTURE_H
