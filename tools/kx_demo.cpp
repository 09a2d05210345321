// kx_demo: the whole road of one enrollment and one detection, run through
// the KxVedraSoundModel module exactly as the voice-activation service
// drives it, with each step printed in plain words.
//
//   kx_demo MODULE WORK_FOLDER
//
// WORK_FOLDER must hold the registry file that KXVEDRA_REGISTRY names, with
// the adapter's configuration key and BaseSoundModelRootDirPath set to
// WORK_FOLDER/models (scripts/demo.sh writes both). The demo lays out the
// base model store there, keeps the user model data in
// WORK_FOLDER/user_model_data.bin and exits non-zero when any step does not
// give the expected answer.
//
// The keyword model comes from the test-support keyword trainer
// (tests/support/keyword_trainer.h), trained on synthetic audio: it is the
// only builder of real keyword models the project has so far, so the demo
// links kxvedra_test_support for it and for the synthetic recordings. The
// demo also plays the hardware keyword detector, which this machine lacks:
// it writes the detection result block from the armed pattern with the
// adapter's own result writer (adapter/detection_result.h).
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "adapter/arming_pattern.h"
#include "adapter/detection_result.h"
#include "platform/media_foundation.h"
#include "platform/registry.h"
#include "platform/stream.h"
#include "platform/task_memory.h"
#include "platform/wide_string.h"
#include "sml/sml.h"
#include "store/model_config.h"
#include "store/user_model_stream.h"
#include "tests/support/base_model_store.h"
#include "tests/support/keyword_trainer.h"
#include "tests/support/model_builder.h"
#include "tests/support/synthetic_audio.h"
#include "tools/module_host.h"

namespace {

constexpr LANGID kLanguage = 0x0409;  // en-US
constexpr KEYWORDID kKeywordId = static_cast<KEYWORDID>(1);
constexpr char kLocale[] = "en-US";
constexpr char kPhrase[] = "tritone";
constexpr int kEnrollmentRecordings = 5;

int g_failures = 0;

// Prints one call and its result with what it means, or, unless `ok`, what
// was expected instead (and counts the failure).
bool Report(const char* what, HRESULT result, bool ok, const char* meaning, const std::string& expected) {
    if (ok) {
        std::printf("  %-30s %s  %s\n", what, DescribeResult(result).c_str(), meaning);
    } else {
        ++g_failures;
        std::printf("  %-30s %s  <- NOT EXPECTED: %s\n", what, DescribeResult(result).c_str(), expected.c_str());
    }
    return ok;
}

bool Expect(const char* what, HRESULT result, HRESULT expected, const char* meaning = "") {
    return Report(what, result, result == expected, meaning, DescribeResult(expected) + (*meaning ? ", " : "") + meaning);
}

void Fail(const std::string& why) {
    ++g_failures;
    std::printf("  FAILED: %s\n", why.c_str());
}

void Heading(int number, const char* title) {
    std::printf("\n%d. %s\n", number, title);
    std::fflush(stdout);
}

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file) Fail("cannot write " + path.string());
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void PrintIndented(const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::printf("       | %s\n", line.c_str());
        at = end + 1;
    }
}

std::string Seconds(size_t samples) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f s", static_cast<double>(samples) / kxtest::kSampleRateHz);
    return text;
}

// A media buffer holding the samples, as the platform hands recordings over.
IMFMediaBuffer* Buffer(const std::vector<int16_t>& samples) {
    IMFMediaBuffer* buffer = nullptr;
    if (FAILED(kx_create_sample_buffer(samples.data(), samples.size(), &buffer))) {
        Fail("cannot make a media buffer");
        return nullptr;
    }
    return buffer;
}

// The adapter's configuration key of the registry file, up to the next key
// (the file also holds what DllRegisterServer wrote).
std::string ConfigurationKey() {
    const std::vector<uint8_t> bytes = ReadFile(kx_registry_file_path());
    const std::string text(bytes.begin(), bytes.end());
    const size_t begin = text.find("\\KxVedraSoundModelDll\\Config]");
    if (begin == std::string::npos) {
        Fail("the registry holds no configuration key");
        return text;
    }
    const size_t line = text.rfind('\n', begin);
    const size_t from = line == std::string::npos ? 0 : line + 1;
    const size_t next = text.find("\n[", begin);
    return text.substr(from, next == std::string::npos ? std::string::npos : next - from);
}

