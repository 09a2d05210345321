// Field identifiers of the in-memory model and the operations that read and
// replace fields through them. Edits never write into the decoded blob: an
// array set copies the elements into a new arena block and repoints the
// view, so every earlier pointer stays valid until the handle is destroyed.
// Set operations do not re-check the format's invariants; callers set the
// scalars first, then the arrays, whose required counts follow from the
// scalars already held.
#ifndef KXVEDRA_MODEL_MODEL_FIELD_H
#define KXVEDRA_MODEL_MODEL_FIELD_H

#include <cstdint>

#include "model/model_status.h"

struct SoundModelHandle;

enum class ModelFieldId : uint32_t {
    // Header (scalars, allowed on any version).
    Magic = 100,
    BodySize = 101,
    FormatVersion = 102,
    // Directory.
    ModeWord = 200,
    // Section 1.
    KeywordCount = 300,
    UserCount = 301,
    KeywordLevelCount = 302,
    UserLevelCount = 303,
    ScoreCoefA = 304,
    ScoreCoefB = 305,
    ScoreCoefC = 306,
    ScoreCoefD = 307,
    ScoreShift = 308,
    FrameSkip = 309,
    StepsPerFrame = 310,
    ScoreRenormInterval = 311,
    NormaliserParam = 312,
    // Section 2.
    StateCount = 400,
    RowCount = 401,
    RowLength = 402,
    RowsPerState = 403,  // array: state_count or Pad2(state_count) u32
    StateRows = 404,     // array: Pad4(row_length) or row_length values per row, i16
    // Section 3.
    GmmCount = 500,
    ComponentCount = 501,
    FeatureDim = 502,
    ComponentsPerGmm = 503,     // array: gmm_count or Pad2(gmm_count) u32
    ComponentConsts = 504,      // array: component_count or Pad4(component_count) i32
    ComponentMeans = 505,       // array: padded or unpadded rows, i16
    ComponentPrecisions = 506,  // array: padded or unpadded rows, i16
    // Section 4.
    KeywordParam = 600,  // scalar
    RangeLow = 601,
    RangeHigh = 602,
    KeywordNames = 603,  // array: bytes of n zero-terminated names
    KeywordParamA = 604,
    KeywordThresholds = 605,  // array: L * n i16
    KeywordParamB = 606,
    StateCounts = 607,
    LinkCounts = 608,
    ParamCounts = 609,
    IndexCounts = 610,
    RefCounts = 611,
    StateRecords = 612,  // array: sum of state_counts records
    LinkLists = 613,
    StateParams = 614,
    StateIndices = 615,
    RefRecords = 616,  // array: sum of ref_counts records
    KeywordParamC = 617,
    ExtraStateCounts = 618,
    ExtraStates = 619,
    EndRecords = 620,           // array: n records
    UserScoreStatsField = 621,  // array: n records
    KeywordParamD = 622,
    NoUserTrainingMask = 623,  // scalar, 64-bit
    // Section 5.
    PairParam = 700,       // array: pair_count
    PairThresholds = 701,  // array: pair_count * M
    UserNames = 702,       // array: bytes of u zero-terminated names
    UserPresence = 703,    // array: u * n; sets pair_count to its ones
    PairUserGmm = 704,     // array: ones in user_presence
    GmmPresence = 705,     // array: (u + 1) * n
    GmmIndex = 706,        // array: ones in gmm_presence
};

// Every array of a handle has a slot in SoundModelHandle::held_lengths that
// records how many elements it holds (stored form: padded counts, name
// areas in bytes). The two name_lengths arrays, which have no identifier of
// their own, take the last two slots.
inline constexpr int kHeldArrayCount = 37;
inline constexpr int kHeldKeywordNameLengths = 35;
inline constexpr int kHeldUserNameLengths = 36;
// Slot of an array identifier, -1 for anything that is not an array.
int ModelFieldHeldSlot(ModelFieldId id);

// Records the held length of every array from the counts of a model that
// the decoder has just validated (for a legacy model: all zero).
void SoundModelHoldDecodedLengths(SoundModelHandle* handle);

// True for identifiers that name an array (the set_array table).
bool ModelFieldIsArray(ModelFieldId id);

// Bytes per element of an array field (1 for name lists, 8 for state and
// end records, 16 for reference records, 32 for score statistics, 4 for the
// u32/i32 arrays, 2 otherwise); 0 for anything that is not an array.
uint32_t ModelFieldElementSize(ModelFieldId id);

// Stores a scalar; the value is truncated to the field's width (16, 32 or
// 64 bits, signed fields by their two's complement bits).
// UnknownField, NeedsVersion5 (except 100-102), or Ok.
ModelStatus SoundModelSetScalar(SoundModelHandle* handle, ModelFieldId id, uint64_t value);

// Reads a scalar field widened to 64 bits (signed fields sign-extended, then
// reinterpreted). UnknownField, NeedsVersion5 (except 100-102), or Ok.
ModelStatus SoundModelGetScalar(const SoundModelHandle* handle, ModelFieldId id, uint64_t* value);

// Replaces an array: `count` elements of ModelFieldElementSize(id) bytes
// each (for name lists: bytes) are copied into a new arena block.
// UnknownField (also for 100-102), NeedsVersion5, CountMismatch when the
// count does not fit the counts held, MissingArgument for zero threshold
// levels, Failure when the block cannot be allocated. A failed set leaves
// the field as it was. `elements` may be null only when count is 0.
ModelStatus SoundModelSetArray(SoundModelHandle* handle, ModelFieldId id, const void* elements, uint32_t count);

// The array as currently held, in a form that SoundModelSetArray takes
// back unchanged: padded arrays in their padded form, name lists as the
// exact bytes of the names with their terminators (without the zero fill
// of the name area). UnknownField, NeedsVersion5, or Ok.
ModelStatus SoundModelGetArray(const SoundModelHandle* handle, ModelFieldId id, const void** elements, uint32_t* count);

// The element count that SoundModelSetArray currently requires (for
// padded arrays: the padded count; the unpadded count is also accepted; for
// name lists: the byte length of the names currently held).
ModelStatus SoundModelRequiredCount(const SoundModelHandle* handle, ModelFieldId id, uint32_t* count);

#endif
