// Fuzzes the registry file reader: any input is either refused with a line
// and a reason, or read into a tree that the writer turns back into a file
// that reads back to the same tree (checked by writing it again).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/reg_file.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "reg_file fuzz: %s\n", what);
    std::abort();
}

size_t LineCount(std::string_view bytes) {
    size_t lines = 1;
    for (char c : bytes) lines += c == '\n';
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    KxRegTree tree;
    KxRegFileStyle style;
    KxRegParseError error;
    if (!KxRegFileParse(bytes, &tree, &style, &error)) {
        if (error.message.empty()) Fail("a refusal without a reason");
        if (error.line > LineCount(bytes)) Fail("a refusal naming a line beyond the file");
        for (const KxRegKey& root : tree.roots) {
            if (!root.values.empty() || !root.children.empty()) Fail("a refused file left keys behind");
        }
        return 0;
    }
    std::string written = KxRegFileFormat(tree, style);
    KxRegTree again;
    KxRegFileStyle again_style;
    if (!KxRegFileParse(written, &again, &again_style, &error)) {
        std::fprintf(stderr, "line %zu: %s\n", error.line, error.message.c_str());
        Fail("the writer produced a file the reader refuses");
    }
    if (KxRegFileFormat(again, again_style) != written) Fail("a written file does not read back the same");
    return 0;
}
