// The whole road of one enrollment and one detection through the module, as
// the voice-activation service drives it: capabilities, verification of each
// recording, enrollment into a stream, arming patterns for one and for two
// languages, and the detector's answer read back in both result forms.
//
// The same source runs as a cross-built Windows program under Wine (real
// COM, real streams on global memory, real Media Foundation buffers and
// media types, the real registry) and as a Linux program over the stand-ins;
// scripts/test-wine.sh compares what the two write byte for byte.
//
//   kx_module_road STORE OUT MODULE RECORDING... [--other RECORDING...]
//
// STORE is the base model root written into the configuration key, OUT a
// folder for the results, MODULE the module file (Linux only; "-" on the
// platform, where COM finds it through its registration). RECORDINGs are raw
// 16 kHz mono 16-bit little-endian PCM: those before --other are the keyword
// said by people (verified, then enrolled if accepted), those after it other
// speech (verified only). Writes OUT/results.txt, OUT/user_model_data.bin,
// OUT/arming_one.bin and OUT/arming_two.bin. Exit status 0 when every check
// held.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "adapter/keyword_detector_oem_adapter.h"
#include "platform/registry.h"
#include "platform/task_memory.h"
#include "platform/wide_string.h"
#include "tests/wine/adapter_session.h"

namespace {

// The two languages of the default store and their keywords.
constexpr LANGID kEnglish = 0x0409;
constexpr LANGID kGerman = 0x0407;
constexpr uint32_t kEnglishComputer = 827410841;
constexpr uint32_t kGermanComputer = 1466123705;

// The path is relative to HKEY_LOCAL_MACHINE. FirstMissingKey walks its parts and
// WriteConfiguration creates it, so both must keep using this one constant.
const WCHAR* const kConfigKey = KX_WSTR("System\\ControlSet001\\Control\\KxVedraSoundModelDll\\Config");
// The outermost key of that path that did not exist before the program made
// it (the platform may name its control set only as CurrentControlSet); the
// program removes it again at the end.
KxWideString g_created_key;

// Raised by Check, and once by main when the session does not end well, because the session files
// print their own outcome without touching this counter. It decides the exit status.
int g_failures = 0;
// Collects what Result is given. Check lines go to the console alone, so wording there can change
// without altering results.txt.
std::string g_results;

// A failed check is counted but stops nothing by itself. The condition is handed back so that a
// caller can leave when the next step depends on it.
bool Check(bool condition, const std::string& what) {
    std::printf("  %-58s %s\n", what.c_str(), condition ? "ok" : "FAILED");
    if (!condition) ++g_failures;
    return condition;
}

// The cast matters because HRESULT is signed and %X wants an unsigned value. E_FAIL, for example,
// becomes 0x80004005: ten characters and the terminator, which fit in the 16.
std::string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// One line of the results both builds must agree on.
void Result(const std::string& line) {
    g_results += line + "\n";
    std::printf("  > %s\n", line.c_str());
}

// Binary mode keeps the platform build from turning "\n" into "\r\n", which would break the
// byte-for-byte comparison. A file that cannot be opened also ends in false, since the stream is
// then already in a failed state.
bool WriteFile(const std::string& path, const void* bytes, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

// False means the file could not be opened. An empty file gives true and no bytes, so the caller
// has to test for emptiness itself.
bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Results carry the bare file name so that they do not depend on the folder or the separator style
// of the build: both "a/b.raw" and "a\b.raw" give "b.raw".
std::string BaseName(const std::string& path) {
    const size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

// Reads little-endian without needing alignment. The top byte is widened to unsigned before the
// shift, because as a promoted int a value of 0x80 or more would be shifted into the sign bit. The
// caller makes sure that four bytes are there.
uint32_t U32(const uint8_t* bytes) {
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}
uint16_t U16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }
// Least significant byte first, the order U32 reads: 0x01020304 is appended as 04 03 02 01.
void PutU32(std::vector<uint8_t>* bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes->push_back(static_cast<uint8_t>(value >> (8 * i)));
}
// Appends the 16 bytes as they lie in memory, so the field order and byte order are those of the
// GUID structure on the running machine.
void PutGuid(std::vector<uint8_t>* bytes, const GUID& guid) {
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&guid);
    bytes->insert(bytes->end(), raw, raw + sizeof(GUID));
}

// ---- The configuration key --------------------------------------------------

LSTATUS SetDword(HKEY key, const WCHAR* name, DWORD value) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

// The first prefix of the configuration key's path that is not yet there.
KxWideString FirstMissingKey() {
    // Tries "System", then "System\ControlSet001" and so on, opening one level deeper in each
    // round. If the first two parts and "Control" exist but the next does not, the answer is
    // "System\ControlSet001\Control\KxVedraSoundModelDll". An empty string means that the complete
    // path is already there.
    const KxWideString path = kConfigKey;
    // Taken from a wide literal so that it has the type WCHAR on either build.
    const WCHAR separator = KX_WSTR("\\")[0];
    for (size_t end = path.find(separator);; end = path.find(separator, end + 1)) {
        // When no separator is left, end is npos and substr yields the complete path, so the last
        // key is tested too. The loop returns in that round, before npos + 1 could wrap to 0 and
        // start the search again.
        const KxWideString prefix = path.substr(0, end);
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, prefix.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return prefix;
        RegCloseKey(key);
        if (end == KxWideString::npos) return KxWideString();
    }
}

bool WriteConfiguration(const std::string& store_root) {
    KxWideString root;
    if (!KxUtf8ToUtf16(store_root, &root)) return Check(false, "the store path is UTF-8");
    // This has to come before the key is created, since afterwards no part of the path is missing.
    // An existing configuration makes the function stop here, before it has changed anything, so
    // values that were there earlier are not overwritten or deleted.
    g_created_key = FirstMissingKey();
    if (!Check(!g_created_key.empty(), "the configuration key is not there before the program")) return false;
    HKEY key = nullptr;
    // RegCreateKeyExW also makes the missing keys in between, which is why the removal starts from
    // g_created_key and not from the last key of the path.
    LSTATUS status =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kConfigKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status == ERROR_SUCCESS) {
        const struct {
            const WCHAR* name;
            DWORD value;
        } numbers[] = {
            {KX_WSTR("MaxNumKeywords"), 4}, {KX_WSTR("MaxNumUsers"), 4},        {KX_WSTR("VedraAppId"), 7},
            {KX_WSTR("VedraPowerType"), 1}, {KX_WSTR("VedraDetectionMode"), 2}, {KX_WSTR("DumpSoundModelData"), 0},
        };
        // After the first failure no further value is written, and status keeps that first error
        // for the check at the end.
        for (const auto& number : numbers) {
            if (status == ERROR_SUCCESS) status = SetDword(key, number.name, number.value);
        }
        if (status == ERROR_SUCCESS) {
            // A REG_SZ size is counted in bytes and includes the terminating null: with two-byte
            // characters a path of 10 characters is stored as (10 + 1) * 2 = 22 bytes.
            status = RegSetValueExW(key, KX_WSTR("BaseSoundModelRootDirPath"), 0, REG_SZ,
                                    reinterpret_cast<const BYTE*>(root.c_str()),
                                    static_cast<DWORD>((root.size() + 1) * sizeof(WCHAR)));
        }
        RegCloseKey(key);
    }
    return Check(status == ERROR_SUCCESS, "configuration written to HKLM\\...\\KxVedraSoundModelDll\\Config");
}

