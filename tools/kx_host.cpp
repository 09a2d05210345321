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
// The registry is the file named by KXVEDRA_REGISTRY.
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
    if (FAILED(kx_create_sample_buffer(samples.data(), samples.size(), &buffer))) return nullptr;
    return buffer;
}

void CallMethods(IKeywordDetectorOemAdapter* adapter) {
    BOOL supports_user_models = FALSE;
    KEYWORDID* keyword_ids = nullptr;
    LANGID* lang_ids = nullptr;
    ULONG keyword_count = 0, language_count = 0;
    IMFMediaType* media_type = nullptr;
    const HRESULT capabilities = adapter->GetCapabilities(&supports_user_models, &keyword_ids, &keyword_count,
                                                          &lang_ids, &language_count, &media_type);
    std::printf("  %-34s %s, %lu keywords, %lu languages\n", "GetCapabilities", DescribeResult(capabilities).c_str(),
                static_cast<unsigned long>(keyword_count), static_cast<unsigned long>(language_count));
    CoTaskMemFree(keyword_ids);
    CoTaskMemFree(lang_ids);
    if (media_type != nullptr) media_type->Release();

    const KEYWORDSELECTOR selector = {static_cast<KEYWORDID>(1), 0x0409};
    IStream* model_data = nullptr;
    CreateStreamOnHGlobal(nullptr, TRUE, &model_data);
    IMFMediaBuffer* recording = MakeRecording();

    std::printf("  %-34s %s\n", "VerifyUserKeyword",
                DescribeResult(adapter->VerifyUserKeyword(model_data, selector.KeywordId, selector.LangId, -1,
                                                          recording))
                    .c_str());
    IMFMediaBuffer* recordings[] = {recording};
    std::printf("  %-34s %s\n", "ComputeAndAddUserModelData",
                DescribeResult(adapter->ComputeAndAddUserModelData(model_data, selector, nullptr, recordings, 1))
                    .c_str());
    KEYWORDSELECTOR selectors[] = {selector};
    SOUNDDETECTOR_PATTERNHEADER* pattern = nullptr;
    std::printf("  %-34s %s\n", "BuildArmingPatternData",
                DescribeResult(adapter->BuildArmingPatternData(model_data, selectors, 1, &pattern)).c_str());
    if (pattern != nullptr) {
        SOUNDDETECTOR_PATTERNHEADER result = *pattern;
        KEYWORDID keyword = KwInvalid;
        LANGID language = 0;
        BOOL user_match = FALSE;
        ULONGLONG start = 1, end = 1;
        std::printf("  %-34s %s\n", "ParseDetectionResultData",
                    DescribeResult(adapter->ParseDetectionResultData(model_data, &result, &keyword, &language,
                                                                      &user_match, &start, &end))
                        .c_str());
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
    Step("DllGetClassObject", host.GetClassObject(CLSID_KxVedraSoundModel, IID_IClassFactory,
                                                  reinterpret_cast<void**>(&factory)),
         S_OK);
    if (factory == nullptr) return 1;
    IUnknown* object = nullptr;
    Step("IClassFactory::CreateInstance", factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)),
         S_OK);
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

int Usage() {
    std::fprintf(stderr,
                 "usage: kx_host [--register | --unregister | --install [user] | --uninstall [user]] MODULE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return Usage();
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
    std::printf("kx_host: registry %s\n", kx_registry_file_path().c_str());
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