// ---- 1. the base model store -------------------------------------------------

// The en-US keyword: three vowel-like synthetic sounds, trained with two
// synthetic voices and a trained pair each so that the keyword carries real
// user score statistics; the pairs are then left out, as a factory model
// holds no users.
kxtest::SyntheticKeyword LayOutBaseModelStore(const std::filesystem::path& models) {
    std::printf("  The keyword model is trained here and now from SYNTHETIC audio by the test-support\n"
                "  keyword trainer (tests/support/keyword_trainer.h), the project's only model builder so\n"
                "  far. The keyword \"%s\" is three vowel-like sounds, not a recorded word; the training\n"
                "  set is utterances of it by two synthetic voices, noise and confusable sound orders.\n",
                kPhrase);
    std::fflush(stdout);
    const auto started = std::chrono::steady_clock::now();
    const kxtest::SyntheticKeyword keyword = kxtest::MakeSyntheticKeyword({.seed = 1});
    const kxtest::TrainedModel trained =
        kxtest::TrainKeywordModel({.keyword = keyword,
                                   .name = kPhrase,
                                   .voices = {kxtest::LowVoice(), kxtest::HighVoice()},
                                   .users = {{"low", kxtest::LowVoice()}, {"high", kxtest::HighVoice()}}});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("  trained in %.1f s: %zu search states, %zu keyword recordings and %zu recordings without it scored\n",
                seconds, trained.states.size(), trained.positive_scores.size(), trained.negative_scores.size());

    kxtest::LanguageFolder folder;
    folder.name = kLocale;
    folder.model = trained.recipe;
    folder.model.users.clear();
    folder.model.pairs.clear();
    for (kxtest::KeywordSpec& k : folder.model.keywords) k.param_a = kLanguage;  // the keyword's LANGID
    folder.keywords = {{static_cast<uint32_t>(kKeywordId), kPhrase}};
    const std::vector<uint8_t> model = kxtest::BuildModel(folder.model);
    const std::string config = kxtest::ConfigText(folder);

    const std::filesystem::path language = models / kLocale;
    WriteFile(language / folder.model_file, model);
    WriteFile(language / "config", std::vector<uint8_t>(config.begin(), config.end()));
    std::printf("  %s  (%zu bytes, sound model version 5, no users)\n", (language / folder.model_file).c_str(),
                model.size());
    std::printf("  %s:\n", (language / "config").c_str());
    PrintIndented(config);
    std::printf("  the adapter's configuration key in the registry (%s):\n", kx_registry_file_path().c_str());
    PrintIndented(ConfigurationKey());
    return keyword;
}

// ---- 2. GetCapabilities ------------------------------------------------------

void DescribeMediaType(IMFMediaType* type) {
    GUID major = {}, subtype = {};
    UINT32 channels = 0, rate = 0, bits = 0, block = 0, bytes_per_second = 0;
    const bool read = SUCCEEDED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) &&
                      SUCCEEDED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) &&
                      SUCCEEDED(type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels)) &&
                      SUCCEEDED(type->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate)) &&
                      SUCCEEDED(type->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &bits)) &&
                      SUCCEEDED(type->GetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, &block)) &&
                      SUCCEEDED(type->GetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, &bytes_per_second));
    if (!read) {
        Fail("the media type lacks an audio attribute");
        return;
    }
    const bool audio = IsEqualGUID(major, MFMediaType_Audio);
    const bool pcm = IsEqualGUID(subtype, MFAudioFormat_PCM);
    std::printf("  audio format: %s %s, %u channel(s), %u Hz, %u bits per sample\n", audio ? "audio" : "NOT AUDIO",
                pcm ? "PCM" : "NOT PCM", channels, rate, bits);
    std::printf("                average %u bytes/s, block alignment %u (the values the capture pipeline expects)\n",
                bytes_per_second, block);
    if (!audio || !pcm || channels != 1 || rate != 16000 || bits != 16) Fail("the capture format is not 16 kHz 16-bit mono PCM");
}