// The program leaves the registry as it found it.
bool RemoveConfiguration() {
    // Deletes the outermost created key with everything below it. The name must not be empty; main
    // calls this after WriteConfiguration returned true, which it does not do with an empty name.
    return Check(RegDeleteTreeW(HKEY_LOCAL_MACHINE, g_created_key.c_str()) == ERROR_SUCCESS,
                 "configuration key removed");
}

// ---- Platform objects -------------------------------------------------------

// A recording in a media buffer of the platform, current length = its bytes.
IMFMediaBuffer* RecordingBuffer(const std::vector<uint8_t>& pcm) {
    // The caller owns the returned reference and must release it; failure gives null. The size
    // passed on creation is a capacity, and the new buffer still counts as holding nothing.
    IMFMediaBuffer* buffer = nullptr;
    if (FAILED(MFCreateMemoryBuffer(static_cast<DWORD>(pcm.size()), &buffer))) return nullptr;
    BYTE* data = nullptr;
    DWORD capacity = 0;
    if (FAILED(buffer->Lock(&data, &capacity, nullptr)) || capacity < pcm.size()) {
        buffer->Release();
        return nullptr;
    }
    std::memcpy(data, pcm.data(), pcm.size());
    buffer->Unlock();
    // Without this step the current length would stay 0 and a reader would find an empty buffer,
    // although the samples have been copied.
    if (FAILED(buffer->SetCurrentLength(static_cast<DWORD>(pcm.size())))) {
        buffer->Release();
        return nullptr;
    }
    return buffer;
}

