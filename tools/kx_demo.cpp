// kx_demo: the whole road of one enrollment and one detection, run through
// the KxVedraSoundModel module exactly as the voice-activation service
// drives it, with each step printed in plain words.
//
//   kx_demo MODULE WORK_FOLDER STORE DATA_FOLDER
//
// WORK_FOLDER must hold the registry file that KXVEDRA_REGISTRY names, with
// the adapter's configuration key and BaseSoundModelRootDirPath set to
// WORK_FOLDER/models (scripts/demo.sh writes both). The demo copies the base
// model store STORE (the embedded default store models/) there, keeps the
// user model data in WORK_FOLDER/user_model_data.bin and exits non-zero when
// any step does not give the expected answer.
//
// The recordings are people's: DATA_FOLDER is the shared speech data
// (wake-words/computer and wake-words/jarvis). The demo takes them from the
// evaluation share of each folder, which no default model was trained or
// calibrated on. It also plays the hardware keyword detector, which this
// machine lacks: it runs the library's engine on the armed pattern's model
// with the pattern's levels and, when the engine fires, writes the detection
// result block with the adapter's own result writer
// (adapter/detection_result.h).
#include <sndfile.h>

#include <algorithm>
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
#include "engine/voice_wakeup_detector.h"
#include "platform/media_foundation.h"
#include "platform/registry.h"
#include "platform/stream.h"
#include "platform/task_memory.h"
#include "platform/wide_string.h"
#include "sml/sml.h"
#include "store/model_config.h"
#include "store/user_model_stream.h"
#include "tools/module_host.h"

namespace {

constexpr LANGID kLanguage = 0x0409;  // en-US, the language the user enrolls in
constexpr LANGID kSecondLanguage = 0x0407;  // de-DE, armed beside it
constexpr char kLocale[] = "en-US";
constexpr char kSecondLocale[] = "de-DE";
// Goes into the printed text only. The keyword that is verified and armed is the KEYWORDID read
// from the installed config files, and the recording folders are spelled out where they are read.
constexpr char kPhrase[] = "computer";
// Counted from kFirstHeldOutComputer, so files 190 to 194 of the sorted "computer" folder are the
// enrollment recordings and file 195, the next one, is the new speaker of steps 5 and 6.
constexpr int kEnrollmentRecordings = 5;
constexpr size_t kSampleRateHz = 16000;
// The evaluation share of the shared "computer" recordings (by file name
// order): no default model was trained or calibrated on files from here on.
constexpr size_t kFirstHeldOutComputer = 190;
// Used as an index counted from 0, so a folder must hold at least 41 sound files for it to exist.
constexpr size_t kFirstHeldOutOther = 40;   // of the 60 recordings of each other phrase

// The keyword identifiers the store's configuration files give the phrases.
KEYWORDID g_keyword_id = KwInvalid;
// Both identifiers stay KwInvalid until LayOutBaseModelStore has read the copied config files, so
// that step has to come before any call to the adapter.
KEYWORDID g_second_keyword_id = KwInvalid;

// Raised by Report and Fail and turned into the closing line and the exit code by main. Most
// failures do not stop the run, and one wrong step may count more than once: a
// BuildArmingPatternData that fails is counted by Expect and again by ArmAndListen.
int g_failures = 0;

// Prints one call and its result with what it means, or, unless `ok`, what
// was expected instead (and counts the failure).
bool Report(const char* what, HRESULT result, bool ok, const char* meaning, const std::string& expected) {
    // The caller decides `ok`, not this function, because success is not the right answer
    // everywhere: for the "jarvis" recording any result but S_OK is the expected one.
    if (ok) {
        std::printf("  %-30s %s  %s\n", what, DescribeResult(result).c_str(), meaning);
    } else {
        ++g_failures;
        std::printf("  %-30s %s  <- NOT EXPECTED: %s\n", what, DescribeResult(result).c_str(), expected.c_str());
    }
    return ok;
}

// For steps with exactly one right HRESULT. The result is handed back so that a caller can stop
// when the call did not give what the next step needs.
bool Expect(const char* what, HRESULT result, HRESULT expected, const char* meaning = "") {
    // The text for an unexpected result is the description of `expected`, followed by a comma and
    // `meaning` when there is one; with the default empty `meaning` the comma is left out too.
    return Report(what, result, result == expected, meaning, DescribeResult(expected) + (*meaning ? ", " : "") + meaning);
}

// Counts a failure that has no HRESULT to show, such as a missing file or a value that differs
// from the expected one. It only prints and counts, so the caller must still return or skip.
void Fail(const std::string& why) {
    ++g_failures;
    std::printf("  FAILED: %s\n", why.c_str());
}

void Heading(int number, const char* title) {
    std::printf("\n%d. %s\n", number, title);
    std::fflush(stdout);
}

// A file that cannot be opened gives an empty vector, the same as an empty file. The callers
// therefore test the size or search the content and do not ask for an error.
std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Takes both LF and CRLF text and a last line without a line end. "a\r\nb" prints "a" and "b": the
// first line ends at offset 2 and loses its '\r', the second runs from 3 to the end of the text. A
// final line end adds no empty line.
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

// The samples are taken as 16 kHz, which ReadRecording has checked: 24000 samples give "1.50 s".
// The cast comes before the division, so the fraction is kept.
std::string Seconds(size_t samples) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f s", static_cast<double>(samples) / kSampleRateHz);
    return text;
}