void Capabilities(IKeywordDetectorOemAdapter* adapter) {
    BOOL supports = FALSE;
    KEYWORDID* ids = nullptr;
    LANGID* languages = nullptr;
    ULONG id_count = 0, language_count = 0;
    IMFMediaType* type = nullptr;
    Expect("GetCapabilities", adapter->GetCapabilities(&supports, &ids, &id_count, &languages, &language_count, &type),
           S_OK);
    std::printf("  user models supported: %s\n", supports ? "yes" : "no");
    std::printf("  KEYWORDIDs:");
    for (ULONG i = 0; i < id_count; ++i) std::printf(" %u", static_cast<unsigned>(ids[i]));
    std::printf("\n  LANGIDs:   ");
    for (ULONG i = 0; i < language_count; ++i) std::printf(" 0x%04X", static_cast<unsigned>(languages[i]));
    std::printf("  (0x0409 is en-US)\n");
    if (!supports || id_count != 1 || ids[0] != kKeywordId || language_count != 1 || languages[0] != kLanguage) {
        Fail("expected user model support, KEYWORDID 1 and LANGID 0x0409");
    }
    if (type != nullptr) {
        DescribeMediaType(type);
        type->Release();
    }
    CoTaskMemFree(ids);
    CoTaskMemFree(languages);
}

// ---- 3. VerifyUserKeyword ----------------------------------------------------

// A 2 s enrollment recording by the low synthetic voice: an utterance the
// model was not trained on, in noise 25 dB below it.
kxtest::SyntheticStream EnrollmentRecording(const kxtest::SyntheticKeyword& keyword, uint32_t index) {
    kxtest::StreamOptions options{.seed = (1u << 20) + 10 + index, .snr_db = 25.0, .keyword_at_ms = 700.0,
                                  .total_ms = 2000.0};
    options.utterance.voice = kxtest::LowVoice();
    return kxtest::MakeKeywordStream(keyword, options);
}

std::vector<IMFMediaBuffer*> VerifyRecordings(IKeywordDetectorOemAdapter* adapter,
                                              const kxtest::SyntheticKeyword& keyword) {
    std::printf("  Five recordings of one synthetic voice saying the keyword (2 s each, noise 25 dB below):\n");
    std::vector<IMFMediaBuffer*> buffers;
    for (int i = 0; i < kEnrollmentRecordings; ++i) {
        const kxtest::SyntheticStream recording = EnrollmentRecording(keyword, static_cast<uint32_t>(i));
        IMFMediaBuffer* buffer = Buffer(recording.samples);
        if (buffer == nullptr) continue;
        char what[64];
        std::snprintf(what, sizeof(what), "recording %d (keyword %s-%s)", i + 1,
                      Seconds(recording.keyword_begin).c_str(), Seconds(recording.keyword_end).c_str());
        Expect(what, adapter->VerifyUserKeyword(nullptr, kKeywordId, kLanguage, 0, buffer), S_OK,
               "accepted for enrollment");
        buffers.push_back(buffer);
    }
    std::printf("  One recording of room noise, 2.5 s, without the keyword:\n");
    const kxtest::SyntheticStream noise = kxtest::MakeNoiseStream(2500.0, {.seed = (1u << 20) + 1});
    if (IMFMediaBuffer* buffer = Buffer(noise.samples)) {
        const HRESULT result = adapter->VerifyUserKeyword(nullptr, kKeywordId, kLanguage, 0, buffer);
        Report("noise", result, result != S_OK, "rejected: not a recording to enroll with", "a rejection");
        buffer->Release();
    }
    return buffers;
}

// ---- 4. ComputeAndAddUserModelData -------------------------------------------

