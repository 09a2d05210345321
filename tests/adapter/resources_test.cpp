// The type library source and the registration scripts name the same fixed
// identifiers as the module's code.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "adapter/keyword_detector_oem_adapter.h"
#include "adapter/module_ids.h"
#include "adapter/registration.h"
#include "platform/wide_string.h"

namespace {

// Starting one character in and taking two fewer cuts off both braces, which leaves the 36
// characters that the uuid pattern below captures.
std::string GuidText(const GUID& guid) {
    WCHAR text[kKxGuidStringLength + 1];
    KxGuidToString(guid, text);
    std::string narrow;
    KxUtf16ToUtf8(KxWideStringView(text + 1, kKxGuidStringLength - 2), &narrow);
    return narrow;  // without braces, as IDL writes it
}

// A file that cannot be opened gives an empty string and no error, which is why the IDL test
// asserts that the text is not empty before searching it.
std::string ReadResource(const char* name) {
    std::ifstream in(std::string(KX_RESOURCES_DIR) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The uuid(...) attribute right before the declaration `kind name`.
std::string UuidBefore(const std::string& idl, const std::string& declaration) {
    // Takes the first place where the declaration text occurs, so the caller's text must be
    // specific enough not to match an earlier mention.
    const size_t at = idl.find(declaration);
    if (at == std::string::npos) return "(no " + declaration + ")";
    const std::string head = idl.substr(0, at);
    static const std::regex kUuid(R"(uuid\(([0-9A-Fa-f-]{36})\))");
    std::string last = "(no uuid)";
    // Each match overwrites the one before, so the last uuid ahead of the declaration wins. A
    // declaration without its own would get its predecessor's, which then fails the comparison.
    for (std::sregex_iterator it(head.begin(), head.end(), kUuid), end; it != end; ++it) last = (*it)[1];
    // IDL may spell the digits in lower case, while the comparison expects upper case. The "(no
    // uuid)" marker is raised too and comes out as "(NO UUID)".
    for (char& c : last) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return last;
}

TEST(Resources, TypeLibrarySourceNamesTheModuleIdentifiers) {
    const std::string idl = ReadResource("KxVedraSoundModel.idl");
    ASSERT_FALSE(idl.empty());
    EXPECT_EQ(UuidBefore(idl, "interface IKeywordDetectorOemAdapter"), GuidText(IID_IKeywordDetectorOemAdapter));
    EXPECT_EQ(UuidBefore(idl, "library KxVedraSoundModelLib"), GuidText(LIBID_KxVedraSoundModelLib));
    // The newline ties the search to a line that ends right after the name, so a mention followed
    // by a semicolon is passed over.
    EXPECT_EQ(UuidBefore(idl, "dispinterface KeywordDetectorOemAdapterEvents\n"),
              GuidText(DIID_KeywordDetectorOemAdapterEvents));
    EXPECT_EQ(UuidBefore(idl, "coclass KeywordDetectorOemAdapter"), GuidText(CLSID_KxVedraSoundModel));
    EXPECT_NE(idl.find("version(1.0)"), std::string::npos);
}

TEST(Resources, ScriptsInTheModuleAreTheResourceFiles) {
    // The texts must match in full, line ends included, so a changed resource file has to reach
    // the module's built-in copy as well.
    EXPECT_EQ(ClassRegistrationScript(), ReadResource("KxVedraSoundModel.rgs"));
    EXPECT_EQ(TypeLibraryRegistrationScript(), ReadResource("KxVedraSoundModelTypeLib.rgs"));
    EXPECT_EQ(ModuleRegistrationScript(), ReadResource("KxVedraSoundModelModule.rgs"));
}

TEST(Resources, ScriptsNameTheModuleIdentifiers) {
    const std::string script(ClassRegistrationScript());
    // GuidText leaves the braces out here, so they are put back to match the way the scripts write
    // ids.
    EXPECT_NE(script.find("{" + GuidText(CLSID_KxVedraSoundModel) + "}"), std::string::npos);
    EXPECT_NE(script.find("TypeLib = s '{" + GuidText(LIBID_KxVedraSoundModelLib) + "}'"), std::string::npos);
    const std::string typelib(TypeLibraryRegistrationScript());
    EXPECT_NE(typelib.find("{" + GuidText(LIBID_KxVedraSoundModelLib) + "}"), std::string::npos);
    EXPECT_NE(typelib.find("{" + GuidText(DIID_KeywordDetectorOemAdapterEvents) + "}"), std::string::npos);
}

}  // namespace
