// Registration scripts: the registrar's text format for registry keys, as the
// module keeps them in its resources (resources/*.rgs).
//
//   HKCR
//   {
//       NoRemove CLSID
//       {
//           ForceRemove {…} = s 'KxVedraSoundModel Class'
//           {
//               InprocServer32 = s '%MODULE%'
//               {
//                   val ThreadingModel = s 'Apartment'
//               }
//           }
//       }
//   }
//
// A key is a name, optionally prefixed by NoRemove (never removed, only
// descended into), ForceRemove (removed whole before it is written) or Delete
// (removed when registering), optionally followed by "= type value" (its
// default value) and by a braced block of subkeys and "val name = type value"
// lines. Types are s (string) and d (32-bit number). Quoted text uses single
// quotes; '' stands for one quote, %NAME% for a replacement, %% for a percent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com_base.h"

struct ScriptValue {
    enum class Type { kString, kDword };
    std::string name;  // empty for a key's default value
    Type type = Type::kString;
    std::string text;  // UTF-8, for kString
    uint32_t number = 0;
};

struct ScriptKey {
    enum class Mode { kNormal, kNoRemove, kForceRemove, kDelete };
    Mode mode = Mode::kNormal;
    std::string name;  // UTF-8
    bool has_default = false;
    ScriptValue default_value;
    std::vector<ScriptValue> values;
    std::vector<ScriptKey> subkeys;
};

// One top-level block: the hive it names and its keys.
struct ScriptRoot {
    enum class Hive { kClassesRoot, kCurrentUser, kLocalMachine };
    Hive hive = Hive::kClassesRoot;
    std::vector<ScriptKey> keys;
};

// %NAME% replacements offered to a script (NAME without the percent signs).
using ScriptReplacements = std::vector<std::pair<std::string, std::string>>;

// Parses a whole script. A syntax error, an unknown replacement or nesting
// deeper than 32 keys gives E_FAIL and a description in *error (when given).
HRESULT ParseRegistrationScript(std::string_view text, const ScriptReplacements& replacements,
                                std::vector<ScriptRoot>* roots, std::string* error = nullptr);