// A media buffer holding the samples, as the platform hands recordings over.
IMFMediaBuffer* Buffer(const std::vector<int16_t>& samples) {
    // The caller gets a reference of its own and must Release it. Null means that the failure has
    // already been counted, so callers only skip the recording.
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
    // Matches the tail of the key's header line, so the text in front of it, with the opening
    // bracket, may vary. The start of that line is looked up backwards below.
    const size_t begin = text.find("\\KxVedraSoundModelDll\\Config]");
    if (begin == std::string::npos) {
        Fail("the registry holds no configuration key");
        // The whole file is returned here, so that the printout still shows what the registry does
        // hold.
        return text;
    }
    const size_t line = text.rfind('\n', begin);
    // Without a line end before the match the key stands on the first line of the file, so the
    // text starts at 0.
    const size_t from = line == std::string::npos ? 0 : line + 1;
    // The search starts inside the header line, behind its own opening bracket, so the first "\n["
    // found belongs to the next key. When there is none, the key runs to the end of the file.
    const size_t next = text.find("\n[", begin);
    return text.substr(from, next == std::string::npos ? std::string::npos : next - from);
}

// ---- 1. the base model store -------------------------------------------------

// A 16 kHz mono recording read whole; empty (and the failure counted) when
// the file cannot be read or has another format.
std::vector<int16_t> ReadRecording(const std::filesystem::path& path) {
    SF_INFO info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        // No handle exists after a failed open; with a null handle libsndfile describes the error
        // of that last open.
        Fail("cannot read " + path.string() + ": " + sf_strerror(nullptr));
        return {};
    }
    std::vector<int16_t> samples;
    // Nothing is converted here: the engine and the adapter get the samples as they are in the
    // file, so another rate or a second channel has to be refused.
    if (info.samplerate != static_cast<int>(kSampleRateHz) || info.channels != 1 || info.frames <= 0) {
        Fail(path.string() + " is not a 16 kHz mono recording");
    } else {
        samples.resize(static_cast<size_t>(info.frames));
        // The call counts in frames. With the one channel checked above a frame is one sample, so
        // a buffer of info.frames samples is large enough.
        const sf_count_t read = sf_readf_short(file, samples.data(), info.frames);
        // Cuts the buffer to what was really read, so a file shorter than its header says leaves
        // no zero samples at the end. A negative count is taken as 0.
        samples.resize(static_cast<size_t>(std::max<sf_count_t>(read, 0)));
    }
    sf_close(file);
    return samples;
}

// The sound files of a folder, sorted by name.
std::vector<std::filesystem::path> SortedRecordings(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    // With the error code given, a missing folder does not throw but yields an empty list, which
    // the callers catch by comparing the size with the indexes they need.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string extension = entry.path().extension().string();
        if (entry.is_regular_file() && (extension == ".wav" || extension == ".flac")) files.push_back(entry.path());
    }
    // A directory is listed in no fixed order, and the held-out shares are index ranges in name
    // order. Without the sort a recording that a default model was trained on could end up among
    // those used here.
    std::sort(files.begin(), files.end());
    return files;
}

// The KEYWORDID that a language folder's config gives its first phrase.
KEYWORDID ConfiguredKeywordId(const std::filesystem::path& config) {
    std::ifstream file(config);
    std::string line;
    while (std::getline(file, line)) {
        // rfind with position 0 tests only the beginning of the line. For "KeywordId: 7" the text
        // after the colon is " 7"; strtol skips the blank and gives 7. The first such line with a
        // colon wins, and a file that cannot be read ends in KwInvalid.
        if (line.rfind("KeywordId", 0) == 0 && line.rfind("KeywordIDStr", 0) != 0) {
            const size_t colon = line.find(':');
            if (colon != std::string::npos) return static_cast<KEYWORDID>(std::strtol(line.c_str() + colon + 1, nullptr, 10));
        }
    }
    return KwInvalid;
}

