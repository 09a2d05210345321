// kxvedra verify and kxvedra enroll: VerifyUserKeyword on each recording
// (is it good enough to enroll with, and at which level), then, for enroll,
// ComputeAndAddUserModelData with the accepted recordings into a user model
// data file, the file-backed stream the platform would keep. The file is
// replaced only when the enrollment succeeded: the module works on a copy
// beside it, which is renamed over it at the end.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/media_foundation.h"
#include "platform/stream.h"
#include "platform/wide_string.h"
#include "tools/kxvedra/audio_input.h"
#include "tools/kxvedra/base_store.h"
#include "tools/kxvedra/command_line.h"
#include "tools/kxvedra/hresult_text.h"
#include "tools/kxvedra/json_output.h"
#include "tools/kxvedra/model_file.h"
#include "tools/kxvedra/module_session.h"
#include "tools/kxvedra/progress_display.h"
#include "tools/kxvedra/subcommands.h"
#include "tools/kxvedra/user_model_file.h"

namespace kxvedra {
namespace fs = std::filesystem;
namespace {

// VerifyUserKeyword's plain ERROR_NO_MATCH: the verification found no keyword.
constexpr HRESULT kVerifyNoMatch = 1169;

// The exit statuses promised in this text are worked out at the end of Verify, and the default for
// SELECTOR in ChooseKeyword; a change there needs a change here.
const CommandText kVerifyCommand{
    "verify",
    "check recordings for enrollment with VerifyUserKeyword",
    "[--keyword SELECTOR] [--registry FILE] [--models ROOT] [--json] RECORDING...",
    "Runs VerifyUserKeyword through the module on each recording: does it hold the keyword clearly\n"
    "enough to train with? Prints each recording's level and the level the config file requires.\n"
    "SELECTOR is KEYWORDID:LANGID (827410841:0x0409) or PHRASE:LOCALE (computer:en-US); the\n"
    "default is the store's keyword when it offers only one.\n"
    "Exit status: 0 every recording accepted; 3 the module refused one as not good enough (a\n"
    "decision: keyword not found, or its level below the required one), the others accepted; 1 one\n"
    "could not be read or the call failed; 2 usage.",
};

// The default of 3 is written out here and in the help of --min-recordings, so both texts must
// follow kDefaultMinRecordings.
const CommandText kEnrollCommand{
    "enroll",
    "enroll a voice from recordings into a user model data file",
    "--user-data FILE [--keyword SELECTOR] [--min-recordings N] [--registry FILE] [--models ROOT] [--json]\n"
    "       RECORDING...",
    "Verifies each recording as `kxvedra verify` does, then calls ComputeAndAddUserModelData with\n"
    "the accepted ones on the user model data FILE (created when missing; an earlier enrollment of\n"
    "the same keyword in it is replaced). A refused recording gets advice on what to do instead;\n"
    "fewer accepted recordings than --min-recordings (default 3) train nothing. FILE changes only\n"
    "when the enrollment succeeds.\n"
    "Exit status: 0 enrolled; 3 fewer recordings accepted than --min-recordings asks (all of them\n"
    "readable); 1 a recording could not be read or the enrollment failed; 2 usage.",
};

// Fewer accepted recordings than this give a user model that knows one way of
// saying the keyword: the enrollment asks for more instead.
constexpr int kDefaultMinRecordings = 3;

// Filled by the option parser and shared by both commands. Verify does not read user_data and
// min_recordings, which have options under enroll alone.
struct EnrollmentArguments {
    std::string keyword;
    std::string user_data;
    int min_recordings = kDefaultMinRecordings;
    std::vector<std::string> recordings;
    ModuleSettings settings;
    bool json = false;
};

// The outcome for one recording. While `read` is false, `problem` is what counts and `result` says
// nothing; once it is true, the recording is accepted exactly when `result` is S_OK.
struct Verdict {
    std::string file;
    bool read = false;
    std::string problem;  // why it could not be read
    // Compare this with S_OK, not with SUCCEEDED: kVerifyNoMatch is a positive value, which
    // SUCCEEDED would take for success although no keyword was found.
    HRESULT result = E_FAIL;
    int level = -1;  // from the module's trace; -1 when it reported none
    // -1 when the trace gave no requirement; Verify then fills it in from the store's
    // configuration.
    int required = -1;
    std::string cause;  // the module's trace errors, joined
    // Kept after the verification because Enroll builds the training buffers from them and Advice
    // measures them.
    std::vector<int16_t> samples;
    // The module judged the recording and found it wanting (the keyword not
    // found, or its level below the required one), as opposed to a failing call.
    bool refused = false;
};

// What a failure says, the module's errors joined.
std::string Joined(const std::vector<std::string>& lines) {
    // The separator goes in only once there is text before it: "a" and "b" give "a; b", and no
    // lines give an empty string.
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : "; ") + line;
    return text;
}

// The keyword to enroll: the selector, or the first keyword of the first
// language the store offers.
bool ChooseKeyword(const EnrollmentArguments& args, const ModuleSession& session,
                   const std::vector<uint16_t>& languages, KeywordSelection* selection, std::string* phrase,
                   std::string* error) {
    if (!args.keyword.empty()) {
        if (!ResolveSelector(args.keyword, session.models_root(), selection, error)) return false;
    } else {
        // Without a selector the store must offer exactly one keyword.
        std::vector<std::string> choices;
        // The selection is overwritten for each keyword found, so it can be relied on only when
        // the loop met exactly one; any other count throws below. A language folder that cannot be
        // read ends the search with an error, since the count would be incomplete.
        for (uint16_t language : languages) {
            LanguageFolder folder;
            if (!ReadLanguageFolder(session.models_root(), LocaleName(language), &folder, error)) return false;
            for (const ConfiguredKeyword& keyword : folder.keywords) {
                *selection = {keyword.keyword_id, folder.language};
                choices.push_back(keyword.phrase + ":" + folder.locale);
            }
        }
        if (choices.size() != 1) {
            std::string list;
            for (const std::string& choice : choices) list += (list.empty() ? "" : ", ") + choice;
            throw UsageError("the store " + session.models_root() + " offers " + std::to_string(choices.size()) +
                             " keywords (" + list + "): choose one with --keyword");
        }
    }
    // The phrase is looked up for messages and reports, so failing to find it is no error. A
    // selector given as numbers may leave it empty.
    LanguageFolder folder;
    std::string ignored;
    phrase->clear();
    if (ReadLanguageFolder(session.models_root(), LocaleName(selection->language), &folder, &ignored))
        for (const ConfiguredKeyword& keyword : folder.keywords)
            if (keyword.keyword_id == selection->keyword_id) *phrase = keyword.phrase;
    return true;
}

// Each early return leaves `read` false with the reason in `problem`, so one bad recording does
// not stop the others. The module's answer comes in two parts: the HRESULT, and the trace lines
// that session.Call collected, which hold the level and the cause.
Verdict VerifyOne(ModuleSession& session, const KeywordSelection& selection, const std::string& file) {
    Verdict verdict;
    verdict.file = file;
    std::string note;
    if (file == kStandardInputName) {
        verdict.problem = "recordings are files; standard input is not one";
        return verdict;
    }
    if (!ReadWholeAudio(file, &verdict.samples, &note, &verdict.problem)) return verdict;
    if (!note.empty()) std::fprintf(stderr, "kxvedra: %s: %s\n", file.c_str(), note.c_str());
    if (verdict.samples.empty()) {
        verdict.problem = file + ": the recording holds no audio";
        return verdict;
    }
    // Set before the buffer is made and taken back if that fails, so a recording the module never
    // saw does not count as judged.
    verdict.read = true;
    IMFMediaBuffer* buffer = nullptr;
    if (FAILED(KxCreateSampleBuffer(verdict.samples.data(), verdict.samples.size(), &buffer))) {
        verdict.problem = file + ": no media buffer for it (out of memory)";
        verdict.read = false;
        return verdict;
    }
    const CallResult call = session.Call([&] {
        return session.adapter()->VerifyUserKeyword(nullptr, static_cast<KEYWORDID>(selection.keyword_id),
                                                    selection.language, -1, buffer);
    });
    // The reference held here is dropped right after the call, before its result is looked at, so
    // no later path has to release it.
    buffer->Release();
    verdict.result = call.result;
    // Both numbers must parse, otherwise the level and the requirement stay at -1.
    // "VerifyUserKeyword: confidence 41, required 57" gives 41 and 57; if the call returned
    // E_FAIL, the test below makes that a refusal. Should there be several such lines, the last
    // one counts.
    for (const std::string& line : call.output.Starting("VerifyUserKeyword: confidence ")) {
        int level = 0, required = 0;
        if (std::sscanf(line.c_str(), "VerifyUserKeyword: confidence %d, required %d", &level, &required) == 2) {
            verdict.level = level;
            verdict.required = required;
        }
    }
    std::vector<std::string> errors = call.output.Errors();
    // E_FAIL alone cannot tell a poor recording from a broken call, so the trace decides: a level
    // below the requirement, or the keyword end position line with status 3. That line is searched
    // for by its full text, so this must run before the loop below rewrites the statuses.
    verdict.refused =
        call.result == kVerifyNoMatch ||
        (call.result == E_FAIL &&
         ((verdict.level >= 0 && verdict.level < verdict.required) ||
          std::find(errors.begin(), errors.end(), "VerifyUserKeyword: keyword end position status 3") != errors.end()));
    // The "failed with" line is left out of the cause; the reports already give the call's result
    // from `result`.
    std::erase_if(errors, [](const std::string& line) { return line.rfind("VerifyUserKeyword: failed with", 0) == 0; });
    // The library's statuses the adapter traces, by meaning.
    for (std::string& line : errors) {
        // "... status N" at the end of the line: the library's status alone.
        const size_t at = line.rfind(" status ");
        // 8 is the length of " status ", so what remains is the text behind the last such word, or
        // nothing when the line has none.
        const std::string number = at == std::string::npos ? "" : line.substr(at + 8);
        // Rewrites the line only when digits alone follow, and at most five of them, which
        // std::stoul converts without overflow. "... end position status 3" becomes "... end
        // position: " and the library's text for 3; any other line stays as it is.
        if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos && number.size() < 6)
            line = line.substr(0, at) + ": " + LibraryStatusText(static_cast<uint32_t>(std::stoul(number)));
    }
    verdict.cause = Joined(errors);
    return verdict;
}

