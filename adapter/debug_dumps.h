// Debug dumps: with DumpSoundModelData set, the adapter writes each model it
// has just produced or received to a fixed file, replacing the previous one.
#pragma once

#include "platform/com_base.h"

class KeywordDetectorAdapter;

enum class SoundModelDump {
    kEnrolledModel,         // ComputeAndAddUserModelData: the model with the new user data
    kPatternMergedModel,    // BuildArmingPatternData: the merge of the cut models
    kPatternStrippedModel,  // BuildArmingPatternData: the model the pattern carries
    kDetectionModel,        // ParseDetectionResultData: the model inside the result
};

// The file a dump goes to ("C://Data//Test//…").
LPCWSTR SoundModelDumpPath(SoundModelDump dump);

// Writes the model to its dump file when the adapter's DumpSoundModelData is
// non-zero; failures are traced only.
void DumpSoundModel(const KeywordDetectorAdapter& adapter, SoundModelDump dump, const BYTE* model, DWORD size);
