#include "common/parameter_defaults.h"

namespace kx {

// Each value, given to nine significant digits, is the exact 32-bit float.
const float kEndPointFirTaps[kEndPointFirTapCount] = {
    0.118395261f,   -0.0625802875f, -0.074701637f,  -0.0833208933f, -0.0720604658f, -0.0316779688f, 0.0346887372f,
    0.113853335f,   0.184020415f,   0.226441696f,   0.226441696f,   0.184020415f,   0.113853335f,   0.0346887372f,
    -0.0316779688f, -0.0720604658f, -0.0833208933f, -0.074701637f,  -0.0625802875f, 0.118395261f,
};

}  // namespace kx