// Copies the default store into the folder the registry names and shows
// what a device maker installs: per language a config file and the model.
bool LayOutBaseModelStore(const std::filesystem::path& store, const std::filesystem::path& models) {
    std::printf("  The default base model store %s, built by `kxvedra build-model` from people's\n"
                "  recordings (en-US \"%s\") and from synthetic voices (de-DE), is installed as:\n",
                store.c_str(), kPhrase);
    std::error_code error;
    // No overwrite option is given, so a file that already exists at the target makes the copy
    // fail. WORK_FOLDER must not hold a model store from an earlier run.
    std::filesystem::copy(store, models, std::filesystem::copy_options::recursive, error);
    if (error) {
        Fail("cannot copy " + store.string() + ": " + error.message());
        return false;
    }
    // Both languages are needed later, en-US to enroll in and de-DE to arm beside it, so a missing
    // config ends the demo here and not halfway through the steps.
    for (const char* locale : {kLocale, kSecondLocale}) {
        const std::filesystem::path language = models / locale;
        const std::vector<uint8_t> config = ReadFile(language / "config");
        if (config.empty()) {
            Fail("the store has no " + std::string(locale) + " folder with a config file");
            return false;
        }
        for (const auto& entry : std::filesystem::directory_iterator(language, error)) {
            std::printf("  %s  (%ju bytes)\n", entry.path().c_str(), static_cast<uintmax_t>(entry.file_size(error)));
        }
        std::printf("  %s:\n", (language / "config").c_str());
        PrintIndented(std::string(config.begin(), config.end()));
    }
    // Read from the copy and not from `store`, because the copy is the folder that the registry
    // names to the adapter.
    g_keyword_id = ConfiguredKeywordId(models / kLocale / "config");
    g_second_keyword_id = ConfiguredKeywordId(models / kSecondLocale / "config");
    std::printf("  the adapter's configuration key in the registry (%s):\n", kx_registry_file_path().c_str());
    PrintIndented(ConfigurationKey());
    return true;
}

// ---- 2. GetCapabilities ------------------------------------------------------

void DescribeMediaType(IMFMediaType* type) {
    GUID major = {}, subtype = {};
    UINT32 channels = 0, rate = 0, bits = 0, block = 0, bytes_per_second = 0;
    // The chain stops at the first attribute that is missing. Nothing is printed then, since the
    // values after it would still be zeros.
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
    // For 16 kHz, one channel and 16 bits these come to 16000 x 2 = 32000 bytes per second and a
    // block of 2 bytes. They are shown only; the check below looks at the type, channels, rate and
    // bits.
    std::printf("                average %u bytes/s, block alignment %u (the values the capture pipeline expects)\n",
                bytes_per_second, block);
    if (!audio || !pcm || channels != 1 || rate != 16000 || bits != 16) Fail("the capture format is not 16 kHz 16-bit mono PCM");
}

void Capabilities(IKeywordDetectorOemAdapter* adapter) {
    // Everything starts as null or 0, so if the call fails without filling them in, the loops and
    // searches below run over empty ranges and end in the failure message.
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
    std::printf("  (0x0409 is en-US, 0x0407 de-DE)\n");
    const bool english = std::find(languages, languages + language_count, kLanguage) != languages + language_count;
    const bool german = std::find(languages, languages + language_count, kSecondLanguage) != languages + language_count;
    const bool keyword = std::find(ids, ids + id_count, g_keyword_id) != ids + id_count;
    // Only the English keyword's identifier is looked for, while both languages must be listed,
    // since step 5 arms them together.
    if (!supports || !keyword || !english || !german) {
        Fail("expected user model support, the en-US keyword's KEYWORDID and LANGIDs 0x0409 and 0x0407");
    }
    if (type != nullptr) {
        DescribeMediaType(type);
        type->Release();
    }
    // The adapter hands both arrays over in task memory and the caller frees them; CoTaskMemFree
    // accepts null, so a failed call needs no branch of its own.
    CoTaskMemFree(ids);
    CoTaskMemFree(languages);
}

// ---- 3. VerifyUserKeyword ----------------------------------------------------

std::vector<IMFMediaBuffer*> VerifyRecordings(IKeywordDetectorOemAdapter* adapter, const std::filesystem::path& data) {
    const std::vector<std::filesystem::path> computer = SortedRecordings(data / "wake-words" / "computer");
    const std::vector<std::filesystem::path> jarvis = SortedRecordings(data / "wake-words" / "jarvis");
    // Each buffer in the list carries a reference that passes to the caller. The list may hold
    // fewer than five, and Road checks the count before it trains.
    std::vector<IMFMediaBuffer*> buffers;
    // The enrollment recordings end at index 194, so 195 "computer" files are enough here. Road
    // asks for one more before it arms.
    if (computer.size() < kFirstHeldOutComputer + kEnrollmentRecordings || jarvis.size() <= kFirstHeldOutOther) {
        Fail("the shared recordings are missing from " + data.string());
        return buffers;
    }
    std::printf("  Five recordings of people saying \"%s\" (held out from the default model; the shared\n"
                "  set names no speakers, so the five are different people standing in for one user):\n",
                kPhrase);
    for (int i = 0; i < kEnrollmentRecordings; ++i) {
        const std::filesystem::path& path = computer[kFirstHeldOutComputer + static_cast<size_t>(i)];
        const std::vector<int16_t> samples = ReadRecording(path);
        IMFMediaBuffer* buffer = samples.empty() ? nullptr : Buffer(samples);
        // ReadRecording or Buffer has counted the failure already. The recording is missing from
        // the list, which later keeps Road from enrolling.
        if (buffer == nullptr) continue;
        const std::string what = path.filename().string() + " (" + Seconds(samples.size()) + ")";
        Expect(what.c_str(), adapter->VerifyUserKeyword(nullptr, g_keyword_id, kLanguage, 0, buffer), S_OK,
               "accepted for enrollment");
        // Added whatever the verification answered: a rejected recording is counted as a failure
        // by Expect but still goes into the training, which needs all five.
        buffers.push_back(buffer);
    }
    std::printf("  One recording of someone saying \"jarvis\", another wake phrase:\n");
    const std::filesystem::path& other = jarvis[kFirstHeldOutOther];
    const std::vector<int16_t> samples = ReadRecording(other);
    if (IMFMediaBuffer* buffer = samples.empty() ? nullptr : Buffer(samples)) {
        const HRESULT result = adapter->VerifyUserKeyword(nullptr, g_keyword_id, kLanguage, 0, buffer);
        // Any result other than S_OK passes as a rejection, because the demo does not depend on
        // which code the adapter chooses.
        Report(other.filename().c_str(), result, result != S_OK, "rejected: not a recording to enroll with",
               "a rejection");
        buffer->Release();
    }
    return buffers;
}