// The whole content of a stream, read from its start.
bool StreamBytes(IStream* stream, std::vector<uint8_t>* bytes) {
    // One zero offset serves both seeks: from the end it reports the size, from the start it
    // rewinds. After a complete read the stream's position is at its end, which matters to whoever
    // uses the same stream next.
    LARGE_INTEGER zero = {};
    ULARGE_INTEGER end = {};
    if (FAILED(stream->Seek(zero, STREAM_SEEK_END, &end))) return false;
    bytes->assign(static_cast<size_t>(end.QuadPart), 0);
    if (FAILED(stream->Seek(zero, STREAM_SEEK_SET, nullptr))) return false;
    ULONG read = 0;
    // An empty stream skips the read, leaves the count at 0 and succeeds with no bytes. Otherwise
    // a short read is a failure, even if the call itself reported success.
    if (!bytes->empty() && FAILED(stream->Read(bytes->data(), static_cast<ULONG>(bytes->size()), &read))) return false;
    return read == bytes->size();
}

// The media type the module must report: 16 kHz mono 16-bit PCM with the
// block alignment 4 and the byte rate 64000 it declares.
bool CheckMediaType(IMFMediaType* reported) {
    // Block alignment and byte rate belong together, 16000 * 4 = 64000, and are deliberately not
    // derived from channels and bits, which would give 2 and 32000. Change them here and in the
    // check at the end together, or the comparison fails.
    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = 16000;
    format.nAvgBytesPerSec = 64000;
    format.nBlockAlign = 4;
    format.wBitsPerSample = 16;
    IMFMediaType* expected = nullptr;
    bool ok = SUCCEEDED(MFCreateMediaType(&expected)) &&
              SUCCEEDED(MFInitMediaTypeFromWaveFormatEx(expected, &format, sizeof(format)));
    DWORD flags = 0;
    // IsEqual answers S_FALSE for types that differ, and that is a success code, so the comparison
    // has to be with S_OK and not through SUCCEEDED.
    ok = ok && reported->IsEqual(expected, &flags) == S_OK;
    if (expected != nullptr) expected->Release();
    // Starting from 0 makes an attribute the type lacks appear as 0 in the results and fail the
    // check below, instead of printing a leftover value.
    UINT32 rate = 0, align = 0, bytes_per_second = 0, bits = 0, channels = 0;
    reported->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate);
    reported->GetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, &align);
    reported->GetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, &bytes_per_second);
    reported->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &bits);
    reported->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels);
    Result("media type: " + std::to_string(rate) + " Hz, " + std::to_string(channels) + " channel, " +
           std::to_string(bits) + " bits, block " + std::to_string(align) + ", " + std::to_string(bytes_per_second) +
           " bytes/s");
    return Check(ok && rate == 16000 && align == 4 && bytes_per_second == 64000 && bits == 16 && channels == 1,
                 "the media type equals one made from the WAVEFORMATEX");
}