Json VerdictJson(const Verdict& v) {
    Json json = {{"file", v.file}, {"accepted", v.read && v.result == S_OK}};
    // An unread recording gets the error in place of a result and levels, as the module gave no
    // answer on it.
    if (!v.read) {
        json["error"] = v.problem;
        return json;
    }
    json["result"] = HresultName(v.result);
    // Null stands for a level the module did not report, which keeps it apart from a real level of
    // 0.
    json["level"] = v.level < 0 ? Json(nullptr) : Json(v.level);
    json["required_level"] = v.required < 0 ? Json(nullptr) : Json(v.required);
    if (!v.cause.empty()) json["cause"] = v.cause;
    return json;
}

void PrintVerdict(const Verdict& v) {
    if (!v.read) {
        std::printf("%s: not read: %s\n", v.file.c_str(), v.problem.c_str());
        return;
    }
    // An unknown requirement is left out altogether. Level 72 with 57 required prints as
    // "accepted, level 72 (needs 57)".
    const std::string level = v.level < 0 ? "no level" : "level " + std::to_string(v.level);
    const std::string required = v.required < 0 ? "" : " (needs " + std::to_string(v.required) + ")";
    if (v.result == S_OK) {
        std::printf("%s: accepted, %s%s\n", v.file.c_str(), level.c_str(), required.c_str());
    } else {
        std::printf("%s: rejected, %s%s: %s%s%s\n", v.file.c_str(), level.c_str(), required.c_str(),
                    DescribeHresult(v.result).c_str(), v.cause.empty() ? "" : "; ", v.cause.c_str());
    }
}