// ---- 4. ComputeAndAddUserModelData -------------------------------------------

void DescribeModel(const uint8_t* bytes, uint32_t size) {
    // The blob is given a writable buffer, while `bytes` points to const data inside the file
    // image, so the model is copied first.
    std::vector<uint8_t> copy(bytes, bytes + size);
    SmlModelBlob blob = {copy.data(), size};
    SmlModelInfo info = {};
    if (sml_get_model_info(&blob, &info) != SML_STATUS_SUCCESS) {
        Fail("the section's model does not decode");
        return;
    }
    // One buffer more than there are users, so the pointer array is not empty even for a model
    // without users. With one user, two buffers are offered and only the first is printed.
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
    // The stream was created empty and enrolled into once, for one keyword, so exactly one user
    // with one trained pair must come out.
    if (info.user_count != 1 || info.pair_count != 1) Fail("expected one enrolled user with one trained pair");
    // Gives back what sml_get_model_info filled in. It has to be reached on each path after a
    // successful call; the early return above comes before there is anything to release.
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
    // The headers, the table and its entries are copied out with memcpy because their offsets in
    // the byte vector need not suit the alignment of the structures.
    std::memcpy(&header, bytes.data(), sizeof(header));
    std::printf("     stream header: magic %s, version 0x%X, length %u\n",
                header.magic == kUserModelStreamMagic ? "\"FMSK\" (right)" : "WRONG", header.version, header.length);
    size_t at = sizeof(header);
    int sections = 0;
    while (at + sizeof(UserModelSectionHeader) <= bytes.size()) {
        UserModelSectionHeader section;
        std::memcpy(&section, bytes.data() + at, sizeof(section));
        const size_t payload = at + sizeof(section);
        // The loop condition guarantees that `payload` is not past the end, so the subtraction
        // cannot wrap. Comparing the size with the bytes that are left, and not adding it to the
        // offset, also keeps a huge payload_size from overflowing. A bad section ends the walk,
        // and the count below then shows it.
        if (section.magic != kUserModelSectionMagic || section.payload_size > bytes.size() - payload) break;
        ++sections;
        std::printf("     section %d: LANGID 0x%04X, base model version %u, payload %u bytes\n", sections,
                    static_cast<unsigned>(section.language), section.model_version, section.payload_size);
        KeywordThresholdTable table = {};
        if (section.payload_size >= sizeof(table)) {
            std::memcpy(&table, bytes.data() + payload, sizeof(table));
            const uint64_t table_size = KeywordThresholdTableSize(table.entry_count);
            // The payload is the table with its entries, followed by the sound model. The table
            // must fit before any entry is read and before the model size is formed as
            // payload_size minus table_size, which would wrap if the table were larger.
            if (table_size <= section.payload_size) {
                std::printf("        keyword table: levels keyword-only %u, user recording %u, keyword %u, user %u;",
                            table.keyword_only_conf_lvl, table.user_recording_conf_lvl, table.keyword_conf_lvl,
                            table.user_conf_lvl);
                for (uint32_t e = 0; e < table.entry_count; ++e) {
                    KeywordEntry entry;
                    std::memcpy(&entry, bytes.data() + payload + sizeof(table) + e * sizeof(entry), sizeof(entry));
                    // The name comes from the file and may fill its whole field without a
                    // terminator; printing it with %s would then read past the entry.
                    entry.KeywordIDStr[sizeof(entry.KeywordIDStr) - 1] = '\0';
                    std::printf(" KEYWORDID %u \"%s\"", entry.KeywordId, entry.KeywordIDStr);
                }
                std::printf("\n");
                DescribeModel(bytes.data() + payload + table_size,
                              section.payload_size - static_cast<uint32_t>(table_size));
            }
        }
        // Moves on by the stated payload size, whether or not the table could be shown. Even an
        // empty payload advances by the section header, so the walk comes to an end.
        at = payload + section.payload_size;
    }
    // The stated length covers the whole stream, header included, so it must equal the size of the
    // file. One section is expected because only en-US was enrolled.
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
    // STGM_CREATE replaces an existing file, so an enrollment left from an earlier run cannot
    // reach this one. If the call fails, `stream` is still null, which Road tests; otherwise Road
    // owns the reference and releases it last.
    Expect("SHCreateStreamOnFileEx", SHCreateStreamOnFileEx(wide.c_str(), STGM_READWRITE | STGM_CREATE, 0, TRUE,
                                                            nullptr, &stream),
           S_OK, "a new, empty file");
    return stream;
}

