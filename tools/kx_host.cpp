// kx_host: plays the voice-activation service against the KxVedraSoundModel
// module. It loads the module, registers it, obtains the class object,
// creates the adapter, asks it for IKeywordDetectorOemAdapter, calls its
// methods, releases everything, checks that the module may be unloaded and
// unregisters it, printing each step and its result.
//
//   kx_host MODULE                     the whole session (make demo)
//   kx_host --register MODULE          DllRegisterServer only
//   kx_host --unregister MODULE        DllUnregisterServer only
//   kx_host --install [user] MODULE    DllInstall(TRUE, "user" or "")
//   kx_host --uninstall [user] MODULE  DllInstall(FALSE, …)
//
//   kx_host --help
//
// The registry is the file named by KXVEDRA_REGISTRY. The exit status is 0
// only when every step gave the expected result.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/media_foundation.h"
#include "platform/registry.h"
#include "platform/stream.h"
#include "platform/task_memory.h"
#include "platform/wide_string.h"
#include "tools/module_host.h"

namespace {

int g_failures = 0;

void Step(const char* what, HRESULT result, HRESULT expected) {
    const bool as_expected = result == expected;
    if (!as_expected) ++g_failures;
    std::printf("  %-34s %s%s\n", what, DescribeResult(result).c_str(),
                as_expected ? "" : ("   <- expected " + DescribeResult(expected)).c_str());
}

// One second of a 440 Hz tone: a recording for the enrollment calls.
IMFMediaBuffer* MakeRecording() {
    std::vector<int16_t> samples(16000);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>(8000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * i / 16000.0));
    }
    IMFMediaBuffer* buffer = nullptr;
    if (FAILED(KxCreateSampleBuffer(samples.data(), samples.size(), &buffer))) return nullptr;
    return buffer;
}

// Calls the five methods the way the service does on a first run: the
// capabilities of the installed store, then the calls a recording of a tone
// must not pass (it is no keyword), a keyword-only pattern for the first
// keyword offered, and a detection result asking for a retry. Every result
// is checked; an unexpected one counts as a failure.
void CallMethods(IKeywordDetectorOemAdapter* adapter) {
    BOOL supports_user_models = FALSE;
    KEYWORDID* keyword_ids = nullptr;
    LANGID* lang_ids = nullptr;
    ULONG keyword_count = 0, language_count = 0;
    IMFMediaType* media_type = nullptr;
    const HRESULT capabilities = adapter->GetCapabilities(&supports_user_models, &keyword_ids, &keyword_count,
                                                          &lang_ids, &language_count, &media_type);
    Step("GetCapabilities", capabilities, S_OK);
    std::printf("  %-34s %lu keywords, %lu languages\n", "", static_cast<unsigned long>(keyword_count),
                static_cast<unsigned long>(language_count));
    const bool offered = capabilities == S_OK && keyword_count > 0 && language_count > 0;
    const KEYWORDSELECTOR selector = {offered ? keyword_ids[0] : static_cast<KEYWORDID>(1),
                                      offered ? lang_ids[0] : static_cast<LANGID>(0x0409)};
    CoTaskMemFree(keyword_ids);
    CoTaskMemFree(lang_ids);
    if (media_type != nullptr) media_type->Release();
    if (!offered) {
        ++g_failures;
        std::printf("  the store offers no keyword: check BaseSoundModelRootDirPath in %s\n",
                    KxRegistryFilePath().c_str());
        return;
    }

    IStream* model_data = nullptr;
    CreateStreamOnHGlobal(nullptr, TRUE, &model_data);
    IMFMediaBuffer* recording = MakeRecording();
    const HRESULT verified = adapter->VerifyUserKeyword(model_data, selector.KeywordId, selector.LangId, -1, recording);
    const bool refused = verified != S_OK;
    if (!refused) ++g_failures;
    std::printf("  %-34s %s%s\n", "VerifyUserKeyword (a tone)", DescribeResult(verified).c_str(),
                refused ? "   refused, as a tone must be" : "   <- expected a refusal");
    IMFMediaBuffer* recordings[] = {recording};
    Step("ComputeAndAddUserModelData (a tone)",
         adapter->ComputeAndAddUserModelData(model_data, selector, nullptr, recordings, 1),
         HRESULT_FROM_WIN32(ERROR_GEN_FAILURE));
    KEYWORDSELECTOR selectors[] = {selector};
    SOUNDDETECTOR_PATTERNHEADER* pattern = nullptr;
    Step("BuildArmingPatternData", adapter->BuildArmingPatternData(model_data, selectors, 1, &pattern), S_OK);
    if (pattern != nullptr) {
        // A result that only asks for a retry: the header alone, its pieces
        // empty; the pattern type is the pattern's own.
        struct {
            ULONG size;
            GUID pattern_type;
            ULONG status, event_size;
            GUID type;
            ULONG model_size, table_size, summary_size;
        } retry = {56, pattern->PatternType, 5, 0, pattern->PatternType, 0, 0, 0};
        static_assert(sizeof(retry) == 56);
        KEYWORDID keyword = KwInvalid;
        LANGID language = 0;
        BOOL user_match = FALSE;
        ULONGLONG start = 1, end = 1;
        Step("ParseDetectionResultData (retry)",
             adapter->ParseDetectionResultData(model_data, reinterpret_cast<SOUNDDETECTOR_PATTERNHEADER*>(&retry),
                                               &keyword, &language, &user_match, &start, &end),
             HRESULT_FROM_WIN32(1237));  // ERROR_RETRY
        CoTaskMemFree(pattern);
    }
    if (recording != nullptr) recording->Release();
    if (model_data != nullptr) model_data->Release();
}

