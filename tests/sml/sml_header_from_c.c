/* Compiled as C: the library's header declares everything a C caller
 * needs, with the records laid out as the C compiler sees them. */
#include <stddef.h>
#include <string.h>

#include "sml/sml.h"

_Static_assert(sizeof(SmlModelBlob) == 2 * sizeof(void*), "blob record");
_Static_assert(offsetof(SmlDetectionResult, keyword_name) == 4, "result record");
_Static_assert(offsetof(SmlDetectionResult, user_name) == 204, "result record");
_Static_assert(offsetof(SmlDetectionResult, keyword_level) == 404, "result record");
_Static_assert(sizeof(EndPointParams) == 56, "end-point record");

/* Reads the keyword phrases of a model through the C surface: returns the
 * status, and the first phrase in `first` (200 bytes). */
SmlStatus sml_c_first_phrase(const uint8_t* model, uint32_t size, char* first) {
    char buffers[4][SML_NAME_BUFFER_SIZE];
    char* phrases[4] = {buffers[0], buffers[1], buffers[2], buffers[3]};
    uint16_t count = 4;
    SmlModelBlob blob;
    blob.data = (uint8_t*)model;
    blob.size = size;
    SmlStatus status = sml_get_keyword_phrases(&blob, &count, phrases);
    if (status == SML_STATUS_SUCCESS && count > 0) memcpy(first, buffers[0], SML_NAME_BUFFER_SIZE);
    return status;
}

/* Model info through the C surface: keyword count, or -1 on failure. */
int sml_c_keyword_count(const uint8_t* model, uint32_t size) {
    SmlModelInfo info;
    SmlModelBlob blob;
    int count;
    blob.data = (uint8_t*)model;
    blob.size = size;
    if (sml_get_model_info(&blob, &info) != SML_STATUS_SUCCESS) return -1;
    count = info.keyword_count;
    sml_release_model_info(&info);
    return count;
}