// Opens the session, runs GetCapabilities and verifies every recording.
bool VerifyAll(const char* name, const EnrollmentArguments& args, ModuleSession& session, KeywordSelection* selection,
               std::string* phrase, std::vector<Verdict>* verdicts) {
    // The steps run in this order and stop at the first failure, whose text is in `error`:
    // choosing a keyword needs the languages from Prepare, which needs an open session. A
    // UsageError from ChooseKeyword passes through to the caller.
    std::string error;
    std::vector<uint32_t> ids;
    std::vector<uint16_t> languages;
    if (!session.Open(args.settings, &error) || !session.Prepare(&ids, &languages, &error) ||
        !ChooseKeyword(args, session, languages, selection, phrase, &error)) {
        std::fprintf(stderr, "kxvedra %s: %s\n", name, error.c_str());
        return false;
    }
    ProgressDisplay progress(name);
    progress.BarOnly();
    for (size_t i = 0; i < args.recordings.size(); ++i) {
        progress("verifying", i, args.recordings.size());
        // Every recording is verified even after one has failed, so the report covers them all, in
        // command line order.
        verdicts->push_back(VerifyOne(session, *selection, args.recordings[i]));
    }
    progress.Close();
    return true;
}

// The report waits until all recordings are verified, because the requirement missing from some
// verdicts is filled in first.
int Verify(const EnrollmentArguments& args) {
    ModuleSession session;
    KeywordSelection selection;
    std::string phrase;
    std::vector<Verdict> verdicts;
    if (!VerifyAll("verify", args, session, &selection, &phrase, &verdicts)) return kExitFileError;
    // The level the config requires, also where the module refused before
    // it compared a level (no keyword found).
    LanguageFolder folder;
    std::string ignored;
    // Takes the low 16 bits of the configured value, so 0x00010039 would give 57. A requirement
    // from the trace is kept, and if the folder cannot be read the requirement stays unknown.
    if (ReadLanguageFolder(session.models_root(), LocaleName(selection.language), &folder, &ignored))
        for (Verdict& v : verdicts)
            if (v.read && v.required < 0) v.required = static_cast<int>(folder.user_recording_level & 0xFFFF);
    bool failed = false, refused = false;
    // Left out with --json, so that standard output holds nothing but JSON lines.
    if (!args.json)
        std::printf("keyword \"%s\": KEYWORDID %u, LANGID 0x%04X (%s)\n", phrase.c_str(), selection.keyword_id,
                    static_cast<unsigned>(selection.language), LocaleName(selection.language).c_str());
    for (const Verdict& v : verdicts) {
        // A recording counts as failed when it was not read or when its call ended in neither S_OK
        // nor a refusal. The two flags are kept apart because they lead to different exit
        // statuses.
        failed = failed || !v.read || (v.result != S_OK && !v.refused);
        refused = refused || (v.read && v.refused);
        if (!v.read) std::fprintf(stderr, "kxvedra verify: %s\n", v.problem.c_str());
        if (args.json) {
            PrintJsonLine(VerdictJson(v));
        } else {
            PrintVerdict(v);
        }
    }
    // A failure outranks a refusal: with one unreadable file and one refused recording the status
    // is kExitFileError, since not every recording could be judged.
    return failed ? kExitFileError : refused ? kExitRefused : kExitOk;
}