// ---- 5. BuildArmingPatternData -----------------------------------------------

bool DescribePattern(const SOUNDDETECTOR_PATTERNHEADER* pattern, uint32_t keywords, uint32_t pairs,
                     ArmingPatternView* view) {
    const uint8_t* block = reinterpret_cast<const uint8_t*>(pattern);
    // Fills the view that the later steps read the model and the tables from through view->block,
    // so the pattern must stay allocated for as long as the view is used.
    if (!ReadArmingPattern(block, pattern->Size, view)) {
        Fail("the pattern's sizes do not describe it");
        return false;
    }
    const ArmingPatternHeader& h = view->header;
    const ArmingPatternLayout& layout = view->layout;
    // The sum in figures: two keywords and one pair take 74 + 4 + 460 = 538 bytes beside the
    // model, one keyword and one pair 74 + 4 + 230 = 308.
    std::printf("  pattern: %u bytes = 74 + model %u + 4 x %u pair(s) + 230 x %u keyword(s)\n", h.size, h.model_size,
                layout.pair_count, layout.keyword_count);
    std::printf("  header: application %u, %u Hz, power type %u, detection mode %u (%s), %u threshold(s)\n",
                h.application_id, h.sample_rate, h.power_type, h.detection_mode,
                h.detection_mode == kDetectionModeWithUser || h.detection_mode == kDetectionModeWithUserAlternate
                    ? "keyword and user"
                    : "keyword only",
                h.threshold_count);
    std::printf("  thresholds:");
    // Keywords and pairs share one index: with two keywords and one pair, 0 and 1 are the
    // keywords' thresholds and 2 is the pair's. RunDetector relies on the same order.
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
    // A pattern that reads well but holds other counts is refused too, since the cases to be
    // listened to were chosen for exactly these keywords and pairs.
    if (layout.keyword_count != keywords || layout.pair_count != pairs) {
        Fail("expected " + std::to_string(keywords) + " keyword(s) and " + std::to_string(pairs) +
             " trained pair(s) in the pattern");
        return false;
    }
    return true;
}

// ---- 6. the detector fires ---------------------------------------------------

// A detection result as the hardware detector returns it for `view`: the
// level bytes (the keywords', then the pairs'), the pattern's keyword table
// and model summary and, in the first form, the armed model.
std::vector<uint8_t> DetectionResult(const ArmingPatternView& view, bool with_model, const std::vector<uint8_t>& levels) {
    const ArmingPatternLayout& layout = view.layout;
    // Holds pointers into the pattern and into `levels`, not copies, so both must stay alive until
    // WriteDetectionResult has run.
    DetectionResultContent content;
    content.status = kDetectionStatusLevels;
    content.event = levels.data();
    content.event_size = static_cast<uint32_t>(levels.size());
    // Without the model the result still carries the keyword table and the summary, so the adapter
    // has to identify the keyword from those and the level bytes.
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
    // The size is planned first and the buffer is then filled to exactly that size. A failure in
    // either step gives an empty vector, which Detect reports.
    if (!PlanDetectionResult(content, &total)) return bytes;
    bytes.resize(total);
    if (!WriteDetectionResult(content, bytes.data(), total)) bytes.clear();
    return bytes;
}

// What the software detector saw in one recording.
struct Firing {
    bool fired = false;
    double time_s = 0.0;
    std::vector<uint8_t> levels;  // keywords first, then the pairs
};