void DescribeModel(const uint8_t* bytes, uint32_t size) {
    std::vector<uint8_t> copy(bytes, bytes + size);
    SmlModelBlob blob = {copy.data(), size};
    SmlModelInfo info = {};
    if (sml_get_model_info(&blob, &info) != SML_STATUS_SUCCESS) {
        Fail("the section's model does not decode");
        return;
    }
    std::vector<std::vector<char>> names(info.user_count + 1u, std::vector<char>(SML_NAME_BUFFER_SIZE, 0));
    std::vector<char*> pointers;
    for (std::vector<char>& name : names) pointers.push_back(name.data());
    uint16_t count = static_cast<uint16_t>(info.user_count + 1);
    std::string users;
    if (sml_get_user_names(&blob, &count, pointers.data()) == SML_STATUS_SUCCESS) {
        for (uint16_t u = 0; u < info.user_count; ++u) users += std::string(u == 0 ? "" : ", ") + pointers[u];
    }
    std::printf("        sound model: %u bytes, %u keyword(s), user(s) [%s], %u trained user/keyword pair(s)\n", size,
                static_cast<unsigned>(info.keyword_count), users.c_str(), static_cast<unsigned>(info.pair_count));
    if (info.user_count != 1 || info.pair_count != 1) Fail("expected one enrolled user with one trained pair");
    sml_release_model_info(&info);
}

// Walks the stream file's sections, bounds-checked, and prints them.
void DescribeStreamFile(const std::filesystem::path& path) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    std::printf("  %s: %zu bytes on disk\n", path.c_str(), bytes.size());
    if (bytes.size() < sizeof(UserModelStreamHeader)) {
        Fail("the stream holds no header");
        return;
    }
    UserModelStreamHeader header;
    std::memcpy(&header, bytes.data(), sizeof(header));
    std::printf("     stream header: magic %s, version 0x%X, length %u\n",
                header.magic == kUserModelStreamMagic ? "\"FMSK\" (right)" : "WRONG", header.version, header.length);
    size_t at = sizeof(header);
    int sections = 0;
    while (at + sizeof(UserModelSectionHeader) <= bytes.size()) {
        UserModelSectionHeader section;
        std::memcpy(&section, bytes.data() + at, sizeof(section));
        const size_t payload = at + sizeof(section);
        if (section.magic != kUserModelSectionMagic || section.payload_size > bytes.size() - payload) break;
        ++sections;
        std::printf("     section %d: LANGID 0x%04X, base model version %u, payload %u bytes\n", sections,
                    static_cast<unsigned>(section.language), section.model_version, section.payload_size);
        KeywordThresholdTable table = {};
        if (section.payload_size >= sizeof(table)) {
            std::memcpy(&table, bytes.data() + payload, sizeof(table));
            const uint64_t table_size = KeywordThresholdTableSize(table.entry_count);
            if (table_size <= section.payload_size) {
                std::printf("        keyword table: levels keyword-only %u, user recording %u, keyword %u, user %u;",
                            table.keyword_only_conf_lvl, table.user_recording_conf_lvl, table.keyword_conf_lvl,
                            table.user_conf_lvl);
                for (uint32_t e = 0; e < table.entry_count; ++e) {
                    KeywordEntry entry;
                    std::memcpy(&entry, bytes.data() + payload + sizeof(table) + e * sizeof(entry), sizeof(entry));
                    entry.KeywordIDStr[sizeof(entry.KeywordIDStr) - 1] = '\0';
                    std::printf(" KEYWORDID %u \"%s\"", entry.KeywordId, entry.KeywordIDStr);
                }
                std::printf("\n");
                DescribeModel(bytes.data() + payload + table_size,
                              section.payload_size - static_cast<uint32_t>(table_size));
            }
        }
        at = payload + section.payload_size;
    }
    if (header.magic != kUserModelStreamMagic || header.length != bytes.size() || sections != 1) {
        Fail("expected a stream header whose length is the stream's and one section");
    }
}

IStream* OpenStreamFile(const std::filesystem::path& path) {
    KxWideString wide;
    IStream* stream = nullptr;
    if (!kx_utf8_to_utf16(path.string(), &wide)) {
        Fail("the stream path is not UTF-8");
        return nullptr;
    }
    Expect("SHCreateStreamOnFileEx", SHCreateStreamOnFileEx(wide.c_str(), STGM_READWRITE | STGM_CREATE, 0, TRUE,
                                                            nullptr, &stream),
           S_OK, "a new, empty file");
    return stream;
}

// ---- 5. BuildArmingPatternData -----------------------------------------------

