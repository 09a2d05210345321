// Registration of the module: the type library's entries, the application
// identifier's script (no keys) and the class registration script, written
// into the registry or removed from it.
//
// Scripts name the class root "HKCR". Machine-wide registration writes it to
// HKEY_LOCAL_MACHINE\Software\Classes (the machine's half of
// HKEY_CLASSES_ROOT); per-user registration to
// HKEY_CURRENT_USER\Software\Classes.
#pragma once

#include <string>
#include <string_view>

#include "adapter/registration_script.h"
#include "platform/com_base.h"

enum class RegistrationScope { kMachine, kCurrentUser };

// Registers (install) or unregisters one script. Registration stops at the
// first failing write and returns it as an HRESULT; unregistration goes on
// past keys that are already gone.
HRESULT ApplyRegistrationScript(std::string_view script, const ScriptReplacements& replacements,
                                RegistrationScope scope, bool install);

// The replacements the module's scripts use: MODULE (the module's file),
// MODULEDIR (its folder) and APPID.
HRESULT ModuleScriptReplacements(ScriptReplacements* replacements);

// DllRegisterServer and DllUnregisterServer in the given scope.
HRESULT RegisterModule(RegistrationScope scope);
HRESULT UnregisterModule(RegistrationScope scope);

// The scripts kept in the module's resources (resources/*.rgs).
std::string_view ClassRegistrationScript();
std::string_view TypeLibraryRegistrationScript();
std::string_view ModuleRegistrationScript();