// The hardware detector played in software: the library's engine on the
// pattern's model, each keyword at the pattern's level for it and the user
// entries at the pairs' level, run over the recording until it decides.
Firing RunDetector(const ArmingPatternView& view, const std::vector<int16_t>& samples) {
    Firing firing;
    const ArmingPatternLayout& layout = view.layout;
    const KeywordTableView table = PatternKeywordTable(view);
    // Given its full size before the loop, so the name addresses passed to `overrides` stay valid
    // while further entries are read; growing the vector step by step could move them.
    std::vector<KeywordEntry> entries(layout.keyword_count);
    std::vector<KeywordSensitivityOverride> overrides;
    for (uint32_t k = 0; k < layout.keyword_count; ++k) {
        uint32_t level = 0;
        if (!ReadKeywordEntry(table, k, &entries[k]) || !ReadPatternThreshold(view, k, &level)) {
            Fail("the pattern's keyword table cannot be read");
            return firing;
        }
        entries[k].KeywordIDStr[sizeof(entries[k].KeywordIDStr) - 1] = '\0';
        // Limited before the cast to a byte: a threshold of 120 becomes 99, the top of the scale,
        // while 256 without the limit would turn into 0.
        overrides.push_back({entries[k].KeywordIDStr, static_cast<uint8_t>(std::min<uint32_t>(level, 99))});
    }
    uint32_t user_level = kDefaultKeywordSensitivity;
    // The pairs' thresholds follow the keywords', so the first one stands at index keyword_count.
    // The engine takes a single user sensitivity, so the first pair's value serves for all pairs;
    // without pairs the default stays.
    if (layout.pair_count > 0) ReadPatternThreshold(view, layout.keyword_count, &user_level);
    VoiceWakeupDetector detector;
    VoiceWakeupInitParams params;
    params.model = view.block + layout.model_offset;
    params.model_size = layout.model_size;
    // Keyword search; with user verification when the pattern asks for the
    // user (a keyword-only pattern may still carry pairs of another language).
    const uint32_t mode = view.header.detection_mode;
    // The two values differ only in the bit of value 2, which switches the user verification on.
    params.flags = mode == kDetectionModeWithUser || mode == kDetectionModeWithUserAlternate ? 15 : 13;
    params.override_count = static_cast<uint32_t>(overrides.size());
    params.overrides = overrides.data();
    params.user_sensitivity = static_cast<uint8_t>(std::min<uint32_t>(user_level, 99));
    if (detector.Initialize(params) != kDetectorOk) {
        Fail("the engine does not take the pattern's model");
        return firing;
    }
    constexpr size_t kBlock = 160;
    // Blocks of 160 samples are 10 ms each. A remainder shorter than a block at the end of the
    // recording is not fed to the engine.
    for (size_t at = 0; at + kBlock <= samples.size(); at += kBlock) {
        if (detector.Process(samples.data() + at, static_cast<int32_t>(kBlock)) != 0) continue;
        const VoiceWakeupEngine* engine = detector.engine();
        if (engine == nullptr) break;
        if (engine->state == kDetectionDetected) {
            const VoiceWakeupResult& result = detector.GetResult();
            firing.fired = true;
            // The time is the end of the block that brought the decision: with `at` at 15840 it is
            // (15840 + 160) / 16000 = 1.00 s.
            firing.time_s = static_cast<double>(at + kBlock) / kSampleRateHz;
            // Copied, because the result belongs to the detector, which is destroyed when this
            // function returns.
            firing.levels.assign(result.levels, result.levels + result.level_count);
            return firing;
        }
        // For the caller this is the same as a recording that ends without a decision: `fired`
        // stays false and there are no levels.
        if (engine->state == kDetectionRejected) return firing;  // speech, but not an armed keyword
    }
    return firing;
}

// A recording the detector listens to and what it should do with it.
struct Listening {
    std::string who;
    std::filesystem::path path;
    bool fires = false;       // the detector should fire
    // Looked at only when the detector fires, because without a detection there is no result to
    // parse.
    BOOL user_match = FALSE;  // and report this user match
};

void Detect(IKeywordDetectorOemAdapter* adapter, IStream* stream, const ArmingPatternView& view,
            const std::vector<Listening>& cases) {
    for (const Listening& c : cases) {
        const std::vector<int16_t> samples = ReadRecording(c.path);
        if (samples.empty()) continue;
        const Firing firing = RunDetector(view, samples);
        std::printf("  %s (%s, %s):\n", c.who.c_str(), c.path.filename().c_str(), Seconds(samples.size()).c_str());
        if (!firing.fired) {
            std::printf("     the detector stays quiet\n");
            if (c.fires) Fail("the detector should have fired");
            continue;
        }
        std::printf("     the detector fires at %.2f s with levels", firing.time_s);
        for (uint8_t level : firing.levels) std::printf(" %u", static_cast<unsigned>(level));
        std::printf(" (keywords, then pairs)\n");
        // Only counted: the result is parsed all the same, so that the output shows what the
        // adapter makes of the unexpected detection.
        if (!c.fires) Fail("the detector should have stayed quiet");
        // Each detection is handed over in both forms, and the adapter must give the same keyword,
        // language and user match for the two.
        for (bool with_model : {true, false}) {
            std::vector<uint8_t> result = DetectionResult(view, with_model, firing.levels);
            if (result.empty()) {
                Fail("cannot write the detection result");
                continue;
            }
            KEYWORDID keyword = KwInvalid;
            LANGID language = 0;
            BOOL user_match = FALSE;
            ULONGLONG start = 1, end = 1;
            const HRESULT hr = adapter->ParseDetectionResultData(
                stream, reinterpret_cast<SOUNDDETECTOR_PATTERNHEADER*>(result.data()), &keyword, &language,
                &user_match, &start, &end);
            const std::string what = "ParseDetectionResultData (" + std::to_string(result.size()) + " bytes, " +
                                     (with_model ? "with model)" : "raw)");
            Expect(what.c_str(), hr, S_OK);
            std::printf("     KEYWORDID %u, LANGID 0x%04X, user match %s\n", static_cast<unsigned>(keyword),
                        static_cast<unsigned>(language), user_match ? "TRUE" : "FALSE");
            // The keyword and language are the same in each case because the recordings meant to
            // fire all say the English keyword; the German one is armed but not spoken.
            if (keyword != g_keyword_id || language != kLanguage || user_match != c.user_match) {
                Fail(std::string("expected the en-US keyword's KEYWORDID, LANGID 0x0409 and user match ") +
                     (c.user_match ? "TRUE" : "FALSE"));
            }
        }
    }
}

