/* The library's status codes. The sound model object, the training and the
 * library's call surface all return them, so they live beneath all three;
 * sml/sml.h publishes them with the rest of the surface. Usable from C. */
#ifndef KXVEDRA_MODEL_SML_STATUS_H
#define KXVEDRA_MODEL_SML_STATUS_H

#include <stdint.h>

typedef uint32_t SmlStatus;

#define SML_STATUS_SUCCESS 0u
/* memory exhausted, a structurally invalid model, an output buffer whose
 * size differs from the result, or an internal inconsistency */
#define SML_STATUS_FAILURE 1u
/* a required pointer is null, a size or count is zero, a capacity is too
 * small, fewer than two models to merge, the keyword takes no user data
 * (user model size), nothing named for deletion; also when the model object
 * cannot be created */
#define SML_STATUS_BAD_ARGUMENT 2u
/* keyword not found; for the keyword end position also: keyword detected
 * below the required sensitivity */
#define SML_STATUS_KEYWORD_NOT_FOUND 3u
#define SML_STATUS_USER_NOT_FOUND 4u
#define SML_STATUS_PAIR_NOT_TRAINED 5u
#define SML_STATUS_UNSUPPORTED_VERSION 6u
/* user-keyword pair already trained, or a trained pair conflicts in a merge */
#define SML_STATUS_PAIR_ALREADY_TRAINED 7u
/* one keyword name stands for different keyword data in two models, or the
 * merge adds nothing */
#define SML_STATUS_MERGE_CONFLICT 8u
#define SML_STATUS_EVENT_MISMATCH 12u
#define SML_STATUS_ONLY_KEYWORD 13u
#define SML_STATUS_NO_SPEECH 14u
#define SML_STATUS_NO_USABLE_SPEECH 15u
/* the keyword takes no user data: its pair cannot be deleted on its own */
#define SML_STATUS_KEYWORD_BOUND_TO_USER 19u
/* the keyword takes no user data: no user model can be created for it */
#define SML_STATUS_KEYWORD_TAKES_NO_USER_DATA 20u

#endif
