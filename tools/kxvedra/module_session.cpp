/*
 * Settles which registry file, model root and module file a run uses, then loads the module,
 * creates its adapter and explains calls that fail. The registry file is handed on through the
 * environment variable KXVEDRA_REGISTRY, which the configuration readers and writers here depend
 * on, so it has to be set before any value is read or changed. Open does this first, then sets the
 * trace flags, loads the module and creates the adapter; Prepare and the other adapter calls need
 * an Open that succeeded. Module calls run through Call, whose captured output Explain turns into
 * causes. The destructor undoes it in reverse, ending with the temporary folder.
 */
#include "tools/kxvedra/module_session.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "adapter/configuration.h"
#include "platform/registry.h"
#include "platform/task_memory.h"
#include "platform/media_foundation.h"
#include "platform/module.h"
#include "platform/wide_string.h"
#include "tools/kxvedra/hresult_text.h"

#if !defined(_WIN32)
#include <stdlib.h>
#endif

namespace kxvedra {
namespace fs = std::filesystem;
namespace {

// The configuration the workbench writes when no registry file is named: the
// limits and detector settings a device maker starts from.
constexpr const char* kDefaultConfiguration =
    "\"MaxNumKeywords\"=dword:00000004\n"
    "\"MaxNumUsers\"=dword:00000002\n"
    "\"VedraAppId\"=dword:00000001\n"
    "\"VedraPowerType\"=dword:00000001\n"
    "\"VedraDetectionMode\"=dword:00000004\n"
    "\"DumpSoundModelData\"=dword:00000000\n";

// An unset variable and an empty one both give "", so the callers treat an empty setting as not
// given and go on to the next source.
std::string FromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Replaces a value that is already there (the 1 passed to setenv), which is what lets --registry
// win over an inherited KXVEDRA_REGISTRY. The change lasts for the rest of the process.
void SetEnvironment(const char* name, const std::string& value) {
#if defined(_WIN32)
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

// A string as a .reg file writes it, quotes and backslashes escaped.
std::string RegString(const std::string& text) {
    // For example C:\models comes out as "C:\\models", with the surrounding quotes included.
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// mkdtemp replaces the six X's in place, which is why the pattern is a writable string and is
// itself the result. An empty result means failure, and Open stops on it.
std::string MakeTemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "kxvedra.XXXXXX").string();
#if defined(_WIN32)
    return "";
#else
    if (mkdtemp(pattern.data()) == nullptr) return "";
    return pattern;
#endif
}

// Nothing is checked between the opening and the end: a stream that failed to open or to write
// stays failed, so testing it after the flush covers both. The root goes last, under the same key
// as the default values.
bool WriteDefaultRegistry(const std::string& path, const std::string& root) {
    std::ofstream file(path, std::ios::binary);
    file << "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\"
         << "System\\ControlSet001\\Control\\KxVedraSoundModelDll\\Config]\n"
         << kDefaultConfiguration << "\"BaseSoundModelRootDirPath\"=" << RegString(root) << "\n";
    return static_cast<bool>(file.flush());
}

// Changes whichever file KXVEDRA_REGISTRY names at that moment, so Open points the variable at its
// temporary copy before calling this. Called earlier, it would alter the user's own file.
bool SetRoot(const std::string& root) {
    KxWideString wide;
    if (!KxUtf8ToUtf16(root, &wide)) return false;
    // The size is in bytes and counts the terminating null: for the root "/srv" it is (4 + 1) *
    // sizeof(WCHAR).
    return RegSetKeyValueW(HKEY_LOCAL_MACHINE, kConfigKeyPath, KX_WSTR("BaseSoundModelRootDirPath"), REG_SZ,
                           wide.c_str(), static_cast<DWORD>((wide.size() + 1) * sizeof(WCHAR))) == ERROR_SUCCESS;
}

KxWideString Wide(const char* text) {
    KxWideString wide;
    KxUtf8ToUtf16(text, &wide);
    return wide;
}

// The folder of the running program, as the platform names the program's
// file; empty when it cannot.
fs::path ProgramFolder() {
    std::vector<WCHAR> buffer(4096);
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A length of 0 is a failure, and a length equal to the buffer's size means the name was cut
    // short. Both give an empty path, since a truncated name would point to the wrong folder.
    if (length == 0 || length >= buffer.size()) return {};
    std::string path;
    if (!KxUtf16ToUtf8(KxWideStringView(buffer.data(), length), &path)) return {};
    return fs::path(path).parent_path();
}

// `installed` and `built` are relative to the program's folder. Empty when
// that folder cannot be named: never a path taken from the current folder.
std::string BesideTheProgram(const char* installed, const char* built) {
    const fs::path folder = ProgramFolder();
    if (folder.empty()) return "";
    // Folds the ".." parts by text alone, so the path reads well in messages; nothing on disk is
    // consulted.
    const fs::path installed_path = (folder / installed).lexically_normal();
    const fs::path built_path = (folder / built).lexically_normal();
    std::error_code failure;
    // The built place is taken in one case: it exists and the installed one does not. With both
    // present the installed one wins, and with neither the installed path is returned for the
    // caller's message. The error_code overloads keep an unreadable folder from throwing.
    if (fs::exists(installed_path, failure) || !fs::exists(built_path, failure)) return installed_path.string();
    return built_path.string();
}

}  // namespace

void AddModuleOptions(CLI::App* command, ModuleSettings* settings) {
    command
        ->add_option("--registry", settings->registry,
                     "the registry .reg file that configures the module (default: $KXVEDRA_REGISTRY, else a "
                     "default configuration)")
        ->type_name("FILE");
    command
        ->add_option("--models", settings->models,
                     "the base model store's root folder (default: $KXVEDRA_MODELS, the registry's, else the "
                     "default store beside the program)")
        ->type_name("ROOT");
    command
        ->add_option("--module", settings->module,
                     "the module file (default: $KXVEDRA_MODULE, else the one beside the program)")
        ->type_name("FILE");
    command->add_flag("--show-trace", settings->show_trace, "print the module's trace of every call on standard error");
}

// Holds up to 1023 characters and the terminating null; a longer value makes the query fail and
// reads as absent. A value of another type than REG_SZ is refused too, by RRF_RT_REG_SZ.
bool ReadConfigurationString(const char* name, std::string* value) {
    WCHAR buffer[1024] = {};
    DWORD size = sizeof(buffer);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kConfigKeyPath, Wide(name).c_str(), RRF_RT_REG_SZ, nullptr, buffer, &size) !=
        ERROR_SUCCESS)
        return false;
    return KxUtf16ToUtf8(KxWideStringView(buffer), value);
}