// Arms the detector with `selectors`, shows the pattern and lets the
// detector listen to `cases`.
void ArmAndListen(IKeywordDetectorOemAdapter* adapter, IStream* stream, const std::vector<KEYWORDSELECTOR>& selectors,
                  uint32_t keywords, uint32_t pairs, const std::vector<Listening>& cases) {
    SOUNDDETECTOR_PATTERNHEADER* pattern = nullptr;
    ArmingPatternView view;
    // The adapter takes a writable array, while `selectors` is const.
    std::vector<KEYWORDSELECTOR> copy = selectors;
    // The order of the conditions matters: the view is filled by DescribePattern, so Detect runs
    // only on a pattern that was built, could be read and has the expected counts.
    if (Expect("BuildArmingPatternData",
               adapter->BuildArmingPatternData(stream, copy.data(), static_cast<ULONG>(copy.size()), &pattern), S_OK) &&
        pattern != nullptr && DescribePattern(pattern, keywords, pairs, &view)) {
        std::printf("  The detector listens (the library's engine on the pattern's model at the pattern's levels):\n");
        Detect(adapter, stream, view, cases);
    } else {
        Fail("no pattern, so no detection");
    }
    // Freed only after Detect, whose view and detection results are read out of this block. Null
    // is accepted when no pattern was built.
    CoTaskMemFree(pattern);
    std::printf("  arming pattern freed (task memory)\n");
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
    // The factory is needed for this one object only. Each reference to the module's objects has
    // to be given back for the last DllCanUnloadNow in main to answer S_OK.
    factory->Release();
    return adapter;
}

// Steps 2 to 6 with the adapter the service created.
void Road(const std::filesystem::path& work, const std::filesystem::path& data, IKeywordDetectorOemAdapter* adapter) {
    Heading(2, "GetCapabilities: what the installed base models offer");
    Capabilities(adapter);

    Heading(3, "VerifyUserKeyword: is each enrollment recording good enough?");
    std::vector<IMFMediaBuffer*> recordings = VerifyRecordings(adapter, data);

    Heading(4, "ComputeAndAddUserModelData: train the user on the five recordings");
    const std::filesystem::path stream_path = work / "user_model_data.bin";
    IStream* stream = OpenStreamFile(stream_path);
    // Training goes ahead only with the complete set; a recording that could not be read has
    // already left a gap in the list.
    if (stream == nullptr || recordings.size() != static_cast<size_t>(kEnrollmentRecordings)) {
        Fail("cannot enroll without the stream and five recordings");
    } else {
        std::printf("  The library's consistency check prints the \"var_score for index N: X\" lines below:\n"
                    "  the first recordings serve as references, and each later recording N (counted from 0)\n"
                    "  gets X, the variance of its distances to them (small: the recordings are alike).\n");
        // Sends the explanation out before the library prints its own lines, so that the two
        // appear in the right order.
        std::fflush(stdout);
        LONG end_position = -1;
        Expect("ComputeAndAddUserModelData",
               adapter->ComputeAndAddUserModelData(stream, {g_keyword_id, kLanguage}, &end_position, recordings.data(),
                                                   static_cast<ULONG>(recordings.size())),
               S_OK, "the user is enrolled");
        // Must come before DescribeStreamFile, which opens the file again by its path and sees
        // only what has reached it.
        Expect("IStream::Commit", stream->Commit(STGC_DEFAULT), S_OK, "flushed to the disk");
        DescribeStreamFile(stream_path);
    }
    // Outside the branch above, so the buffers are released whether or not the enrollment took
    // place.
    for (IMFMediaBuffer* recording : recordings) recording->Release();
    std::printf("  the five recordings' media buffers released\n");

    const std::vector<std::filesystem::path> computer = SortedRecordings(data / "wake-words" / "computer");
    const std::vector<std::filesystem::path> snowboy = SortedRecordings(data / "wake-words" / "snowboy");
    // The new speaker is file 195, so the "computer" folder must hold at least 196 files here. The
    // enrollment's outcome is not asked for: without an enrolled user the pattern's counts do not
    // match and the steps below count as failed.
    if (stream == nullptr || computer.size() <= kFirstHeldOutComputer + kEnrollmentRecordings ||
        snowboy.size() <= kFirstHeldOutOther) {
        Fail("no stream or no recordings, so no arming");
    } else {
        // The first file after the five enrollment recordings, so the user was not trained on it,
        // and like them it lies in the held-out share.
        const std::filesystem::path someone_new = computer[kFirstHeldOutComputer + kEnrollmentRecordings];
        const std::filesystem::path enrolled = computer[kFirstHeldOutComputer];
        Heading(5, "BuildArmingPatternData for en-US and de-DE: the keyword alone");
        std::printf("  de-DE has no enrolled user, so the pattern is keyword-only: any speaker's \"%s\" fires it\n",
                    kPhrase);
        // Two keywords but one pair: the English user's pair travels in the pattern although the
        // detection mode leaves the user out. The new speaker therefore fires the detector, and
        // the expected user match is FALSE.
        ArmAndListen(adapter, stream, {{g_keyword_id, kLanguage}, {g_second_keyword_id, kSecondLanguage}}, 2, 1,
                     {{"someone new says \"computer\"", someone_new, true, FALSE},
                      {"someone says \"snowboy\"", snowboy[kFirstHeldOutOther], false, FALSE}});

        Heading(6, "BuildArmingPatternData for en-US alone: the keyword and the enrolled user");
        std::printf("  The pattern asks for the user too. The shared recordings name no speakers, so the\n"
                    "  enrolled user's voice is one of the enrollment recordings; someone else saying the\n"
                    "  keyword is rejected by the user check and the detector stays quiet.\n");
        // With en-US alone the same stream must lead to a pattern that checks the user, so the new
        // speaker who fired the detector in step 5 must now leave it quiet.
        ArmAndListen(adapter, stream, {{g_keyword_id, kLanguage}}, 1, 1,
                     {{"the enrolled user says \"computer\"", enrolled, true, TRUE},
                      {"someone new says \"computer\"", someone_new, false, FALSE}});
    }
    if (stream != nullptr) {
        // Release returns the number of references that remain, so the line shows whether somebody
        // still holds the stream. The stream must not be used after this.
        std::printf("  %-30s %lu references left\n", "Release stream", static_cast<unsigned long>(stream->Release()));
    }
}

