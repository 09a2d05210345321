// Trained test models kept in the build folder, so that the many test
// programs (one process per test case under CTest) that train the same
// synthetic model train it once per build instead of once each.
//
// An entry is named and keyed by the SHA-256 of everything the training
// depends on: the trainer's settings, the recordings' samples and labels,
// and the code that trains (TrainerCodeKey(): the archives of the builder
// and the libraries below it, and the test support, hashed by the build each
// time one changes). A change to any of them gives a new key, so an entry
// never goes stale; it is only ever left unused.
//
// Safe with several processes at once: an entry is written to a temporary
// file of its own and renamed over the entry's name, so a reader sees a
// whole entry or none. A reader takes an entry only if its magic, key, size
// and payload checksum all match and the payload decodes to exactly one
// model; otherwise it trains and writes the entry again. Settings with a
// progress callback are never cached (the callback must see the training).
#ifndef KXVEDRA_TESTS_SUPPORT_TRAINED_MODEL_CACHE_H
#define KXVEDRA_TESTS_SUPPORT_TRAINED_MODEL_CACHE_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "builder/keyword_training.h"
#include "tests/support/sha256.h"

namespace kxtest {

// The folder of the entries: trained-models/ in the build folder.
std::filesystem::path TrainedModelCacheFolder();

// The key of a training; nothing when it is not cached (a progress callback).
std::optional<Sha256Digest> TrainingKey(const kxbuild::KeywordTrainingSet& set,
                                        const kxbuild::TrainerSettings& settings);

std::filesystem::path TrainedModelCachePath(const Sha256Digest& key);

// The entry's bytes: magic, key, payload size, payload SHA-256, payload.
std::vector<uint8_t> TrainedModelCacheEntry(const Sha256Digest& key, const kxbuild::TrainedModel& model);

// The model of a whole, matching entry at `path`; nothing otherwise.
std::optional<kxbuild::TrainedModel> ReadTrainedModelCacheEntry(const std::filesystem::path& path,
                                                                const Sha256Digest& key);

// Writes the entry through a temporary file and a rename. A failure (a
// read-only build folder) leaves no entry and is not an error.
void WriteTrainedModelCacheEntry(const std::filesystem::path& path, const Sha256Digest& key,
                                 const kxbuild::TrainedModel& model);

// The cached model of this training, else kxbuild::TrainKeyword's, cached.
kxbuild::TrainedModel TrainThroughCache(const kxbuild::KeywordTrainingSet& set,
                                        const kxbuild::TrainerSettings& settings);

// Aliases: a training that a small description fixes (a synthetic training
// by its options) is found without making its recordings, which costs more
// than the lookup (under qemu most of a test's time). An alias entry, named
// by the description's key, holds the training's key; the model itself is
// still the training's entry, taken only whole and matching.
std::filesystem::path TrainingAliasPath(const Sha256Digest& alias);
std::optional<Sha256Digest> ReadTrainingAlias(const std::filesystem::path& path, const Sha256Digest& alias);
void WriteTrainingAlias(const std::filesystem::path& path, const Sha256Digest& alias, const Sha256Digest& key);

// The model of the training `alias` names, when both entries are whole;
// otherwise the recordings are made and trained through the cache, and the
// alias written. No alias (a description that cannot be keyed): as
// TrainThroughCache of make_set().
kxbuild::TrainedModel TrainThroughAlias(const std::optional<Sha256Digest>& alias,
                                        const std::function<kxbuild::KeywordTrainingSet()>& make_set,
                                        const kxbuild::TrainerSettings& settings);

}  // namespace kxtest

#endif  // KXVEDRA_TESTS_SUPPORT_TRAINED_MODEL_CACHE_H