// What a speaker should do about a refused take, from the recording itself
// (length, loudness, clipping, background) and the module's answer.
std::string Advice(const Verdict& v, const std::string& phrase) {
    // The first test that matches gives the advice, so their order matters. Faults that can be
    // measured in the sound come first, as they may explain why the module found no keyword or
    // gave a low level; the module's own answer is used last.
    if (!v.read) return "use a sound file of the keyword (WAV, FLAC, ...)";
    if (v.result == S_OK) return {};
    const std::vector<int16_t>& x = v.samples;
    // 160 samples at 16000 per second make the 10 ms frame.
    constexpr size_t kRate = 16000, kFrame = 160;
    size_t clipped = 0;
    int peak = 0;
    std::vector<double> frames;  // mean square per 10 ms
    // Whole frames only: up to 159 samples at the end are left out of the peak, the clipping count
    // and the frame levels.
    for (size_t start = 0; start + kFrame <= x.size(); start += kFrame) {
        double sum = 0.0;
        for (size_t i = start; i < start + kFrame; ++i) {
            // Widened to int because -32768 has no positive counterpart in 16 bits. It becomes
            // 32768 and so counts as clipped, like 32767.
            const int a = std::abs(static_cast<int>(x[i]));
            peak = std::max(peak, a);
            if (a >= 32767) ++clipped;
            // Summed as double: 160 full-scale squares come to about 1.7e11, too much for a 32-bit
            // integer.
            sum += static_cast<double>(x[i]) * x[i];
        }
        frames.push_back(sum / kFrame);
    }
    // Sorted by energy so that an index is a rank, from the quietest frame to the loudest; their
    // order in time is no longer needed.
    std::sort(frames.begin(), frames.end());
    const std::string again = "say \"" + phrase + "\" again";
    // The limit is 8000 samples, half a second. Past this point there are at least 50 frames, so
    // the indexes at one tenth and nine tenths are valid.
    if (x.size() < kRate / 2 || frames.empty())
        return "too short: start recording, wait a moment, " + again + " and wait a moment before stopping";
    // More than one sample in a thousand: a recording of 16000 samples passes with 16 clipped ones
    // and gets this advice with 17.
    if (clipped * 1000 > x.size())
        return "clipped (too loud): " + again + " a little further from the microphone, or a little softer";
    // A peak of 1000 is about 3 percent of full scale, or -30 dB.
    if (peak < 1000) return "too quiet: " + again + ", a little closer to the microphone and a little louder";
    // Background: the quietest tenth of the recording against its loudest tenth.
    const double quiet = frames[frames.size() / 10] + 1.0, loud = frames[frames.size() * 9 / 10] + 1.0;
    // The frame values are powers, so 15 dB is a ratio of about 32. With 100 frames it compares
    // the sorted entries 10 and 90. The 1.0 added to both avoids a division by zero when the quiet
    // frames are pure silence.
    if (10.0 * std::log10(loud / quiet) < 15.0)
        return "too much background noise: " + again + " in a quiet room, a little closer to the microphone";
    if (v.level < 0) return "no keyword found: " + again + ", clearly and on its own, a little closer, in a quiet room";
    return "not clear enough: " + again + ", a little closer, in a quiet room";
}

