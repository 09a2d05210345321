/*
 * Turns registration scripts into registry writes or deletions. A script is parsed into roots
 * holding trees of keys; each root is opened for the requested scope, and its keys are walked
 * recursively, parents before children when installing. Installing stops at the first error, while
 * removal carries on past a failing key and reports the first failure. The module-level functions
 * work out the module's own path and identifier once, then apply the three module scripts in
 * order, or in reverse order to remove them.
 */
#include "adapter/registration.h"

#include <cstdint>
#include <vector>

#include "adapter/adapter_trace.h"
#include "adapter/module_ids.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/wide_string.h"

namespace {

// The class root of a scope, opened for writing (a handle to close), or the
// predefined key itself. Machine-wide classes are written to the machine's
// classes key directly rather than through the merged HKEY_CLASSES_ROOT view,
// which would send them to the user's classes wherever a per-user
// registration already exists.
LSTATUS OpenRoot(ScriptRoot::Hive hive, RegistrationScope scope, bool install, HKEY* root) {
    switch (hive) {
    case ScriptRoot::Hive::kCurrentUser: *root = HKEY_CURRENT_USER; return ERROR_SUCCESS;
    case ScriptRoot::Hive::kLocalMachine: *root = HKEY_LOCAL_MACHINE; return ERROR_SUCCESS;
    case ScriptRoot::Hive::kClassesRoot: break;
    }
    const HKEY hive_key = scope == RegistrationScope::kMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    const WCHAR* classes = KX_WSTR("Software\\Classes");
    // Installing creates the key if it is absent. Removal only opens it, so an absent root comes
    // back as ERROR_FILE_NOT_FOUND, which ApplyRegistrationScript skips.
    if (install) return RegCreateKeyExW(hive_key, classes, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, root, nullptr);
    return RegOpenKeyExW(hive_key, classes, 0, KEY_ALL_ACCESS, root);
}

// Tells the system's fixed keys from handles that OpenRoot opened, since only the latter are to be
// closed.
bool IsPredefined(HKEY key) {
    return key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE;
}

bool Wide(const std::string& text, KxWideString* out) { return KxUtf8ToUtf16(text, out); }

LSTATUS SetValue(HKEY key, const ScriptValue& value) {
    KxWideString name;
    if (!Wide(value.name, &name)) return ERROR_INVALID_DATA;
    // A null name addresses the key's default value, which is how RegisterKey writes default_value
    // when its name is empty.
    const WCHAR* value_name = value.name.empty() ? nullptr : name.c_str();
    if (value.type == ScriptValue::Type::kDword) {
        return RegSetValueExW(key, value_name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value.number),
                              sizeof(value.number));
    }
    KxWideString text;
    if (!Wide(value.text, &text)) return ERROR_INVALID_DATA;
    // The size is in bytes and includes the terminator: "abc" takes (3 + 1) * 2 = 8 bytes.
    return RegSetValueExW(key, value_name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
}

// An absent tree counts as deleted, so a first registration with kForceRemove or a repeated
// unregistration does not fail.
LSTATUS DeleteTree(HKEY parent, const WCHAR* name) {
    const LSTATUS status = RegDeleteTreeW(parent, name);
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

// Writes one key and, through recursion, everything below it. The handle stays open while the
// subkeys are written because it is their parent. Keys written before a failure are left in place.
LSTATUS RegisterKey(HKEY parent, const ScriptKey& key) {
    KxWideString name;
    if (!Wide(key.name, &name)) return ERROR_INVALID_DATA;
    if (key.mode == ScriptKey::Mode::kDelete) return DeleteTree(parent, name.c_str());
    if (key.mode == ScriptKey::Mode::kForceRemove) {
        // The old tree goes first, so values and subkeys the script no longer lists do not
        // survive.
        if (LSTATUS status = DeleteTree(parent, name.c_str()); status != ERROR_SUCCESS) return status;
    }
    HKEY handle = nullptr;
    LSTATUS status = RegCreateKeyExW(parent, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr);
    if (status != ERROR_SUCCESS) return status;
    if (key.has_default) status = SetValue(handle, key.default_value);
    // Both loops test status, so the first failure skips the remaining writes yet still reaches
    // RegCloseKey.
    for (size_t i = 0; status == ERROR_SUCCESS && i < key.values.size(); ++i) status = SetValue(handle, key.values[i]);
    for (size_t i = 0; status == ERROR_SUCCESS && i < key.subkeys.size(); ++i) {
        status = RegisterKey(handle, key.subkeys[i]);
    }
    RegCloseKey(handle);
    return status;
}

// Keys marked NoRemove stay (only what the script lists inside them goes);
// keys marked Delete were removed at registration; any other key goes whole.
LSTATUS UnregisterKey(HKEY parent, const ScriptKey& key) {
    KxWideString name;
    if (!Wide(key.name, &name)) return ERROR_INVALID_DATA;
    if (key.mode == ScriptKey::Mode::kDelete) return ERROR_SUCCESS;
    if (key.mode != ScriptKey::Mode::kNoRemove) return DeleteTree(parent, name.c_str());
    HKEY handle = nullptr;
    LSTATUS status = RegOpenKeyExW(parent, name.c_str(), 0, KEY_ALL_ACCESS, &handle);
    // With the key gone, nothing the script lists beneath it can exist either.
    if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS) return status;
    for (const ScriptValue& value : key.values) {
        KxWideString value_name;
        if (!Wide(value.name, &value_name)) continue;
        const LSTATUS removed = RegDeleteValueW(handle, value_name.c_str());
        // An absent value is no error. Other failures are remembered, first one only, and the loop
        // goes on to remove what it can.
        if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND && status == ERROR_SUCCESS) status = removed;
    }
    for (const ScriptKey& subkey : key.subkeys) {
        const LSTATUS removed = UnregisterKey(handle, subkey);
        if (removed != ERROR_SUCCESS && status == ERROR_SUCCESS) status = removed;
    }
    RegCloseKey(handle);
    return status;
}