// ---- Arming patterns and detection results -----------------------------------

// What a pattern carries for the detector, read back from its bytes.
struct PatternView {
    // A view into the caller's vector, not a copy: that vector must outlive the view and keep its
    // contents. The offsets follow the order header of 68 bytes, model, thresholds of 4 bytes,
    // table, summary. They can be relied on once ReadPattern has returned true.
    const std::vector<uint8_t>* bytes = nullptr;
    uint32_t model_size = 0, thresholds = 0, table_size = 0, summary_size = 0;
    uint32_t keywords = 0, users = 0, pairs = 0;

    size_t ModelOffset() const { return 68; }
    // With one keyword and one pair there are two thresholds, so the table starts at 68 +
    // model_size + 8.
    size_t TableOffset() const { return 68 + model_size + 4 * thresholds; }
    // Counted back from the end, because the summary is the last part.
    size_t SummaryOffset() const { return bytes->size() - summary_size; }
    // Record i: keyword_only, user_recording, keyword, user levels, use count.
    uint32_t Level(uint32_t keyword, int field) const {
        // The table opens with one record of five 32-bit values per keyword. Field 2 of keyword 1
        // lies 20 + 8 = 28 bytes into the table.
        return U32(bytes->data() + TableOffset() + 20 * keyword + 4 * field);
    }
    uint32_t KeywordId(uint32_t keyword) const {
        // After the level records comes a second run of entries, 204 bytes per keyword, each
        // starting with the keyword's ID. Together that makes the 20 + 204 = 224 bytes per keyword
        // that ReadPattern demands.
        return U32(bytes->data() + TableOffset() + 20 * keywords + 204 * keyword);
    }
    // Three 16-bit counts take the first 6 bytes of the summary, then follows one language per
    // keyword; that of keyword 1 is at offset 8.
    LANGID Language(uint32_t keyword) const { return U16(bytes->data() + SummaryOffset() + 6 + 2 * keyword); }
};

// Fills the view and tells whether the parts fit together. The fixed header is read after the
// length test, the summary after the sizes were found to add up. A false result can leave the view
// half filled, so it must not be used then.
bool ReadPattern(const std::vector<uint8_t>& bytes, PatternView* view) {
    if (bytes.size() < 68) return false;
    view->bytes = &bytes;
    view->model_size = U32(&bytes[48]);
    view->thresholds = U32(&bytes[56]);
    view->table_size = U32(&bytes[60]);
    view->summary_size = U32(&bytes[64]);
    // The sum is formed in 64 bits, so large sizes cannot wrap around and match by accident. At
    // least 6 summary bytes are required because the three counts are read next.
    if (U32(&bytes[0]) != bytes.size() || view->summary_size < 6 ||
        68ull + view->model_size + 4ull * view->thresholds + view->table_size + view->summary_size != bytes.size()) {
        return false;
    }
    const uint8_t* summary = bytes.data() + view->SummaryOffset();
    view->keywords = U16(summary);
    view->users = U16(summary + 2);
    view->pairs = U16(summary + 4);
    // For one keyword and one pair this means a table of 224 bytes, a summary of 2 * (1 + 3) = 8
    // bytes and 2 thresholds. A pattern with no keyword is refused.
    return view->keywords != 0 && view->table_size == 224 * view->keywords &&
           view->summary_size == 2 * (view->keywords + 3) && view->thresholds == view->keywords + view->pairs;
}

