// A decoded model handle that destroys itself, for the tests and checks
// that decode models by hand.
#ifndef KXVEDRA_TESTS_SUPPORT_OWNED_MODEL_HANDLE_H
#define KXVEDRA_TESTS_SUPPORT_OWNED_MODEL_HANDLE_H

#include <memory>

#include "model/sound_model_handle.h"

namespace kxtest {

struct ModelHandleDeleter {
    void operator()(SoundModelHandle* h) const { SoundModelHandleDestroy(h); }
};
using OwnedModelHandle = std::unique_ptr<SoundModelHandle, ModelHandleDeleter>;

}  // namespace kxtest

#endif  // KXVEDRA_TESTS_SUPPORT_OWNED_MODEL_HANDLE_H