// *value is written on success alone, so a caller's default survives a missing value or one that
// is not a DWORD.
bool ReadConfigurationNumber(const char* name, uint32_t* value) {
    DWORD number = 0, size = sizeof(number);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kConfigKeyPath, Wide(name).c_str(), RRF_RT_REG_DWORD, nullptr, &number,
                     &size) != ERROR_SUCCESS)
        return false;
    *value = number;
    return true;
}

std::string DefaultModulePath() { return BesideTheProgram(KXVEDRA_INSTALLED_MODULE, KXVEDRA_BUILT_MODULE); }

std::string DefaultModelsRoot() { return BesideTheProgram(KXVEDRA_INSTALLED_MODELS, KXVEDRA_BUILT_MODELS); }

// Follows the same order as Open but loads no module. It has a lasting effect: when a registry
// file decides, KXVEDRA_REGISTRY is left pointing to it.
std::string ResolveModelsRoot(const ModuleSettings& settings) {
    if (!settings.models.empty()) return settings.models;
    if (const std::string root = FromEnvironment("KXVEDRA_MODELS"); !root.empty()) return root;
    const std::string registry = !settings.registry.empty() ? settings.registry : FromEnvironment("KXVEDRA_REGISTRY");
    if (!registry.empty()) {
        // ReadConfigurationString looks in the file this variable names, so a file given by
        // --registry has to be put there before the read.
        SetEnvironment("KXVEDRA_REGISTRY", registry);
        std::string root;
        if (ReadConfigurationString("BaseSoundModelRootDirPath", &root)) return root;
        // A registry file that was named but has no root gives "", not the default store, so the
        // caller does not quietly work on a store the registry never mentioned.
        return "";
    }
    return DefaultModelsRoot();
}

