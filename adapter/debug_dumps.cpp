/*
 * Maps each kind of model dump to one fixed file and writes the model there when the adapter's
 * dump setting is non-zero.
 */
#include "adapter/debug_dumps.h"

#include "adapter/keyword_detector_adapter.h"
#include "store/base_model_store.h"

LPCWSTR SoundModelDumpPath(SoundModelDump dump) {
    switch (dump) {
    case SoundModelDump::kEnrolledModel: return KX_WSTR("C://Data//Test//ComputeAndAddUserSoundModel.bin");
    case SoundModelDump::kPatternMergedModel: return KX_WSTR("C://Data//Test//BuildPatternMergedSoundModel.bin");
    case SoundModelDump::kPatternStrippedModel: return KX_WSTR("C://Data//Test//BuildPatternStrippedSoundModel.bin");
    case SoundModelDump::kDetectionModel: return KX_WSTR("C://Data//Test//ParseDetectionSoundModel.bin");
    }
    // Reached only by a value that is none of the enumerators; without a default label, compilers
    // can warn when a new one has no case.
    return nullptr;
}

void DumpSoundModel(const KeywordDetectorAdapter& adapter, SoundModelDump dump, const BYTE* model, DWORD size) {
    if (adapter.dump_sound_model_data == 0) return;
    WriteDumpFile(SoundModelDumpPath(dump), model, size);
}
