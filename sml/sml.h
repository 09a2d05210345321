/* The sound model library's call surface.
 *
 * Every function is self-contained: it parses the model blobs it is given
 * into private objects, works, destroys them and returns an SmlStatus. It
 * never throws and never keeps state between calls. Functions that produce
 * a model come in pairs: a size function reports the exact byte size of the
 * result, and the producing function writes it into a caller buffer of that
 * size (any other size is refused with SML_STATUS_FAILURE).
 *
 * Names (keyword phrases, user names) are zero-terminated byte strings of at
 * most 199 bytes; every buffer that receives a name holds 200 bytes
 * (SML_NAME_BUFFER_SIZE). Lookup by name is exact and the first match wins.
 *
 * Usable from C and C++. */
#ifndef KXVEDRA_SML_SML_H
#define KXVEDRA_SML_SML_H

#include <stddef.h>
#include <stdint.h>

#include "model/sml_model_blob.h"
#include "model/sml_status.h"
#include "training/end_point_params.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SML_NAME_BUFFER_SIZE 200

/* 16 kHz mono audio passed in. */
typedef struct SmlRecording {
    int16_t* samples;
    uint32_t count;
} SmlRecording;

/* What a model holds; filled by sml_get_model_info, whose arrays belong to
 * the record until sml_release_model_info. */
typedef struct SmlModelInfo {
    uint16_t keyword_count;
    uint16_t user_count;
    uint16_t pair_count;
    uint8_t lacks_background_mixtures; /* 1: no keyword has a background mixture */
    uint8_t* no_user_data;             /* keyword_count: 1 when the keyword takes no user data */
    uint16_t* keyword_params;          /* keyword_count: keyword_param_a of each keyword */
    int16_t* users_per_keyword;        /* keyword_count: users trained for each keyword */
    int16_t** user_keyword_flags;      /* user_count rows of keyword_count: 1 when trained */
} SmlModelInfo;

/* The always-on detector's raw report. */
typedef struct SmlDetectionEvent {
    int32_t event_status; /* 0: the payload holds valid levels */
    uint32_t payload_size;
    uint8_t* payload; /* one level byte per keyword, then one per trained pair */
} SmlDetectionEvent;

/* The decoded report, allocated by the caller. */
typedef struct SmlDetectionResult {
    uint32_t result_kind;                    /* 2 after a successful parse */
    char keyword_name[SML_NAME_BUFFER_SIZE]; /* or "#NONE#" */
    char user_name[SML_NAME_BUFFER_SIZE];    /* or "#NONE#" */
    uint8_t keyword_level;
    uint8_t user_level;
    uint8_t payload_size; /* low 8 bits of the event's payload size */
    uint8_t* payload;     /* caller buffer of at least the event's payload size */
} SmlDetectionResult;

SmlStatus sml_get_keyword_end_position(const SmlModelBlob* model, const char* keyword, const SmlRecording* recording,
                                       int32_t* end_position);

SmlStatus sml_verify_user_recording(const SmlModelBlob* model, const char* keyword, const EndPointParams* params,
                                    const SmlRecording* recording, int16_t* confidence);

/* The three enrollment functions with the keyword searched at keyword_level
 * (0 .. 99): the level the detector will be armed with for the enrolled user,
 * so a recording is judged, cut and scored where that detector finds the
 * keyword. The end position then requires that level rather than
 * VoiceWakeupMultiKWParamSensitivity. The functions without a level search at
 * the engine's default. A level above 99 is a bad argument (2). */
#define SML_HIGHEST_KEYWORD_LEVEL 99

SmlStatus sml_get_keyword_end_position_at_level(const SmlModelBlob* model, const char* keyword,
                                                const SmlRecording* recording, uint32_t keyword_level,
                                                int32_t* end_position);

SmlStatus sml_verify_user_recording_at_level(const SmlModelBlob* model, const char* keyword,
                                             const EndPointParams* params, const SmlRecording* recording,
                                             uint32_t keyword_level, int16_t* confidence);

SmlStatus sml_create_user_model_at_level(const SmlModelBlob* model, const char* keyword, const char* user,
                                         const EndPointParams* params, uint32_t keyword_level, uint32_t recording_count,
                                         const SmlRecording* const* recordings, SmlModelBlob* out, int16_t* confidence);

SmlStatus sml_get_stripped_model_size(const SmlModelBlob* model, uint32_t* size);

SmlStatus sml_strip_model(const SmlModelBlob* model, SmlModelBlob* out);

SmlStatus sml_get_user_model_size(const SmlModelBlob* model, const char* keyword, const char* user, uint32_t* size);

SmlStatus sml_create_user_model(const SmlModelBlob* model, const char* keyword, const char* user,
                                const EndPointParams* params, uint32_t recording_count,
                                const SmlRecording* const* recordings, SmlModelBlob* out, int16_t* confidence);

SmlStatus sml_get_reduced_model_size(const SmlModelBlob* model, const char* keyword, const char* user, uint32_t* size);

SmlStatus sml_delete_from_model(const SmlModelBlob* model, const char* keyword, const char* user, SmlModelBlob* out);

/* model_count is read as a 16-bit value. */
SmlStatus sml_get_merged_model_size(uint32_t model_count, const SmlModelBlob* const* models, int32_t* size);

/* model_count is read as a 16-bit value. */
SmlStatus sml_merge_models(uint32_t model_count, const SmlModelBlob* const* models, SmlModelBlob* out);

SmlStatus sml_parse_detection_event(const SmlModelBlob* model, const SmlDetectionEvent* event,
                                    SmlDetectionResult* result);

SmlStatus sml_get_model_info(const SmlModelBlob* model, SmlModelInfo* info);

SmlStatus sml_release_model_info(SmlModelInfo* info);

/* On entry *count is the number of 200-byte buffers offered. */
SmlStatus sml_get_keyword_phrases(const SmlModelBlob* model, uint16_t* count, char** phrases);

/* On entry *count is the number of 200-byte buffers offered (at least 1). */
SmlStatus sml_get_user_names(const SmlModelBlob* model, uint16_t* count, char** names);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(EndPointParams) == 56, "EndPointParams is a 56-byte interface record");
static_assert(offsetof(EndPointParams, numMaxFrames) == 52, "EndPointParams layout");
#else
_Static_assert(sizeof(EndPointParams) == 56, "EndPointParams is a 56-byte interface record");
_Static_assert(offsetof(EndPointParams, numMaxFrames) == 52, "EndPointParams layout");
#endif

#endif