// The detector's answer for an armed pattern: the level bytes (one per
// keyword, then one per trained pair), with the armed model or without it.
std::vector<uint8_t> DetectionResult(const PatternView& pattern, const std::vector<uint8_t>& levels, bool with_model) {
    const std::vector<uint8_t>& bytes = *pattern.bytes;
    // The raw form states a model size of 0 and leaves out the model bytes; the size field and the
    // data must agree, so both follow from with_model.
    const uint32_t model = with_model ? pattern.model_size : 0;
    std::vector<uint8_t> result;
    // The fixed part is 4 + 16 + 4 + 4 + 16 + 4 + 4 + 4 = 56 bytes. A raw answer with two levels
    // for one keyword comes to 56 + 2 + 224 + 8 = 290 bytes. A field added below has to be counted
    // here as well.
    PutU32(&result, static_cast<uint32_t>(56 + levels.size() + model + pattern.table_size + pattern.summary_size));
    PutGuid(&result, CLSID_KxVedraSoundModel);
    PutU32(&result, 2);  // the level bytes are to be searched
    PutU32(&result, static_cast<uint32_t>(levels.size()));
    PutGuid(&result, CLSID_KxVedraSoundModel);
    PutU32(&result, model);
    PutU32(&result, pattern.table_size);
    PutU32(&result, pattern.summary_size);
    // The levels are not padded, so with two of them the next part begins at offset 58.
    result.insert(result.end(), levels.begin(), levels.end());
    if (with_model) {
        result.insert(result.end(), bytes.begin() + pattern.ModelOffset(),
                      bytes.begin() + pattern.ModelOffset() + model);
    }
    result.insert(result.end(), bytes.begin() + pattern.TableOffset(),
                  bytes.begin() + pattern.TableOffset() + pattern.table_size);
    result.insert(result.end(), bytes.begin() + pattern.SummaryOffset(), bytes.end());
    return result;
}

// Road fills expected values by position, so the order of the members must stay. The defaults
// describe a failure without a keyword.
struct Detection {
    HRESULT hr = E_FAIL;
    KEYWORDID keyword = KwInvalid;
    LANGID language = 0;
    BOOL user = FALSE;
};

// The answer is taken by value because the adapter's parameter is a pointer to a non-const header;
// the call works on a private copy that lives until it returns.
Detection Parse(IKeywordDetectorOemAdapter* adapter, IStream* stream, std::vector<uint8_t> result) {
    Detection d;
    // Both start at 1 so that the check for 0 proves the call has written them. This is demanded
    // for rejected answers too.
    ULONGLONG start = 1, end = 1;
    d.hr = adapter->ParseDetectionResultData(stream, reinterpret_cast<SOUNDDETECTOR_PATTERNHEADER*>(result.data()),
                                             &d.keyword, &d.language, &d.user, &start, &end);
    Check(start == 0 && end == 0, "ParseDetectionResultData gives no timing");
    return d;
}

// Parses one detector answer in both forms and checks the expected outcome.
void ExpectDetection(IKeywordDetectorOemAdapter* adapter, IStream* stream, const std::string& name,
                     const PatternView& pattern, const std::vector<uint8_t>& levels, const Detection& expected) {
    for (bool with_model : {true, false}) {
        const std::string what = name + (with_model ? " (with model)" : " (raw)");
        const Detection d = Parse(adapter, stream, DetectionResult(pattern, levels, with_model));
        // The outcome is recorded before it is judged, so results.txt shows what came back even
        // when the check fails.
        Result("detection " + what + ": " + Hex(d.hr) + " keyword " + std::to_string(d.keyword) + " language " +
               std::to_string(d.language) + " user " + std::to_string(d.user));
        Check(d.hr == expected.hr && d.keyword == expected.keyword && d.language == expected.language &&
                  d.user == expected.user,
              "detection " + what);
    }
}

// ---- The road ---------------------------------------------------------------

struct Inputs {
    std::string store, out, module;
    std::vector<std::string> keyword_recordings, other_recordings;
};

