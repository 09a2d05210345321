/*
 * Stores trained models and training aliases as checksummed or self-identifying files, and trains
 * only when no usable file is found. TrainThroughAlias is the outer path: alias file to training
 * key, key to model entry, and on any miss it builds the recordings and goes through
 * TrainThroughCache. Readers answer nullopt for a missing, damaged or foreign file alike, so such
 * a file costs a training rather than an error. Both kinds of file are written by WriteWholeFile,
 * whose failures stay silent.
 */
#include "tests/support/trained_model_cache.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>

#include "tests/support/byte_fields.h"
#include "tests/support/trained_model_file.h"
#include "tests/support/trainer_code_key.h"
#include "tests/support/training_fields.h"

namespace kxtest {
namespace {

constexpr char kMagic[8] = {'K', 'X', 'T', 'M', 'C', 'A', '0', '1'};
// Magic, key, payload size and payload checksum: 8 + 32 + 8 + 32 = 80 bytes, so the payload starts
// at offset 80. It must change together with TrainedModelCacheEntry and the offsets walked in
// ReadTrainedModelCacheEntry.
constexpr size_t kHeaderSize = sizeof kMagic + 32 + 8 + 32;
// Differs from kMagic, so neither reader accepts the other's kind of file.
constexpr char kAliasMagic[8] = {'K', 'X', 'T', 'M', 'A', 'L', '0', '1'};

// Least significant byte first, whatever the host's byte order: 300 (0x012C) is stored as 2C 01
// and six zero bytes. GetU64 reverses this.
void PutU64(std::vector<uint8_t>& out, uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint64_t GetU64(const uint8_t* in) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= uint64_t{in[i]} << (8 * i);
    return value;
}

// A name no other process or thread picks for its temporary file.
std::filesystem::path TemporaryName(const std::filesystem::path& path) {
    static std::atomic<uint64_t> counter{0};
    std::random_device random;
    const uint64_t unique = (uint64_t{random()} << 32) ^ random() ^ (counter.fetch_add(1) << 48);
    // The suffix is appended to the full path, so the temporary file lies in the target's folder
    // and the rename does not have to cross file systems.
    return path.string() + ".tmp" + std::to_string(unique);
}

// Writes `bytes` through a temporary file and a rename, so that a reader
// sees the whole file or none. A failure leaves nothing and is not an error.
void WriteWholeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    // The error_code overloads report filesystem failures here instead of throwing, which keeps a
    // failed write from failing the test.
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return;
    const std::filesystem::path temporary = TemporaryName(path);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closing before the check flushes buffered bytes, so a full disk shows up in the stream's
        // state. The same check catches a file that never opened.
        out.close();
        if (!out) {
            std::filesystem::remove(temporary, error);
            return;
        }
    }
    std::filesystem::rename(temporary, path, error);
    if (error) std::filesystem::remove(temporary, error);
}

// Returns an empty vector for a missing, unreadable or empty file; the caller's exact size check
// turns all three into a miss.
std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return {};
    return bytes;
}

}  // namespace

std::filesystem::path TrainedModelCacheFolder() { return std::filesystem::path(KX_TRAINED_MODEL_DIR); }

std::optional<Sha256Digest> TrainingKey(const kxbuild::KeywordTrainingSet& set,
                                        const kxbuild::TrainerSettings& settings) {
    if (settings.progress) return std::nullopt;
    // The order of the hashed fields is part of the key: reordering them makes existing entries
    // unreachable.
    ByteWriter writer;
    const std::string kind = "keyword training";
    const std::string code = TrainerCodeKey();
    Fields(writer, kind, code, settings, set);
    return Sha256Of(writer.bytes().data(), writer.bytes().size());
}

std::filesystem::path TrainedModelCachePath(const Sha256Digest& key) {
    return TrainedModelCacheFolder() / (HexOf(key) + ".model");
}

// With a 1000-byte payload the entry has 1080 bytes: key at 8, size at 40, checksum at 48, payload
// at 80. The checksum covers the payload alone; the reader compares the other header fields
// directly.
std::vector<uint8_t> TrainedModelCacheEntry(const Sha256Digest& key, const kxbuild::TrainedModel& model) {
    const std::vector<uint8_t> payload = TrainedModelBytes(model);
    const Sha256Digest checksum = Sha256Of(payload.data(), payload.size());
    std::vector<uint8_t> entry(std::begin(kMagic), std::end(kMagic));
    entry.insert(entry.end(), key.begin(), key.end());
    PutU64(entry, payload.size());
    entry.insert(entry.end(), checksum.begin(), checksum.end());
    entry.insert(entry.end(), payload.begin(), payload.end());
    return entry;
}

