// Registration writes the registration script's keys and the type library's
// entries into the registry (machine-wide, or the current user's classes for
// DllInstall with "user") and removes them again.
#include <fstream>
#include <sstream>

#include "adapter/module_ids.h"
#include "module_fixture.h"
#include "platform/registry.h"
#include "platform/wide_string.h"

namespace {

// The buffer has one place more than the text for the terminator, which the view passed on leaves
// out. The result keeps its braces, as the registry keys and values need them.
std::string GuidText(const GUID& guid) {
    WCHAR text[kKxGuidStringLength + 1];
    KxGuidToString(guid, text);
    std::string narrow;
    KxUtf16ToUtf8(KxWideStringView(text, kKxGuidStringLength), &narrow);
    return narrow;
}

const std::string kClsid = GuidText(CLSID_KxVedraSoundModel);
const std::string kLibid = GuidText(LIBID_KxVedraSoundModelLib);
const std::string kDiid = GuidText(DIID_KeywordDetectorOemAdapterEvents);

// Where a scope's class keys live.
constexpr const char* kMachineClasses = "Software\\Classes\\";

// Adds helpers that look at the registry from the test's side, through the registry calls rather
// than through the module, so that what the module wrote is checked independently.
class Registration : public ModuleTest {
protected:
    // A string value under `root`\`key`, or "(missing)".
    static std::string Read(HKEY root, const std::string& key, const char* value = nullptr) {
        // The size passed is in bytes, 2048 for 1024 two-byte characters. RRF_RT_REG_SZ makes a
        // value of another type fail, so it reads as "(missing)" just like an absent key or a text
        // too long for the buffer. A null value name asks for the key's default value.
        KxWideString wide_key, wide_value;
        KxUtf8ToUtf16(key, &wide_key);
        if (value != nullptr) KxUtf8ToUtf16(value, &wide_value);
        WCHAR data[1024] = {};
        DWORD size = sizeof(data);
        if (RegGetValueW(root, wide_key.c_str(), value != nullptr ? wide_value.c_str() : nullptr, RRF_RT_REG_SZ,
                         nullptr, data, &size) != ERROR_SUCCESS) {
            return "(missing)";
        }
        std::string text;
        KxUtf16ToUtf8(KxWideStringView(data), &text);
        return text;
    }
    // Opens the key for reading and closes it at once. A failure of whatever kind counts as
    // absent.
    static bool Exists(HKEY root, const std::string& key) {
        KxWideString wide_key;
        KxUtf8ToUtf16(key, &wide_key);
        HKEY handle = nullptr;
        if (RegOpenKeyExW(root, wide_key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
        RegCloseKey(handle);
        return true;
    }
    // The class root of a scope as an open location: (hive, prefix).
    static std::pair<HKEY, std::string> Machine() { return {HKEY_LOCAL_MACHINE, kMachineClasses}; }
    static std::pair<HKEY, std::string> User() { return {HKEY_CURRENT_USER, "Software\\Classes\\"}; }

    // One key, the versioned ProgID, stands for the whole registration of a scope. The tests of
    // the written keys check the rest.
    static bool Registered(const std::pair<HKEY, std::string>& scope) {
        return Exists(scope.first, scope.second + "KxVedraSoundModel.Object.1.1");
    }

    // Replaces the whole file, so earlier content is gone. The body holds just the sections, as
    // the header is added here. The module is already loaded by then, so the tests rely on its
    // next call seeing the new content.
    void WriteRegistry(const std::string& body) {
        std::ofstream(registry_, std::ios::trunc) << "Windows Registry Editor Version 5.00\r\n\r\n" << body;
    }
    // The raw text of the file, for checking that a failed call did not rewrite it.
    std::string RegistryText() const {
        std::ifstream in(registry_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(Registration, RegisterServerWritesTheClassKeys) {
    ASSERT_EQ(host_.RegisterServer(), S_OK);
    const auto [hive, classes] = Machine();
    const std::string clsid_key = classes + "CLSID\\" + kClsid;
    EXPECT_EQ(Read(hive, classes + "KxVedraSoundModel.Object.1.1"), "KxVedraSoundModel Class");
    // The links run both ways: the ProgID key leads to the class id here, and the class key leads
    // back to the ProgID below.
    EXPECT_EQ(Read(hive, classes + "KxVedraSoundModel.Object.1.1\\CLSID"), kClsid);
    EXPECT_EQ(Read(hive, classes + "KxVedraSoundModel.Object.1"), "KxVedraSoundModel Class");
    EXPECT_EQ(Read(hive, classes + "KxVedraSoundModel.Object.1\\CurVer"), "KxVedraSoundModel.Object.1.1");
    EXPECT_EQ(Read(hive, clsid_key), "KxVedraSoundModel Class");
    EXPECT_EQ(Read(hive, clsid_key + "\\ProgID"), "KxVedraSoundModel.Object.1.1");
    EXPECT_EQ(Read(hive, clsid_key + "\\VersionIndependentProgID"), "KxVedraSoundModel.Object.1");
    EXPECT_EQ(Read(hive, clsid_key + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(Read(hive, clsid_key + "\\TypeLib"), kLibid);
    EXPECT_EQ(Read(hive, clsid_key + "\\Version"), "1.0");
    const std::string server = Read(hive, clsid_key + "\\InprocServer32");
    // Must be asserted first, because equivalent can throw for a path that does not exist, such as
    // the "(missing)" that Read returns. The files are then compared by identity, since the same
    // file may be spelled as different paths.
    ASSERT_TRUE(std::filesystem::exists(server)) << server;
    EXPECT_TRUE(std::filesystem::equivalent(server, ModulePath())) << server;
    // The merged class view finds them too.
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, "CLSID\\" + kClsid + "\\ProgID"), "KxVedraSoundModel.Object.1.1");
    // A machine-wide registration must not leave a copy in the current user's classes.
    EXPECT_FALSE(Registered(User()));
}

TEST_F(Registration, RegisterServerWritesTheTypeLibraryEntries) {
    ASSERT_EQ(host_.RegisterServer(), S_OK);
    const auto [hive, classes] = Machine();
    // Type library entries are filed under the library id and then its version, with the language
    // and platform levels (0, win64) below that.
    const std::string library = classes + "TypeLib\\" + kLibid + "\\1.0";
    EXPECT_EQ(Read(hive, library), "KxVedraSoundModelLib");
    EXPECT_TRUE(std::filesystem::equivalent(Read(hive, library + "\\0\\win64"), ModulePath()));
    EXPECT_EQ(Read(hive, library + "\\FLAGS"), "0");
    // HELPDIR names the folder that holds the module and not the module file itself.
    EXPECT_TRUE(std::filesystem::equivalent(Read(hive, library + "\\HELPDIR"),
                                            std::filesystem::path(ModulePath()).parent_path()));
    const std::string events = classes + "Interface\\" + kDiid;
    EXPECT_EQ(Read(hive, events), "KeywordDetectorOemAdapterEvents");
    EXPECT_EQ(Read(hive, events + "\\TypeLib"), kLibid);
    EXPECT_EQ(Read(hive, events + "\\TypeLib", "Version"), "1.0");
    EXPECT_EQ(Read(hive, events + "\\ProxyStubClsid32"), "{00020420-0000-0000-C000-000000000046}");
}

TEST_F(Registration, UnregisterRemovesOnlyWhatTheModuleWrote) {
    // One made-up id serves as a foreign neighbour under both CLSID and Interface, the shared
    // parents that the module also writes below.
    const std::string other_class = "{11111111-2222-3333-4444-555555555555}";
    // The Config section belongs to the module's settings and not to its registration, so it is
    // planted here as well and has to survive.
    WriteRegistry("[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\" + other_class +
                  "]\r\n@=\"Another Class\"\r\n\r\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\Classes\\Interface\\" +
                  other_class +
                  "]\r\n@=\"IOther\"\r\n\r\n"
                  "[HKEY_LOCAL_MACHINE\\System\\ControlSet001\\Control\\KxVedraSoundModelDll\\Config]\r\n"
                  "\"MaxNumKeywords\"=dword:00000002\r\n");
    ASSERT_EQ(host_.RegisterServer(), S_OK);
    ASSERT_EQ(host_.UnregisterServer(), S_OK);
    const auto [hive, classes] = Machine();
    // The module's own five keys must go, with their subkeys. The shared CLSID parent, both
    // neighbours and the settings must stay.
    EXPECT_FALSE(Exists(hive, classes + "KxVedraSoundModel.Object.1.1"));
    EXPECT_FALSE(Exists(hive, classes + "KxVedraSoundModel.Object.1"));
    EXPECT_FALSE(Exists(hive, classes + "CLSID\\" + kClsid));
    EXPECT_FALSE(Exists(hive, classes + "TypeLib\\" + kLibid));
    EXPECT_FALSE(Exists(hive, classes + "Interface\\" + kDiid));
    EXPECT_TRUE(Exists(hive, classes + "CLSID")) << "the CLSID key itself stays";
    EXPECT_EQ(Read(hive, classes + "CLSID\\" + other_class), "Another Class");
    EXPECT_EQ(Read(hive, classes + "Interface\\" + other_class), "IOther");
    EXPECT_TRUE(Exists(hive, "System\\ControlSet001\\Control\\KxVedraSoundModelDll\\Config"));
}

TEST_F(Registration, RegisteringAgainReplacesTheClassKey) {
    // Plants a subkey that the registration script does not write, under the module's own class
    // id. Merely writing the new values over the old key would leave it there.
    WriteRegistry("[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\" + kClsid +
                  "\\LocalServer32]\r\n@=\"/stale/server\"\r\n");
    ASSERT_EQ(host_.RegisterServer(), S_OK);
    // The second call finds a complete registration in place and must succeed just the same.
    ASSERT_EQ(host_.RegisterServer(), S_OK);
    const auto [hive, classes] = Machine();
    EXPECT_FALSE(Exists(hive, classes + "CLSID\\" + kClsid + "\\LocalServer32")) << "the class key is rewritten whole";
    EXPECT_EQ(Read(hive, classes + "CLSID\\" + kClsid + "\\ProgID"), "KxVedraSoundModel.Object.1.1");
}

// SetUp left a registry with a header and no keys, so both scopes are empty here and removal has
// to treat absent keys as success.
TEST_F(Registration, UnregisteringWhatWasNeverRegisteredSucceeds) {
    EXPECT_EQ(host_.UnregisterServer(), S_OK);
    EXPECT_EQ(host_.Install(FALSE, KX_WSTR("user")), S_OK);
}

// The command line selects the user scope when it is exactly "user" in upper, lower or mixed case.
// Near misses such as "users" or "user " are not errors: they install machine-wide, like an empty
// or null command line.
TEST_F(Registration, InstallScopeFollowsTheCommandLine) {
    const struct {
        const char* name;
        const WCHAR* command_line;
        bool per_user;
    } cases[] = {
        {"user", KX_WSTR("user"), true},     {"USER", KX_WSTR("USER"), true},
        {"User", KX_WSTR("User"), true},     {"user and a space", KX_WSTR("user "), false},
        {"users", KX_WSTR("users"), false},  {"empty", KX_WSTR(""), false},
        {"no command line", nullptr, false}, {"machine", KX_WSTR("machine"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from an empty registry, so that keys from the case before cannot
        // satisfy the checks.
        WriteRegistry("");
        ASSERT_EQ(host_.Install(TRUE, c.command_line), S_OK);
        EXPECT_EQ(Registered(User()), c.per_user);
        // With the line above this asks for exactly one scope: the one not chosen must stay
        // untouched.
        EXPECT_EQ(Registered(Machine()), !c.per_user);
        if (c.per_user) {
            EXPECT_EQ(
                Read(HKEY_CURRENT_USER, "Software\\Classes\\CLSID\\" + kClsid + "\\InprocServer32", "ThreadingModel"),
                "Apartment");
            EXPECT_TRUE(Exists(HKEY_CURRENT_USER, "Software\\Classes\\TypeLib\\" + kLibid));
        }
        // Removal chooses its scope by the same rule, so it is given the same command line as the
        // install.
        ASSERT_EQ(host_.Install(FALSE, c.command_line), S_OK);
        EXPECT_FALSE(Registered(User()));
        EXPECT_FALSE(Registered(Machine()));
    }
}

TEST_F(Registration, PerUserSwitchLastsForOneCallOnly) {
    ASSERT_EQ(host_.Install(TRUE, KX_WSTR("user")), S_OK);
    // This call takes no command line. If the user scope chosen by the previous Install were still
    // in force, the keys would land there and the machine check below would fail.
    ASSERT_EQ(host_.RegisterServer(), S_OK);
    EXPECT_TRUE(Registered(User()));
    EXPECT_TRUE(Registered(Machine())) << "DllRegisterServer after a per-user install is machine-wide";
    // Removal falls back to the machine scope too, so the user's copy outlives it.
    ASSERT_EQ(host_.UnregisterServer(), S_OK);
    EXPECT_TRUE(Registered(User()));
    EXPECT_FALSE(Registered(Machine()));
}

TEST_F(Registration, UnreadableRegistryFailsAndIsLeftAlone) {
    const std::string broken = "this is not a registry export\n";
    // Written directly and not through WriteRegistry, which would put a valid header in front.
    std::ofstream(registry_, std::ios::trunc) << broken;
    const HRESULT registered = host_.RegisterServer();
    EXPECT_TRUE(FAILED(registered)) << DescribeResult(registered);
    const HRESULT installed = host_.Install(TRUE, KX_WSTR("user"));
    EXPECT_TRUE(FAILED(installed)) << DescribeResult(installed);
    // An error code is not enough: had the module saved its own keys over a file it could not
    // parse, the content would be lost.
    EXPECT_EQ(RegistryText(), broken);
}

}  // namespace