bool DescribePattern(const SOUNDDETECTOR_PATTERNHEADER* pattern, ArmingPatternView* view) {
    const uint8_t* block = reinterpret_cast<const uint8_t*>(pattern);
    if (!ReadArmingPattern(block, pattern->Size, view)) {
        Fail("the pattern's sizes do not describe it");
        return false;
    }
    const ArmingPatternHeader& h = view->header;
    const ArmingPatternLayout& layout = view->layout;
    std::printf("  pattern: %u bytes = 74 + model %u + 4 x %u pair(s) + 230 x %u keyword(s)\n", h.size, h.model_size,
                layout.pair_count, layout.keyword_count);
    std::printf("  header: application %u, %u Hz, power type %u, detection mode %u (%s), %u threshold(s)\n",
                h.application_id, h.sample_rate, h.power_type, h.detection_mode,
                h.detection_mode == kDetectionModeWithUser || h.detection_mode == kDetectionModeWithUserAlternate
                    ? "keyword and user"
                    : "keyword only",
                h.threshold_count);
    std::printf("  thresholds:");
    for (uint32_t i = 0; i < layout.keyword_count + layout.pair_count; ++i) {
        uint32_t value = 0;
        if (ReadPatternThreshold(*view, i, &value)) std::printf(" %u", value);
    }
    std::printf("  (one per keyword, then one per user/keyword pair)\n");
    std::printf("  keyword table (it travels with the pattern and comes back in the detection result):\n");
    const KeywordTableView table = PatternKeywordTable(*view);
    for (uint32_t i = 0; i < layout.keyword_count; ++i) {
        KeywordThresholdRecord record;
        KeywordEntry entry;
        uint16_t language = 0;
        if (!ReadKeywordRecord(table, i, &record) || !ReadKeywordEntry(table, i, &entry) ||
            !ReadPatternLanguage(*view, i, &language)) {
            Fail("a keyword table entry cannot be read");
            return false;
        }
        entry.KeywordIDStr[sizeof(entry.KeywordIDStr) - 1] = '\0';
        std::printf("     KEYWORDID %u \"%s\", LANGID 0x%04X: levels keyword-only %u, user recording %u, keyword %u, "
                    "user %u\n",
                    entry.KeywordId, entry.KeywordIDStr, static_cast<unsigned>(language), record.keyword_only_conf_lvl,
                    record.user_recording_conf_lvl, record.keyword_conf_lvl, record.user_conf_lvl);
    }
    std::printf("  users in the pattern: %u\n", static_cast<unsigned>(view->user_count));
    if (layout.keyword_count != 1 || layout.pair_count != 1) {
        Fail("expected one keyword and one trained pair in the pattern");
        return false;
    }
    return true;
}

// ---- 6. the detection result -------------------------------------------------

// A detection result as the hardware detector returns it for `view`: the
// level bytes (the keyword's, then the pair's), the pattern's keyword table
// and model summary and, in the first form, the armed model.
std::vector<uint8_t> DetectionResult(const ArmingPatternView& view, bool with_model, const std::vector<uint8_t>& levels) {
    const ArmingPatternLayout& layout = view.layout;
    DetectionResultContent content;
    content.status = kDetectionStatusLevels;
    content.event = levels.data();
    content.event_size = static_cast<uint32_t>(levels.size());
    if (with_model) {
        content.model = view.block + layout.model_offset;
        content.model_size = layout.model_size;
    }
    content.keyword_table = view.block + layout.table_offset;
    content.keyword_table_size = static_cast<uint32_t>(KeywordTableSize(layout.keyword_count));
    content.summary = view.block + layout.summary_offset;
    content.summary_size = static_cast<uint32_t>(ModelSummarySize(layout.keyword_count));
    uint32_t total = 0;
    std::vector<uint8_t> bytes;
    if (!PlanDetectionResult(content, &total)) return bytes;
    bytes.resize(total);
    if (!WriteDetectionResult(content, bytes.data(), total)) bytes.clear();
    return bytes;
}