// The selectors are taken by value, which lets callers pass a braced list and still gives the
// adapter a non-const array. On success bytes holds a copy of the pattern that no longer depends
// on the adapter's memory.
bool BuildPattern(IKeywordDetectorOemAdapter* adapter, IStream* stream, std::vector<KEYWORDSELECTOR> selectors,
                  const std::string& file, const std::string& name, std::vector<uint8_t>* bytes) {
    SOUNDDETECTOR_PATTERNHEADER* pattern = nullptr;
    const HRESULT hr =
        adapter->BuildArmingPatternData(stream, selectors.data(), static_cast<ULONG>(selectors.size()), &pattern);
    Result("BuildArmingPatternData " + name + ": " + Hex(hr) + " size " +
           std::to_string(pattern != nullptr ? pattern->Size : 0));
    if (!Check(hr == S_OK && pattern != nullptr, "BuildArmingPatternData " + name)) return false;
    // The length comes from the pattern's own Size field, the same value ReadPattern later
    // compares with the vector's size. The adapter's block is given back with CoTaskMemFree once
    // it has been copied.
    bytes->assign(reinterpret_cast<const uint8_t*>(pattern), reinterpret_cast<const uint8_t*>(pattern) + pattern->Size);
    CoTaskMemFree(pattern);
    return Check(WriteFile(file, bytes->data(), bytes->size()), "pattern written to " + BaseName(file));
}