std::optional<kxbuild::TrainedModel> ReadTrainedModelCacheEntry(const std::filesystem::path& path,
                                                                const Sha256Digest& key) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::vector<uint8_t> entry((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // This minimum size makes the fixed-offset header reads below stay in bounds and keeps the
    // subtraction in the size check from wrapping around.
    if (in.bad() || entry.size() < kHeaderSize) return std::nullopt;
    const uint8_t* at = entry.data();
    if (!std::equal(std::begin(kMagic), std::end(kMagic), at,
                    [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; })) {
        return std::nullopt;
    }
    at += sizeof kMagic;
    if (!std::equal(key.begin(), key.end(), at)) return std::nullopt;
    at += key.size();
    const uint64_t payload_size = GetU64(at);
    at += 8;
    // Equality rejects both a truncated entry and one with trailing bytes.
    if (payload_size != entry.size() - kHeaderSize) return std::nullopt;
    const uint8_t* payload = entry.data() + kHeaderSize;
    const Sha256Digest checksum = Sha256Of(payload, static_cast<size_t>(payload_size));
    if (!std::equal(checksum.begin(), checksum.end(), at)) return std::nullopt;
    return TrainedModelFromBytes(payload, static_cast<size_t>(payload_size));
}

void WriteTrainedModelCacheEntry(const std::filesystem::path& path, const Sha256Digest& key,
                                 const kxbuild::TrainedModel& model) {
    WriteWholeFile(path, TrainedModelCacheEntry(key, model));
}

kxbuild::TrainedModel TrainThroughCache(const kxbuild::KeywordTrainingSet& set,
                                        const kxbuild::TrainerSettings& settings) {
    const std::optional<Sha256Digest> key = TrainingKey(set, settings);
    if (!key) return kxbuild::TrainKeyword(set, settings);
    const std::filesystem::path path = TrainedModelCachePath(*key);
    // A rejected entry counts as a miss, and the write below then replaces it under the same name.
    if (std::optional<kxbuild::TrainedModel> cached = ReadTrainedModelCacheEntry(path, *key)) return std::move(*cached);
    kxbuild::TrainedModel model = kxbuild::TrainKeyword(set, settings);
    WriteTrainedModelCacheEntry(path, *key, model);
    return model;
}

std::filesystem::path TrainingAliasPath(const Sha256Digest& alias) {
    return TrainedModelCacheFolder() / (HexOf(alias) + ".alias");
}

std::optional<Sha256Digest> ReadTrainingAlias(const std::filesystem::path& path, const Sha256Digest& alias) {
    const std::vector<uint8_t> entry = ReadWholeFile(path);
    // Exactly 8 + 2 * 32 = 72 bytes: magic, alias, training key. Checking this first bounds the
    // comparisons and the copy below.
    if (entry.size() != sizeof kAliasMagic + 2 * alias.size()) return std::nullopt;
    if (!std::equal(std::begin(kAliasMagic), std::end(kAliasMagic), entry.begin(),
                    [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; })) {
        return std::nullopt;
    }
    const auto named = entry.begin() + sizeof kAliasMagic;
    // The alias is stored inside the file as well as in its name, so a file copied to another
    // alias's name is not accepted.
    if (!std::equal(alias.begin(), alias.end(), named)) return std::nullopt;
    Sha256Digest key;
    std::copy(named + static_cast<std::ptrdiff_t>(alias.size()), entry.end(), key.begin());
    return key;
}

void WriteTrainingAlias(const std::filesystem::path& path, const Sha256Digest& alias, const Sha256Digest& key) {
    std::vector<uint8_t> entry(std::begin(kAliasMagic), std::end(kAliasMagic));
    entry.insert(entry.end(), alias.begin(), alias.end());
    entry.insert(entry.end(), key.begin(), key.end());
    WriteWholeFile(path, entry);
}

// A hit returns without calling make_set or looking at `settings`, so `alias` must already cover
// everything that influences the training, settings and trainer code included.
kxbuild::TrainedModel TrainThroughAlias(const std::optional<Sha256Digest>& alias,
                                        const std::function<kxbuild::KeywordTrainingSet()>& make_set,
                                        const kxbuild::TrainerSettings& settings) {
    if (alias) {
        if (const std::optional<Sha256Digest> key = ReadTrainingAlias(TrainingAliasPath(*alias), *alias)) {
            // An alias may outlive its model entry; then this lookup fails and control falls
            // through to making the set and training.
            if (std::optional<kxbuild::TrainedModel> cached =
                    ReadTrainedModelCacheEntry(TrainedModelCachePath(*key), *key))
                return std::move(*cached);
        }
    }
    const kxbuild::KeywordTrainingSet set = make_set();
    kxbuild::TrainedModel model = TrainThroughCache(set, settings);
    if (alias) {
        // The alias is written after TrainThroughCache has tried to store the model, so a reader
        // that finds the alias can normally find the entry too. Settings without a key, those with
        // a progress callback, write no alias.
        if (const std::optional<Sha256Digest> key = TrainingKey(set, settings))
            WriteTrainingAlias(TrainingAliasPath(*alias), *alias, *key);
    }
    return model;
}

}  // namespace kxtest