// The address of this function tells which module the code is in.
void ModuleAnchor() {}

}  // namespace

HRESULT ApplyRegistrationScript(std::string_view script, const ScriptReplacements& replacements,
                                RegistrationScope scope, bool install) {
    std::vector<ScriptRoot> roots;
    std::string error;
    // The whole script is parsed before the registry is touched, so a malformed script changes
    // nothing.
    if (HRESULT hr = ParseRegistrationScript(script, replacements, &roots, &error); FAILED(hr)) {
        AdapterTraceError("registration script: %s", error.c_str());
        return hr;
    }
    LSTATUS status = ERROR_SUCCESS;
    for (const ScriptRoot& root : roots) {
        HKEY root_key = nullptr;
        LSTATUS opened = OpenRoot(root.hive, scope, install, &root_key);
        if (opened == ERROR_FILE_NOT_FOUND && !install) continue;  // nothing was ever registered there
        if (opened != ERROR_SUCCESS) {
            // A root that cannot be opened for another reason ends the run, even when
            // unregistering.
            status = opened;
            break;
        }
        for (const ScriptKey& key : root.keys) {
            const LSTATUS result = install ? RegisterKey(root_key, key) : UnregisterKey(root_key, key);
            // Keeps the first failure; a later success or a different error does not replace it.
            if (result != ERROR_SUCCESS && status == ERROR_SUCCESS) status = result;
            if (install && status != ERROR_SUCCESS) break;
        }
        // Closed before the break below, so a failed installation does not leak the handle.
        if (!IsPredefined(root_key)) RegCloseKey(root_key);
        if (install && status != ERROR_SUCCESS) break;
    }
    if (status != ERROR_SUCCESS) {
        AdapterTraceError("%s failed with %ld", install ? "registration" : "unregistration", static_cast<long>(status));
    }
    return HRESULT_FROM_WIN32(status);
}

HRESULT ModuleScriptReplacements(ScriptReplacements* replacements) {
    HMODULE module = nullptr;
    // The lookup goes by an address inside this module, so it finds the module itself rather than
    // the host program. The reference count is left unchanged, so no FreeLibrary is owed.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ModuleAnchor), &module)) {
        return HRESULT_FROM_WIN32(GetLastError());
    }
    std::vector<WCHAR> path(1024);
    DWORD length = 0;
    while (true) {
        length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return HRESULT_FROM_WIN32(GetLastError());
        // A truncated path returns the full buffer size, so only a smaller length proves it fits.
        // The buffer doubles from 1024 up to 65536 characters, and a path that fills even that is
        // refused.
        if (length < path.size()) break;
        if (path.size() >= 65536) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
        path.resize(path.size() * 2);
    }
    std::string module_path;
    if (!KxUtf16ToUtf8(KxWideStringView(path.data(), length), &module_path)) return E_FAIL;
    const size_t separator = module_path.find_last_of("/\\");
    // A path of "C:\app\m.dll" gives "C:\app"; one with no separator gives an empty folder.
    const std::string module_dir = separator == std::string::npos ? std::string() : module_path.substr(0, separator);

    // The extra element holds the terminator, which the view passed to the conversion below leaves
    // out.
    WCHAR appid[kKxGuidStringLength + 1];
    KxGuidToString(APPID_KxVedraSoundModel, appid);
    std::string appid_text;
    KxUtf16ToUtf8(KxWideStringView(appid, kKxGuidStringLength), &appid_text);

    *replacements = {{"MODULE", module_path}, {"MODULEDIR", module_dir}, {"APPID", appid_text}};
    return S_OK;
}

// Each step runs only if the one before succeeded. Scripts already applied are not rolled back
// here; DllInstall does that by calling UnregisterModule.
HRESULT RegisterModule(RegistrationScope scope) {
    ScriptReplacements replacements;
    HRESULT hr = ModuleScriptReplacements(&replacements);
    if (SUCCEEDED(hr)) hr = ApplyRegistrationScript(ModuleRegistrationScript(), replacements, scope, true);
    if (SUCCEEDED(hr)) hr = ApplyRegistrationScript(TypeLibraryRegistrationScript(), replacements, scope, true);
    if (SUCCEEDED(hr)) hr = ApplyRegistrationScript(ClassRegistrationScript(), replacements, scope, true);
    AdapterTraceInfo("register (%s): 0x%08X", scope == RegistrationScope::kMachine ? "machine" : "user",
                     static_cast<uint32_t>(hr));
    return hr;
}

HRESULT UnregisterModule(RegistrationScope scope) {
    ScriptReplacements replacements;
    HRESULT hr = ModuleScriptReplacements(&replacements);
    // The scripts cannot be expanded without the replacements, so nothing is removed in this case.
    if (FAILED(hr)) return hr;
    // Everything is removed even when one part fails; the first failure is
    // the result.
    const HRESULT results[] = {
        ApplyRegistrationScript(ClassRegistrationScript(), replacements, scope, false),
        ApplyRegistrationScript(TypeLibraryRegistrationScript(), replacements, scope, false),
        ApplyRegistrationScript(ModuleRegistrationScript(), replacements, scope, false),
    };
    // All three removals have already run while the array was being filled, so leaving the loop
    // early only selects the result.
    for (HRESULT result : results) {
        if (FAILED(result)) {
            hr = result;
            break;
        }
    }
    AdapterTraceInfo("unregister (%s): 0x%08X", scope == RegistrationScope::kMachine ? "machine" : "user",
                     static_cast<uint32_t>(hr));
    return hr;
}