// Reports through Check and Result and returns nothing. One stream runs through the whole
// function: recordings are verified against it, enrollment fills it, and building patterns and
// parsing answers receive it afterwards, so the steps cannot be reordered freely.
void Road(IKeywordDetectorOemAdapter* adapter, const Inputs& inputs) {
    // Capabilities.
    BOOL supports = FALSE;
    KEYWORDID* keyword_ids = nullptr;
    LANGID* languages = nullptr;
    ULONG keyword_count = 0, language_count = 0;
    IMFMediaType* media_type = nullptr;
    HRESULT hr =
        adapter->GetCapabilities(&supports, &keyword_ids, &keyword_count, &languages, &language_count, &media_type);
    std::string listed;
    bool english = false, german = false;
    for (ULONG i = 0; i < keyword_count; ++i) listed += " " + std::to_string(keyword_ids[i]);
    listed += ";";
    for (ULONG i = 0; i < language_count; ++i) {
        listed += " " + std::to_string(languages[i]);
        // Keyword and language belong together by index, but the two lists have separate counts.
        // The test against keyword_count keeps a longer language list from reading past the
        // keywords.
        english = english || (languages[i] == kEnglish && i < keyword_count && keyword_ids[i] == kEnglishComputer);
        german = german || (languages[i] == kGerman && i < keyword_count && keyword_ids[i] == kGermanComputer);
    }
    Result("GetCapabilities: " + Hex(hr) + " user models " + std::to_string(supports) + " keywords;languages" + listed);
    Check(hr == S_OK && supports == TRUE && keyword_count == 2 && language_count == 2 && english && german,
          "GetCapabilities lists en-US and de-DE \"computer\"");
    // The caller owns both arrays. CoTaskMemFree accepts null, so this also holds when the call
    // failed and left the pointers unset.
    CoTaskMemFree(keyword_ids);
    CoTaskMemFree(languages);
    if (media_type != nullptr) {
        CheckMediaType(media_type);
        media_type->Release();
    } else {
        Check(false, "GetCapabilities returns a media type");
    }

    // Verification of each recording; the accepted keyword recordings enroll.
    IStream* stream = nullptr;
    // TRUE ties the global memory to the stream, so the last Release frees it. Without a stream
    // none of the later steps can run, hence the return.
    if (!Check(SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)), "CreateStreamOnHGlobal")) return;
    std::vector<IMFMediaBuffer*> accepted;
    size_t others_accepted = 0;
    for (int part = 0; part < 2; ++part) {
        for (const std::string& path : part == 0 ? inputs.keyword_recordings : inputs.other_recordings) {
            std::vector<uint8_t> pcm;
            // An unreadable or empty file gives null here, is counted as a failed check and is
            // skipped, while the remaining recordings still run.
            IMFMediaBuffer* buffer = ReadFile(path, &pcm) && !pcm.empty() ? RecordingBuffer(pcm) : nullptr;
            if (!Check(buffer != nullptr, "recording " + BaseName(path) + " in a media buffer")) continue;
            hr = adapter->VerifyUserKeyword(stream, static_cast<KEYWORDID>(kEnglishComputer), kEnglish, -1, buffer);
            Result("VerifyUserKeyword " + BaseName(path) + ": " + Hex(hr));
            // An accepted keyword recording keeps its buffer reference until enrollment is done;
            // the others give theirs back at the end of the round. Exactly S_OK counts as
            // accepted, not just any success code.
            if (hr == S_OK && part == 0) {
                accepted.push_back(buffer);
                continue;
            }
            if (hr == S_OK) ++others_accepted;
            buffer->Release();
        }
    }
    Check(accepted.size() >= 3, "at least 3 keyword recordings verified (" + std::to_string(accepted.size()) + ")");
    // One acceptance among two other recordings still passes, two of two fail. With no other
    // recordings 0 < 0 would be false, so that case is let through separately.
    Check(others_accepted < inputs.other_recordings.size() || inputs.other_recordings.empty(),
          "other speech is not all accepted");

    // Enrollment into the stream.
    const KEYWORDSELECTOR english_selector = {static_cast<KEYWORDID>(kEnglishComputer), kEnglish};
    const KEYWORDSELECTOR german_selector = {static_cast<KEYWORDID>(kGermanComputer), kGerman};
    hr = adapter->ComputeAndAddUserModelData(stream, english_selector, nullptr, accepted.data(),
                                             static_cast<ULONG>(accepted.size()));
    // Whether or not the enrollment succeeded, this ends the references kept during verification.
    // The vector keeps its size, which the result line below still needs.
    for (IMFMediaBuffer* buffer : accepted) buffer->Release();
    std::vector<uint8_t> user_data;
    const bool read = StreamBytes(stream, &user_data);
    Result("ComputeAndAddUserModelData: " + Hex(hr) + " from " + std::to_string(accepted.size()) +
           " recordings, stream " + std::to_string(user_data.size()) + " bytes");
    Check(hr == S_OK && read && !user_data.empty(), "ComputeAndAddUserModelData fills the stream");
    Check(WriteFile(inputs.out + "/user_model_data.bin", user_data.data(), user_data.size()),
          "user model data written to user_model_data.bin");

    // Arming: the enrolled language alone, then both languages.
    std::vector<uint8_t> one_bytes, two_bytes;
    PatternView one, two;
    // The conditions are evaluated left to right, so KeywordId and Language read the bytes only
    // after ReadPattern has accepted them.
    if (BuildPattern(adapter, stream, {english_selector}, inputs.out + "/arming_one.bin", "en-US", &one_bytes) &&
        Check(ReadPattern(one_bytes, &one) && one.keywords == 1 && one.pairs == 1 &&
                  one.KeywordId(0) == kEnglishComputer && one.Language(0) == kEnglish,
              "the en-US pattern arms \"computer\" with the user's pair")) {
        // Fields 2 and 3 are the levels that apply once a user is enrolled. Sending exactly these
        // values tests that reaching a level is enough for a detection.
        const uint8_t keyword_level = static_cast<uint8_t>(one.Level(0, 2));
        const uint8_t user_level = static_cast<uint8_t>(one.Level(0, 3));
        ExpectDetection(adapter, stream, "en-US keyword and user", one, {keyword_level, user_level},
                        {S_OK, static_cast<KEYWORDID>(kEnglishComputer), kEnglish, TRUE});
        // One below on both sides must be refused: levels of 80 and 90, for example, are sent as
        // 79 and 89. This needs levels of at least 1, as 0 - 1 would become 255 in a byte. The
        // expected code is 0x8007001F.
        ExpectDetection(adapter, stream, "en-US below both levels", one,
                        {static_cast<uint8_t>(keyword_level - 1), static_cast<uint8_t>(user_level - 1)},
                        {HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), KwInvalid, 0, FALSE});
    }
    if (BuildPattern(adapter, stream, {english_selector, german_selector}, inputs.out + "/arming_two.bin",
                     "en-US+de-DE", &two_bytes) &&
        Check(ReadPattern(two_bytes, &two) && two.keywords == 2, "the two-language pattern arms both keywords")) {
        // The German record is looked up by its language, so the check does not depend on the
        // order in which the pattern lists the keywords.
        for (uint32_t k = 0; k < two.keywords; ++k) {
            if (two.Language(k) != kGerman) continue;
            // One byte per keyword and then one per pair, with the German keyword's the only one
            // raised. Its level is field 0, the keyword-only one, since nobody enrolled for
            // German; the answer must therefore name no user.
            std::vector<uint8_t> levels(two.keywords + two.pairs, 0);
            levels[k] = static_cast<uint8_t>(two.Level(k, 0));
            ExpectDetection(adapter, stream, "de-DE keyword only", two, levels,
                            {S_OK, static_cast<KEYWORDID>(kGermanComputer), kGerman, FALSE});
        }
    }
    stream->Release();
}

