// The registrar's script reader: the module's own scripts and the syntax
// errors it must refuse rather than half-apply.
#include <gtest/gtest.h>

#include "adapter/registration.h"
#include "adapter/registration_script.h"

namespace {

// The module path holds an apostrophe and a percent sign, both of which mean something in script
// syntax. It shows that replacement text is not scanned again once inserted.
const ScriptReplacements kReplacements = {
    {"MODULE", "/opt/kx/Kx'Vedra%.so"}, {"MODULEDIR", "/opt/kx"}, {"APPID", "{A}"}};

// Searches one level by exact name and does not descend into subkeys. The result points into the
// vector, so it lasts as long as the parsed roots do. It is null when there is no such key, hence
// the ASSERT_NE before each use.
const ScriptKey* Find(const std::vector<ScriptKey>& keys, const std::string& name) {
    for (const ScriptKey& key : keys) {
        if (key.name == name) return &key;
    }
    return nullptr;
}

TEST(RegistrationScript, ClassScriptHasTheClassKeys) {
    std::vector<ScriptRoot> roots;
    std::string error;
    ASSERT_EQ(ParseRegistrationScript(ClassRegistrationScript(), kReplacements, &roots, &error), S_OK) << error;
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0].hive, ScriptRoot::Hive::kClassesRoot);
    const ScriptKey* clsid = Find(roots[0].keys, "CLSID");
    ASSERT_NE(clsid, nullptr);
    // The modes differ on purpose: CLSID is shared with other classes and must survive
    // unregistration, while the class's own key below it is removed whole.
    EXPECT_EQ(clsid->mode, ScriptKey::Mode::kNoRemove);
    ASSERT_EQ(clsid->subkeys.size(), 1u);
    const ScriptKey& server_class = clsid->subkeys[0];
    EXPECT_EQ(server_class.mode, ScriptKey::Mode::kForceRemove);
    const ScriptKey* inproc = Find(server_class.subkeys, "InprocServer32");
    ASSERT_NE(inproc, nullptr);
    EXPECT_EQ(inproc->default_value.text, "/opt/kx/Kx'Vedra%.so") << "replacement text is taken as it is";
    ASSERT_EQ(inproc->values.size(), 1u);
    EXPECT_EQ(inproc->values[0].name, "ThreadingModel");
    EXPECT_EQ(inproc->values[0].text, "Apartment");
    const ScriptKey* progid = Find(roots[0].keys, "KxVedraSoundModel.Object.1.1");
    ASSERT_NE(progid, nullptr);
    EXPECT_EQ(progid->mode, ScriptKey::Mode::kNormal);
}

TEST(RegistrationScript, ModuleScriptHasNoKeys) {
    std::vector<ScriptRoot> roots;
    ASSERT_EQ(ParseRegistrationScript(ModuleRegistrationScript(), kReplacements, &roots), S_OK);
    // The script may name a hive or nothing at all. The loop also passes when no root was parsed.
    for (const ScriptRoot& root : roots) EXPECT_TRUE(root.keys.empty());
}

TEST(RegistrationScript, QuotesPercentsNumbersAndDelete) {
    std::vector<ScriptRoot> roots;
    std::string error;
    // One script covers the quoting and number forms: a doubled apostrophe, a doubled percent
    // sign, a replacement inside text, a quoted decimal number and a bare hexadecimal one that
    // fills all 32 bits.
    const char* script =
        "HKLM\n{\n"
        "  'Key With Spaces' = s 'it''s 100%% %MODULEDIR%'\n"
        "  {\n"
        "    val Count = d '42'\n"
        "    val Mask = d 0xFFFFFFFF\n"
        "  }\n"
        "  Delete Obsolete\n"
        "}\n";
    ASSERT_EQ(ParseRegistrationScript(script, kReplacements, &roots, &error), S_OK) << error;
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0].hive, ScriptRoot::Hive::kLocalMachine);
    ASSERT_EQ(roots[0].keys.size(), 2u);
    const ScriptKey& key = roots[0].keys[0];
    EXPECT_EQ(key.name, "Key With Spaces");
    // Here '' became one apostrophe, %% became one percent sign and %MODULEDIR% became /opt/kx.
    EXPECT_EQ(key.default_value.text, "it's 100% /opt/kx");
    ASSERT_EQ(key.values.size(), 2u);
    EXPECT_EQ(key.values[0].type, ScriptValue::Type::kDword);
    EXPECT_EQ(key.values[0].number, 42u);
    EXPECT_EQ(key.values[1].number, 0xFFFFFFFFu);
    // A Delete entry is kept as a key of its own, in script order, so it comes second after the
    // key with the braces.
    EXPECT_EQ(roots[0].keys[1].mode, ScriptKey::Mode::kDelete);
}

TEST(RegistrationScript, RefusesBrokenScripts) {
    // Each script breaks one rule. The number cases mark the edges: 4294967296 is one more than
    // the 0xFFFFFFFF accepted above, and '12a' must not be read as 12.
    const struct {
        const char* name;
        const char* script;
    } cases[] = {
        {"unknown hive", "HKXX\n{\n}\n"},
        {"missing opening brace", "HKCR\nKey = s 'x'\n"},
        {"missing closing brace", "HKCR\n{\n  Key = s 'x'\n"},
        {"unterminated quote", "HKCR\n{\n  Key = s 'x\n}\n"},
        {"unknown replacement", "HKCR\n{\n  Key = s '%NOWHERE%'\n}\n"},
        {"unterminated replacement", "HKCR\n{\n  Key = s '%MODULE'\n}\n"},
        {"unknown value type", "HKCR\n{\n  Key = q 'x'\n}\n"},
        {"value without data", "HKCR\n{\n  Key = s\n}\n"},
        {"bad number", "HKCR\n{\n  Key = d '12a'\n}\n"},
        {"number too large", "HKCR\n{\n  Key = d '4294967296'\n}\n"},
        {"val without equals", "HKCR\n{\n  Key\n  {\n    val Name s 'x'\n  }\n}\n"},
        {"value directly under a hive", "HKCR\n{\n  val Name = s 'x'\n}\n"},
        {"empty key name", "HKCR\n{\n  '' = s 'x'\n}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The vector starts with one root in it, so finding it empty afterwards proves that a
        // failed parse clears the output and hands back no partial result.
        std::vector<ScriptRoot> roots(1);
        std::string error;
        EXPECT_EQ(ParseRegistrationScript(c.script, kReplacements, &roots, &error), E_FAIL);
        EXPECT_TRUE(roots.empty());
        // The message has to say where the script went wrong, and the test looks for the word that
        // leads to the line number.
        EXPECT_NE(error.find("line "), std::string::npos) << error;
    }
}

TEST(RegistrationScript, RefusesDeepNesting) {
    std::string script = "HKCR\n{\n";
    // Opens k0 to k39 inside one another. The next loop closes all 40 and the last brace closes
    // the hive, so the script is balanced and its depth is what gets it refused.
    for (int i = 0; i < 40; ++i) script += "k" + std::to_string(i) + "\n{\n";
    for (int i = 0; i < 40; ++i) script += "}\n";
    script += "}\n";
    std::vector<ScriptRoot> roots;
    EXPECT_EQ(ParseRegistrationScript(script, kReplacements, &roots), E_FAIL);
}

}  // namespace