int RunSession(ModuleHost& host) {
    Step("DllCanUnloadNow (nothing alive)", host.CanUnloadNow(), S_OK);
    Step("DllRegisterServer", host.RegisterServer(), S_OK);
    std::printf("  %-34s %s\n", "registered InprocServer32", RegisteredServerPath().c_str());

    IClassFactory* factory = nullptr;
    Step("DllGetClassObject",
         host.GetClassObject(CLSID_KxVedraSoundModel, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    if (factory == nullptr) return 1;
    IUnknown* object = nullptr;
    Step("IClassFactory::CreateInstance",
         factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
    factory->Release();
    if (object == nullptr) return 1;
    IKeywordDetectorOemAdapter* adapter = nullptr;
    Step("QueryInterface(adapter interface)",
         object->QueryInterface(IID_IKeywordDetectorOemAdapter, reinterpret_cast<void**>(&adapter)), S_OK);
    object->Release();
    if (adapter == nullptr) return 1;
    Step("DllCanUnloadNow (adapter alive)", host.CanUnloadNow(), S_FALSE);

    CallMethods(adapter);

    const ULONG left = adapter->Release();
    std::printf("  %-34s %lu references left\n", "Release adapter", static_cast<unsigned long>(left));
    Step("DllCanUnloadNow (all released)", host.CanUnloadNow(), S_OK);
    Step("DllUnregisterServer", host.UnregisterServer(), S_OK);
    std::printf("  %-34s %s\n", "registered InprocServer32", RegisteredServerPath().c_str());
    return 0;
}

constexpr const char* kUsage =
    "usage: kx_host [--register | --unregister | --install [user] | --uninstall [user]] MODULE\n"
    "       kx_host --help\n"
    "Loads MODULE and drives it as the voice-activation service does; without an action, the whole\n"
    "session: registration, the class object, the adapter and its five methods on the base model\n"
    "store the registry file (KXVEDRA_REGISTRY) names. Exit status 0 only when every step gave the\n"
    "expected result.\n";

int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (args.empty() || args.back().rfind("-", 0) == 0) return Usage();
    const std::string module_path = args.back();
    args.pop_back();
    const std::string action = args.empty() ? "" : args[0];
    const bool per_user = args.size() == 2 && args[1] == "user";
    if (args.size() > 2 || (args.size() == 2 && !per_user) ||
        (args.size() == 2 && action != "--install" && action != "--uninstall")) {
        return Usage();
    }

    ModuleHost host;
    std::string error;
    std::printf("kx_host: loading %s\n", module_path.c_str());
    std::printf("kx_host: registry %s\n", KxRegistryFilePath().c_str());
    if (!host.Load(module_path, &error)) {
        std::fprintf(stderr, "kx_host: %s\n", error.c_str());
        return 1;
    }
    int status = 0;
    if (action.empty()) {
        status = RunSession(host);
    } else if (action == "--register") {
        Step("DllRegisterServer", host.RegisterServer(), S_OK);
    } else if (action == "--unregister") {
        Step("DllUnregisterServer", host.UnregisterServer(), S_OK);
    } else if (action == "--install" || action == "--uninstall") {
        Step(action == "--install" ? "DllInstall(TRUE)" : "DllInstall(FALSE)",
             host.Install(action == "--install", per_user ? KX_WSTR("user") : KX_WSTR("")), S_OK);
    } else {
        return Usage();
    }
    const bool unloaded = host.UnloadIfUnused();
    std::printf("kx_host: module %s\n", unloaded ? "unloaded" : "still in use, unloaded by force");
    if (!unloaded) {
        host.Unload();
        ++g_failures;
    }
    if (status == 0 && g_failures != 0) status = 1;
    std::printf("kx_host: %s\n", status == 0 ? "done" : "finished with unexpected results");
    return status;
}