int Usage() {
    std::fprintf(stderr, "usage: kx_demo MODULE WORK_FOLDER STORE DATA_FOLDER\n");
    // Tells a wrong command line, 2, from a run in which something went wrong, 1.
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return Usage();
    const std::string module_path = argv[1];
    const std::filesystem::path work = argv[2];
    const std::filesystem::path store = argv[3];
    const std::filesystem::path data = argv[4];
    // Line by line even when the output goes to a pipe or a file, so it keeps its order beside the
    // error stream. It has to be set before the first output.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("kx_demo: one enrollment and one detection through %s,\n"
                "driven as the voice-activation service drives it.\n",
                module_path.c_str());

    Heading(1, "Base model store: what the device maker installs");
    // Comes before the module is loaded, since the adapter finds its base models in this copy and
    // the later steps need the identifiers read from it. Without a store there is nothing to show,
    // so the demo ends at once.
    if (!LayOutBaseModelStore(store, work / "models")) return 1;

    std::printf("\nThe service loads and registers the module and creates the adapter\n");
    ModuleHost host;
    std::string error;
    if (!host.Load(module_path, &error)) {
        std::fprintf(stderr, "kx_demo: %s\n", error.c_str());
        return 1;
    }
    // Asked before any object exists, as the starting point for the same question in step 7.
    Expect("DllCanUnloadNow", host.CanUnloadNow(), S_OK, "nothing alive yet");
    Expect("DllRegisterServer", host.RegisterServer(), S_OK);
    std::printf("  %-30s %s\n", "registered InprocServer32", RegisteredServerPath().c_str());
    IKeywordDetectorOemAdapter* adapter = CreateAdapter(host);
    if (adapter != nullptr) {
        Road(work, data, adapter);
    } else {
        Fail("no adapter");
    }

    Heading(7, "Release everything");
    if (adapter != nullptr) {
        // The adapter is the one object that should be left now, and it alone must keep the module
        // loaded. Release follows only after this answer.
        Expect("DllCanUnloadNow", host.CanUnloadNow(), S_FALSE, "the adapter is still held: the module stays");
        std::printf("  %-30s %lu references left\n", "Release adapter", static_cast<unsigned long>(adapter->Release()));
    }
    // A reference to one of the module's objects that some earlier step failed to give back would
    // show here as S_FALSE.
    Expect("DllCanUnloadNow", host.CanUnloadNow(), S_OK, "everything released: the module may go");
    // Has to come before the unloading, because the function that removes the registration is in
    // the module itself.
    Expect("DllUnregisterServer", host.UnregisterServer(), S_OK);
    std::printf("  %-30s %s\n", "registered InprocServer32", RegisteredServerPath().c_str());
    if (host.UnloadIfUnused()) {
        std::printf("  module unloaded\n");
    } else {
        // Reached when the module still counts itself as in use. It is unloaded all the same, and
        // the failure makes the exit code 1.
        host.Unload();
        Fail("the module had to be unloaded by force");
    }
    // The temporary string lives until the end of the whole printf statement, so the pointer from
    // c_str() is still valid when it is printed.
    std::printf("\nkx_demo: %s\n", g_failures == 0 ? "every step gave the expected answer"
                                                  : (std::to_string(g_failures) + " step(s) went wrong").c_str());
    return g_failures == 0 ? 0 : 1;
}
