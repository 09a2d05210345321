/* The record a sound model travels in between the library's caller and the
 * layers beneath the call surface (the training reads models in it too);
 * sml/sml.h publishes it with the rest of the surface. Usable from C. */
#ifndef KXVEDRA_MODEL_SML_MODEL_BLOB_H
#define KXVEDRA_MODEL_SML_MODEL_BLOB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A sound model passed in or out. */
typedef struct SmlModelBlob {
    uint8_t* data;
    uint32_t size;
} SmlModelBlob;

#ifdef __cplusplus
}
#endif

#endif