void Detect(IKeywordDetectorOemAdapter* adapter, IStream* stream, const ArmingPatternView& view) {
    KeywordThresholdRecord record;
    if (!ReadKeywordRecord(PatternKeywordTable(view), 0, &record)) {
        Fail("the pattern's keyword record cannot be read");
        return;
    }
    struct Case {
        const char* who;
        std::vector<uint8_t> levels;
        BOOL user_match;
    };
    const Case cases[] = {
        {"the enrolled user", {static_cast<uint8_t>(record.keyword_conf_lvl), static_cast<uint8_t>(record.user_conf_lvl)},
         TRUE},
        {"someone else", {static_cast<uint8_t>(record.keyword_only_conf_lvl), 0}, FALSE},
    };
    std::printf("  No hardware detector is on this machine: the demo writes the result block the detector\n"
                "  returns when it fires, from the armed pattern: one confidence level byte for the keyword\n"
                "  and one for the user/keyword pair, then the pattern's keyword table and summary.\n");
    for (const Case& c : cases) {
        for (bool with_model : {true, false}) {
            std::vector<uint8_t> result = DetectionResult(view, with_model, c.levels);
            if (result.empty()) {
                Fail("cannot write the detection result");
                continue;
            }
            std::printf("  %s says the keyword: levels keyword %u, user %u; result %zu bytes (%s)\n", c.who,
                        static_cast<unsigned>(c.levels[0]), static_cast<unsigned>(c.levels[1]), result.size(),
                        with_model ? "with the armed model" : "raw form, without the model");
            KEYWORDID keyword = KwInvalid;
            LANGID language = 0;
            BOOL user_match = FALSE;
            ULONGLONG start = 1, end = 1;
            const HRESULT hr = adapter->ParseDetectionResultData(
                stream, reinterpret_cast<SOUNDDETECTOR_PATTERNHEADER*>(result.data()), &keyword, &language,
                &user_match, &start, &end);
            Expect("ParseDetectionResultData", hr, S_OK);
            std::printf("     KEYWORDID %u, LANGID 0x%04X, user match %s, keyword start/end %" PRIu64 "/%" PRIu64
                        " (0: not reported)\n",
                        static_cast<unsigned>(keyword), static_cast<unsigned>(language),
                        user_match ? "TRUE" : "FALSE", static_cast<uint64_t>(start), static_cast<uint64_t>(end));
            if (keyword != kKeywordId || language != kLanguage || user_match != c.user_match) {
                Fail(std::string("expected KEYWORDID 1, LANGID 0x0409 and user match ") +
                     (c.user_match ? "TRUE" : "FALSE"));
            }
        }
    }
}

// ---- the session ---------------------------------------------------------------

IKeywordDetectorOemAdapter* CreateAdapter(ModuleHost& host) {
    IClassFactory* factory = nullptr;
    if (!Expect("DllGetClassObject", host.GetClassObject(CLSID_KxVedraSoundModel, IID_IClassFactory,
                                                         reinterpret_cast<void**>(&factory)),
                S_OK, "the class object")) {
        return nullptr;
    }
    IKeywordDetectorOemAdapter* adapter = nullptr;
    Expect("CreateInstance", factory->CreateInstance(nullptr, IID_IKeywordDetectorOemAdapter,
                                                     reinterpret_cast<void**>(&adapter)),
           S_OK, "the adapter object, asked for its interface");
    factory->Release();
    return adapter;
}