// Returns a reference the caller must release, or nullptr when the path does not convert or the
// file does not open. With `create` a new file is made; without it the file must exist and keeps
// its content.
IStream* OpenStreamFile(const std::string& path, bool create) {
    KxWideString wide;
    IStream* stream = nullptr;
    if (!KxUtf8ToUtf16(path, &wide)) return nullptr;
    if (FAILED(SHCreateStreamOnFileEx(wide.c_str(), STGM_READWRITE | (create ? STGM_CREATE : 0), 0, create, nullptr,
                                      &stream)))
        return nullptr;
    return stream;
}

// Runs in stages: check the existing file, verify the recordings, count the accepted ones, train
// on a working copy, then rename the copy over the target. A failure before the rename leaves the
// user's file as it was.
int Enroll(const EnrollmentArguments& args) {
    std::error_code failure;
    // An existing file must be user model data: the module would refuse it
    // only after the recordings were checked, and say less.
    std::string problem;
    if (fs::exists(args.user_data, failure) && !CheckUserModelFile(args.user_data, &problem)) {
        std::fprintf(stderr, "kxvedra enroll: %s\n", problem.c_str());
        return kExitFileError;
    }
    ModuleSession session;
    KeywordSelection selection;
    std::string phrase;
    std::vector<Verdict> verdicts;
    if (!VerifyAll("enroll", args, session, &selection, &phrase, &verdicts)) return kExitFileError;
    // Holds one reference for each accepted recording until `finish` releases them, so every
    // return from here on must go through `finish`, once.
    std::vector<IMFMediaBuffer*> buffers;
    for (Verdict& v : verdicts) {
        if (!v.read) std::fprintf(stderr, "kxvedra enroll: %s\n", v.problem.c_str());
        if (!args.json) PrintVerdict(v);
        if (!args.json && !(v.read && v.result == S_OK)) std::printf("  %s\n", Advice(v, phrase).c_str());
        IMFMediaBuffer* buffer = nullptr;
        if (v.read && v.result == S_OK && SUCCEEDED(KxCreateSampleBuffer(v.samples.data(), v.samples.size(), &buffer)))
            buffers.push_back(buffer);
    }
    Json summary = {{"user_data", args.user_data},
                    {"keyword_id", selection.keyword_id},
                    {"langid", selection.language},
                    {"locale", LocaleName(selection.language)},
                    {"phrase", phrase},
                    {"recordings", Json::array()}};
    // The summary is built before any decision, so an enrollment that is turned down still reports
    // each recording with its advice.
    for (const Verdict& v : verdicts) {
        Json json = VerdictJson(v);
        if (!(v.read && v.result == S_OK)) json["advice"] = Advice(v, phrase);
        summary["recordings"].push_back(json);
    }
    summary["accepted"] = buffers.size();
    summary["min_recordings"] = args.min_recordings;
    // Too few accepted takes is a decision of the module's rules (status 3)
    // unless a take could not even be read.
    const bool unreadable = std::any_of(verdicts.begin(), verdicts.end(), [](const Verdict& v) { return !v.read; });
    // With three needed, two accepted and one unreadable, the status is kExitFileError and not
    // kExitRefused: the unread recording might have been good enough.
    const int refused_status = unreadable ? kExitFileError : kExitRefused;
    // Releases the buffers, completes the summary and gives the exit status. Failures of files and
    // calls use the default status, while the two cases of too few recordings pass refused_status.
    // A failed outcome also goes to standard error, where it is seen when standard output is piped
    // away.
    const auto finish = [&](bool enrolled, const std::string& outcome, int status = kExitFileError) {
        for (IMFMediaBuffer* buffer : buffers) buffer->Release();
        summary["enrolled"] = enrolled;
        summary["outcome"] = outcome;
        if (args.json)
            PrintJsonLine(summary);
        else
            std::printf("%s\n", outcome.c_str());
        if (!enrolled) std::fprintf(stderr, "kxvedra enroll: %s\n", outcome.c_str());
        return enrolled ? kExitOk : status;
    };
    // Handled apart from the count below, whose advice to record a few more times would not help
    // when every take was turned down.
    if (buffers.empty()) return finish(false, "not enrolled: no recording was accepted", refused_status);
    const size_t needed = static_cast<size_t>(args.min_recordings);
    if (buffers.size() < needed) {
        // Cannot wrap below zero, since fewer than `needed` were accepted: two of three needed
        // leaves "1 more time".
        const size_t more = needed - buffers.size();
        return finish(false,
                      "not enrolled: " + std::to_string(buffers.size()) + " of " + std::to_string(verdicts.size()) +
                          " recording" + (verdicts.size() == 1 ? "" : "s") + " accepted, " + std::to_string(needed) +
                          " needed: record the keyword " + std::to_string(more) + " more time" +
                          (more == 1 ? "" : "s") + " and enroll again with all of them",
                      refused_status);
    }

    // The module works on a copy; the copy replaces the file only at the end.
    const fs::path target = args.user_data;
    // The copy lies in the target's own folder, so the final rename stays on one volume.
    // data/me.bin is worked on as data/.me.bin.enrolling.
    const fs::path work = target.parent_path() / ("." + target.filename().string() + ".enrolling");
    // A copy left by an interrupted run must go first, because copy_file without an overwrite
    // option fails when its destination exists.
    fs::remove(work, failure);
    const bool existed = fs::exists(target, failure);
    // The copy brings along what the file already holds, so the module adds to the earlier
    // content. For a new file there is nothing to copy and the stream creates it.
    if (existed) fs::copy_file(target, work, failure);
    if (failure) return finish(false, "not enrolled: cannot copy " + args.user_data + ": " + failure.message());
    IStream* stream = OpenStreamFile(work.string(), !existed);
    if (stream == nullptr) {
        fs::remove(work, failure);
        return finish(false, "not enrolled: cannot create " + work.string());
    }
    const CallResult call = session.Call([&] {
        return session.adapter()->ComputeAndAddUserModelData(
            stream, {static_cast<KEYWORDID>(selection.keyword_id), selection.language}, nullptr, buffers.data(),
            static_cast<ULONG>(buffers.size()));
    });
    // Commits only after a successful call. Otherwise the value stays S_OK, so the message below
    // blames the call and not the file.
    const HRESULT committed = call.result == S_OK ? stream->Commit(STGC_DEFAULT) : S_OK;
    // The stream must be closed before the copy is removed or renamed, as an open handle can block
    // both on Windows.
    stream->Release();
    if (call.result != S_OK || FAILED(committed)) {
        fs::remove(work, failure);
        return finish(false, "not enrolled: " + (call.result != S_OK
                                                     ? session.Explain("ComputeAndAddUserModelData", call)
                                                     : "the file cannot be written: " + DescribeHresult(committed)));
    }
    // This is the one step that changes the user's file. If it fails, the copy is removed and the
    // old file stays.
    fs::rename(work, target, failure);
    if (failure) {
        fs::remove(work, failure);
        return finish(false, "not enrolled: cannot replace " + args.user_data + ": " + failure.message());
    }
    // The confidence is an extra taken from the trace: without a matching line the key is missing
    // from the summary and the enrollment still counts.
    for (const std::string& line : call.output.Starting("ComputeAndAddUserModelData: trained, confidence ")) {
        int confidence = 0;
        if (std::sscanf(line.c_str(), "ComputeAndAddUserModelData: trained, confidence %d", &confidence) == 1)
            summary["training_confidence"] = confidence;
    }
    return finish(true, "enrolled \"" + phrase + "\" (" + LocaleName(selection.language) + ") from " +
                            std::to_string(buffers.size()) + " recording" + (buffers.size() == 1 ? "" : "s") +
                            " into " + args.user_data);
}