// The adapter is released before the module is unloaded, because its code lives in that module.
// Both steps run inside Call so that what the module prints while closing is captured as well. It
// also has to cope with an Open that stopped halfway, hence the tests for a null adapter and an
// empty folder name.
ModuleSession::~ModuleSession() {
    Call([&] {
        if (adapter_ != nullptr) adapter_->Release();
        adapter_ = nullptr;
        host_.Unload();
        return S_OK;
    });
    if (!temporary_folder_.empty()) {
        std::error_code ignored;
        fs::remove_all(temporary_folder_, ignored);
    }
}

// May return false at several points with part of the work done; what was set up by then, such as
// the temporary folder, is left to the destructor.
bool ModuleSession::Open(const ModuleSettings& settings, std::string* error) {
    show_trace_ = settings.show_trace;
    const std::string named_registry =
        !settings.registry.empty() ? settings.registry : FromEnvironment("KXVEDRA_REGISTRY");
    std::string root = !settings.models.empty() ? settings.models : FromEnvironment("KXVEDRA_MODELS");
    std::error_code failure;
    if (!named_registry.empty() && !fs::is_regular_file(named_registry, failure)) {
        *error = "the registry file " + named_registry +
                 (fs::exists(named_registry, failure) ? " is not a file" : " does not exist") + " (it is named by " +
                 (settings.registry.empty() ? "$KXVEDRA_REGISTRY" : "--registry") + ")";
        return false;
    }
    // A file of the workbench's own is needed in two cases: no registry was named, so one is
    // written, or a root was named as well, so a copy is changed. A named registry without a root
    // is used where it lies.
    if (named_registry.empty() || !root.empty()) {
        temporary_folder_ = MakeTemporaryFolder();
        if (temporary_folder_.empty()) {
            *error = "cannot make a temporary folder for the registry file";
            return false;
        }
        registry_ = temporary_folder_ + "/registry.reg";
    }
    if (named_registry.empty()) {
        if (root.empty()) root = DefaultModelsRoot();
        if (!WriteDefaultRegistry(registry_, root)) {
            *error = "cannot write " + registry_;
            return false;
        }
        SetEnvironment("KXVEDRA_REGISTRY", registry_);
    } else if (!root.empty()) {
        fs::copy_file(named_registry, registry_, failure);
        // Set between the copy and SetRoot, because SetRoot writes to the file named here. If the
        // copy failed, the test below stops before SetRoot and the message carries the file
        // system's reason instead of the registry's.
        SetEnvironment("KXVEDRA_REGISTRY", registry_);
        if (failure || !SetRoot(root)) {
            *error = "cannot set BaseSoundModelRootDirPath in a copy of " + named_registry + ": " +
                     (failure ? failure.message() : KxRegistryLastError());
            return false;
        }
    } else {
        registry_ = named_registry;
        SetEnvironment("KXVEDRA_REGISTRY", registry_);
        // Asked straight after the variable is set, so that a file the platform refuses is
        // reported here, before the module is loaded.
        const std::string refused = KxRegistryLastError();
        if (!refused.empty()) {
            *error = refused;
            return false;
        }
    }
    // Read back from the registry rather than taken from root, so models_root() gives what the
    // configuration says in all three cases, and "" when it has no root.
    if (!ReadConfigurationString("BaseSoundModelRootDirPath", &models_)) models_.clear();

    // The module reads the trace session's flags when it registers its
    // provider, that is when it is loaded: every message is asked for, and
    // the capture keeps them off the screen.
    if (FromEnvironment("KXVEDRA_TRACE_FLAGS").empty()) SetEnvironment("KXVEDRA_TRACE_FLAGS", "0xff");
    std::string module = !settings.module.empty() ? settings.module : FromEnvironment("KXVEDRA_MODULE");
    // Remembered before the default fills the name in, because the message for a missing file
    // tells the user whether the path was the default one.
    const bool beside_the_program = module.empty();
    if (beside_the_program) module = DefaultModulePath();
    if (module.empty()) {
        *error =
            "the folder of the running program cannot be named, so no module is found beside it (--module or "
            "$KXVEDRA_MODULE names one)";
        return false;
    }
    if (!fs::exists(module, failure)) {
        *error = "the module file " + module + " does not exist" +
                 (beside_the_program ? " (the one beside the program; --module or $KXVEDRA_MODULE names another)" : "");
        return false;
    }
    std::string reason;
    // Load returns a bool, turned into an HRESULT so that it can run through Call: what the module
    // prints while loading is captured too, and the cause arrives in reason.
    CallResult load = Call([&] { return host_.Load(module, &reason) ? S_OK : E_FAIL; });
    if (FAILED(load.result)) {
        *error = reason;
        return false;
    }
    const CallResult created = Call([&] { return host_.CreateAdapter(&adapter_); });
    // A success code with a null adapter counts as failure as well, so after Open returns true
    // adapter() can be used without a test.
    if (FAILED(created.result) || adapter_ == nullptr) {
        *error = "the module gives no adapter: " + DescribeHresult(created.result);
        return false;
    }
    return true;
}