// Steps 2 to 6 with the adapter the service created.
void Road(const std::filesystem::path& work, const kxtest::SyntheticKeyword& keyword,
          IKeywordDetectorOemAdapter* adapter) {
    Heading(2, "GetCapabilities: what the installed base models offer");
    Capabilities(adapter);

    Heading(3, "VerifyUserKeyword: is each enrollment recording good enough?");
    std::vector<IMFMediaBuffer*> recordings = VerifyRecordings(adapter, keyword);

    Heading(4, "ComputeAndAddUserModelData: train the user on the five recordings");
    const std::filesystem::path stream_path = work / "user_model_data.bin";
    IStream* stream = OpenStreamFile(stream_path);
    if (stream == nullptr || recordings.size() != static_cast<size_t>(kEnrollmentRecordings)) {
        Fail("cannot enroll without the stream and five recordings");
    } else {
        std::printf("  The library's consistency check prints the \"var_score for index N: X\" lines below:\n"
                    "  the first recordings serve as references, and each later recording N (counted from 0)\n"
                    "  gets X, the variance of its distances to them (small: the recordings are alike).\n");
        std::fflush(stdout);
        LONG end_position = -1;
        Expect("ComputeAndAddUserModelData",
               adapter->ComputeAndAddUserModelData(stream, {kKeywordId, kLanguage}, &end_position, recordings.data(),
                                                   static_cast<ULONG>(recordings.size())),
               S_OK, "the user is enrolled");
        Expect("IStream::Commit", stream->Commit(STGC_DEFAULT), S_OK, "flushed to the disk");
        DescribeStreamFile(stream_path);
    }
    for (IMFMediaBuffer* recording : recordings) recording->Release();
    std::printf("  the five recordings' media buffers released\n");

    Heading(5, "BuildArmingPatternData: the pattern the hardware detector is armed with");
    SOUNDDETECTOR_PATTERNHEADER* pattern = nullptr;
    ArmingPatternView view;
    KEYWORDSELECTOR selectors[] = {{kKeywordId, kLanguage}};
    if (stream != nullptr &&
        Expect("BuildArmingPatternData", adapter->BuildArmingPatternData(stream, selectors, 1, &pattern), S_OK,
               "KEYWORDID 1, en-US") &&
        pattern != nullptr && DescribePattern(pattern, &view)) {
        Heading(6, "ParseDetectionResultData: the detector fired");
        Detect(adapter, stream, view);
    } else {
        Fail("no pattern, so no detection");
    }
    CoTaskMemFree(pattern);
    std::printf("  arming pattern freed (task memory)\n");
    if (stream != nullptr) {
        std::printf("  %-30s %lu references left\n", "Release stream", static_cast<unsigned long>(stream->Release()));
    }
}

int Usage() {
    std::fprintf(stderr, "usage: kx_demo MODULE WORK_FOLDER\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return Usage();
    const std::string module_path = argv[1];
    const std::filesystem::path work = argv[2];
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("kx_demo: one enrollment and one detection through %s,\n"
                "driven as the voice-activation service drives it.\n",
                module_path.c_str());

    Heading(1, "Base model store: what the device maker installs");
    const kxtest::SyntheticKeyword keyword = LayOutBaseModelStore(work / "models");

    std::printf("\nThe service loads and registers the module and creates the adapter\n");
    ModuleHost host;
    std::string error;
    if (!host.Load(module_path, &error)) {
        std::fprintf(stderr, "kx_demo: %s\n", error.c_str());
        return 1;
    }
    Expect("DllCanUnloadNow", host.CanUnloadNow(), S_OK, "nothing alive yet");
    Expect("DllRegisterServer", host.RegisterServer(), S_OK);
    std::printf("  %-30s %s\n", "registered InprocServer32", RegisteredServerPath().c_str());
    IKeywordDetectorOemAdapter* adapter = CreateAdapter(host);
    if (adapter != nullptr) {
        Road(work, keyword, adapter);
    } else {
        Fail("no adapter");
    }

    Heading(7, "Release everything");
    if (adapter != nullptr) {
        Expect("DllCanUnloadNow", host.CanUnloadNow(), S_FALSE, "the adapter is still held: the module stays");
        std::printf("  %-30s %lu references left\n", "Release adapter", static_cast<unsigned long>(adapter->Release()));
    }
    Expect("DllCanUnloadNow", host.CanUnloadNow(), S_OK, "everything released: the module may go");
    Expect("DllUnregisterServer", host.UnregisterServer(), S_OK);
    std::printf("  %-30s %s\n", "registered InprocServer32", RegisteredServerPath().c_str());
    if (host.UnloadIfUnused()) {
        std::printf("  module unloaded\n");
    } else {
        host.Unload();
        Fail("the module had to be unloaded by force");
    }
    std::printf("\nkx_demo: %s\n", g_failures == 0 ? "every step gave the expected answer"
                                                  : (std::to_string(g_failures) + " step(s) went wrong").c_str());
    return g_failures == 0 ? 0 : 1;
}