// Sets up what both commands share. The options point into *args, and the callback holds a share
// of it, so the arguments live as long as the command can still run.
CLI::App* AddEnrollmentCommand(CLI::App& program, const CommandText& text, std::shared_ptr<EnrollmentArguments> args,
                               int (*run)(const EnrollmentArguments&)) {
    CLI::App* command = AddCommand(program, text, [args, run] { return run(*args); });
    command
        ->add_option("--keyword", args->keyword,
                     "KEYWORDID:LANGID or PHRASE:LOCALE (needed when the store offers several)")
        ->type_name("SELECTOR");
    AddModuleOptions(command, &args->settings);
    command->add_flag("--json", args->json, "JSON lines");
    // Required, so `run` gets at least one recording.
    command->add_option("RECORDING", args->recordings, "sound files of the keyword")->required();
    return command;
}

}  // namespace

void AddVerifyCommand(CLI::App& program) {
    AddEnrollmentCommand(program, kVerifyCommand, std::make_shared<EnrollmentArguments>(), Verify);
}

// Keeps its own share of the arguments so that it can bind the two options verify does not have to
// the same object the callback will read.
void AddEnrollCommand(CLI::App& program) {
    auto args = std::make_shared<EnrollmentArguments>();
    CLI::App* command = AddEnrollmentCommand(program, kEnrollCommand, args, Enroll);
    command->add_option("--user-data", args->user_data, "the user model data file (created when missing)")
        ->required()
        ->type_name("FILE");
    // The lower bound of 1 keeps the conversion to size_t in Enroll valid and means that an
    // enrollment needs at least one accepted recording.
    command
        ->add_option("--min-recordings", args->min_recordings,
                     "accepted recordings needed before the user is trained (default 3)")
        ->type_name("N")
        ->check(IntegerFrom(1, 1000));
}

}  // namespace kxvedra