bool ModuleSession::Prepare(std::vector<uint32_t>* keyword_ids, std::vector<uint16_t>* language_ids,
                            std::string* error) {
    BOOL supports = FALSE;
    KEYWORDID* ids = nullptr;
    LANGID* languages = nullptr;
    ULONG id_count = 0, language_count = 0;
    IMFMediaType* type = nullptr;
    const CallResult call =
        Call([&] { return adapter_->GetCapabilities(&supports, &ids, &id_count, &languages, &language_count, &type); });
    // Copied into the caller's vectors before the arrays are freed. Copying, freeing and releasing
    // all come before the result is tested, so a call that fails after filling some outputs leaks
    // nothing; CoTaskMemFree accepts null.
    if (ids != nullptr) keyword_ids->assign(ids, ids + id_count);
    if (languages != nullptr) language_ids->assign(languages, languages + language_count);
    CoTaskMemFree(ids);
    CoTaskMemFree(languages);
    if (type != nullptr) type->Release();
    // Stricter than FAILED: any other success code, such as S_FALSE, is treated as a failure too.
    if (call.result != S_OK) {
        *error = Explain("GetCapabilities", call);
        return false;
    }
    return true;
}

// Looks for usual causes of a failure and changes nothing. An empty list means that nothing was
// found missing, not that the values suit the module.
std::vector<std::string> ModuleSession::CheckConfiguration() const {
    std::vector<std::string> found;
    std::string root;
    if (!ReadConfigurationString("BaseSoundModelRootDirPath", &root)) {
        found.push_back("the registry " + registry_ + " has no BaseSoundModelRootDirPath in its configuration key");
    } else {
        std::error_code failure;
        if (!fs::exists(root, failure))
            found.push_back("BaseSoundModelRootDirPath names " + root + ", which does not exist");
        else if (!fs::is_directory(root, failure))
            found.push_back("BaseSoundModelRootDirPath names " + root + ", which is not a folder");
    }
    // Presence and type are checked here, not the number itself: a value of 0 passes.
    for (const char* name : {"MaxNumKeywords", "MaxNumUsers", "VedraAppId", "VedraPowerType"}) {
        uint32_t value = 0;
        if (!ReadConfigurationNumber(name, &value))
            found.push_back("the registry " + registry_ + " has no " + name + " (a DWORD) in its configuration key");
    }
    return found;
}

std::string ModuleSession::Explain(const char* method, const CallResult& call) const {
    std::string text = std::string(method) + " failed: " + DescribeHresult(call.result);
    // The module's own errors come first and the findings on the configuration after them, one
    // indented line each. For GetCapabilities, a line starting "GetCapabilities: failed with" is
    // dropped.
    std::vector<std::string> causes = call.output.Errors();
    // The method's own summary line adds nothing to the code above.
    std::erase_if(causes,
                  [&](const std::string& line) { return line.rfind(std::string(method) + ": failed with", 0) == 0; });
    for (const std::string& line : CheckConfiguration()) causes.push_back(line);
    for (const std::string& cause : causes) text += "\n  " + cause;
    return text;
}

// Runs after the capture has ended, or its own lines would be captured. Standard error's lines
// come first and standard output's after them, so the order between the two streams is not kept.
// The flag is shown in decimal: 0x08 appears as "trace 8".
void ModuleSession::ShowTrace(const CapturedOutput& output) {
    for (const TraceLine& line : output.trace)
        std::fprintf(
            stderr, "  | %s\n",
            line.flag != 0 ? ("trace " + std::to_string(line.flag) + ": " + line.text).c_str() : line.text.c_str());
    for (const std::string& line : output.printed) std::fprintf(stderr, "  | %s\n", line.c_str());
}

}  // namespace kxvedra