// Recordings go to the keyword list until "--other" appears, and to the other list from then on;
// repeating the option changes nothing. If "--other" comes first, no keyword recording is left and
// the arguments are refused.
bool ParseArguments(int argc, char** argv, Inputs* inputs) {
    if (argc < 5) return false;
    inputs->store = argv[1];
    inputs->out = argv[2];
    inputs->module = argv[3];
    bool other = false;
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "--other") == 0) {
            other = true;
            continue;
        }
        (other ? inputs->other_recordings : inputs->keyword_recordings).push_back(argv[i]);
    }
    return !inputs->keyword_recordings.empty();
}

}  // namespace

// Exit status 2 stands for wrong arguments, 1 for a session that did not start or a failed check.
int main(int argc, char** argv) {
    Inputs inputs;
    if (!ParseArguments(argc, argv, &inputs)) {
        std::fprintf(stderr, "usage: %s STORE OUT MODULE RECORDING... [--other RECORDING...]\n", argv[0]);
        return 2;
    }
    std::printf("kx_module_road: store %s, %zu keyword and %zu other recordings\n", inputs.store.c_str(),
                inputs.keyword_recordings.size(), inputs.other_recordings.size());
    // The session comes before the registry is touched, so leaving here has no configuration to
    // remove.
    if (!BeginAdapterSession(inputs.module)) {
        std::printf("kx_module_road: the session did not start\n");
        return 1;
    }
    if (WriteConfiguration(inputs.store)) {
        IKeywordDetectorOemAdapter* adapter = nullptr;
        const HRESULT hr = CreateAdapterObject(&adapter);
        if (Check(hr == S_OK && adapter != nullptr, "the adapter object is created (" + Hex(hr) + ")")) {
            Road(adapter, inputs);
            // A count of 0 shows that Road left no reference behind. The order matters: the object
            // has to be gone before EndAdapterSession asks whether the module may be unloaded.
            Check(adapter->Release() == 0, "the adapter object is released");
        }
        RemoveConfiguration();
    }
    if (!EndAdapterSession()) ++g_failures;
    // The results are written even after failed checks, so the two builds can still be compared. A
    // failure to write them is counted before the final line and the exit status are formed.
    Check(WriteFile(inputs.out + "/results.txt", g_results.data(), g_results.size()), "results written to results.txt");
    std::printf("kx_module_road: %s (%d failed checks)\n", g_failures == 0 ? "passed" : "FAILED", g_failures);
    return g_failures == 0 ? 0 : 1;
}
