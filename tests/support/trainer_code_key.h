// The identity of the code that trains the test models: a SHA-256 (hex)
// over the archives of the builder and of every library below it, the test
// support's own archive and the sources of tests/support. The build
// generates its definition (trainer_code_key.cmake) each time one of those
// changes, and every test program links the value of its own build, so a
// program never takes a model trained by other code than its own.
#ifndef KXVEDRA_TESTS_SUPPORT_TRAINER_CODE_KEY_H
#define KXVEDRA_TESTS_SUPPORT_TRAINER_CODE_KEY_H

namespace kxtest {

const char* TrainerCodeKey();

}  // namespace kxtest

#endif  // KXVEDRA_TESTS_SUPPORT_TRAINER_CODE_KEY_H
