// What each model operation must do, stated on model contents (names,
// search networks, mixtures by value) rather than on indices: the expected
// library status and, on success, the expected content of the result. The
// property tests run the library and compare it with these expectations.
#ifndef KXVEDRA_TESTS_MODEL_OPS_MODEL_CONTENT_ORACLE_H
#define KXVEDRA_TESTS_MODEL_OPS_MODEL_CONTENT_ORACLE_H

#include <string>

#include "sml/sml.h"
#include "tests/support/model_checks.h"

namespace kxtest {

struct Expected {
    SmlStatus status = SML_STATUS_SUCCESS;
    ModelContent content;  // meaningful when status is 0
};

Expected ExpectAddUser(const ModelContent& model, const std::string& user);
Expected ExpectAddPair(const ModelContent& model, const std::string& keyword, const std::string& user);
// sml_get_user_model_size: the user added when absent, the pair added (an
// already trained pair accepted), a bound keyword refused with 2.
Expected ExpectUserModel(const ModelContent& model, const std::string& keyword, const std::string& user);
Expected ExpectDeletePair(const ModelContent& model, const std::string& keyword, const std::string& user);
Expected ExpectDeleteUser(const ModelContent& model, const std::string& user);
Expected ExpectDeleteKeyword(const ModelContent& model, const std::string& keyword);
Expected ExpectStrip(const ModelContent& model);
// Accepted only when both directions succeed; the result is A's with B folded in.
Expected ExpectMerge(const ModelContent& a, const ModelContent& b);

}  // namespace kxtest

#endif
