// The line reader the configuration files are read with.
#include "platform/text_file.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform_test_support.h"

namespace {

// Runs the line reader over text from a file and from memory, and checks how it splits lines,
// fails and counts. A reader is given its input through Open or OpenText, then ReadLine hands out
// one line per call until it returns false. That false can mean the end of the input or a failure,
// and only error() tells which. AllLines drains a reader this way for the table of cases.
std::vector<std::string> AllLines(TextFileReader& reader) {
    std::vector<std::string> lines;
    std::string line;
    while (reader.ReadLine(&line)) lines.push_back(line);
    return lines;
}

// One row of the table. The name becomes part of the test's name, so it must be unique and hold
// only letters, digits or underscores; the expected lines carry no line ends.
struct LinesCase {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
};

class TextLines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(TextLines, SplitAsTextModeReadingDoes) {
    const LinesCase& row = GetParam();
    // From a file (through the platform's file calls) and from memory alike.
    ScratchFolder scratch;
    WriteFile(scratch / "config", row.text);
    TextFileReader from_file;
    KxWideString path = Wide(scratch / "config");
    ASSERT_EQ(from_file.Open(path.c_str()), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(AllLines(from_file), row.lines);
    // Success here shows that the last false from ReadLine was the end of the text.
    EXPECT_EQ(from_file.error(), static_cast<DWORD>(ERROR_SUCCESS));
    TextFileReader from_memory;
    from_memory.OpenText(row.text);
    EXPECT_EQ(AllLines(from_memory), row.lines);
}

// In EmptyLinesStay the carriage return goes only as part of its "\r\n" pair, and the final
// newline closes "b" without starting another line. ZerosStay passes explicit lengths because a
// string built from a bare literal would stop at the first zero.
INSTANTIATE_TEST_SUITE_P(TextFile, TextLines,
                         ::testing::Values(LinesCase{"CrLf",
                                                     "MODEL_NAME:m.bin\r\nKEYWORD_CONF_LVL: 60\r\n",
                                                     {"MODEL_NAME:m.bin", "KEYWORD_CONF_LVL: 60"}},
                                           LinesCase{"LastLineWithoutNewline", "a\nb", {"a", "b"}},
                                           LinesCase{"EmptyLinesStay", "a\n\n\r\nb\n", {"a", "", "", "b"}},
                                           LinesCase{"LoneCarriageReturnStays", "a\rb\nc\r", {"a\rb", "c\r"}},
                                           LinesCase{"ZerosStay", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
                                           LinesCase{"Empty", "", {}},
                                           LinesCase{"LongLines",
                                                     std::string(10000, 'x') + "\n" + std::string(5000, 'y'),
                                                     {std::string(10000, 'x'), std::string(5000, 'y')}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextFile, ALineOverTheLimitIsAFailure) {
    // The limit counts characters without the newline: the line of 8 passes and the line of 9
    // fails.
    TextFileReader reader(8);
    reader.OpenText("12345678\n123456789\nnext\n");
    std::string line;
    ASSERT_TRUE(reader.ReadLine(&line));
    EXPECT_EQ(line, "12345678");
    EXPECT_FALSE(reader.ReadLine(&line));
    EXPECT_EQ(reader.error(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_FALSE(reader.ReadLine(&line)) << "no reading on after a failure";
}

TEST(TextFile, OpenFailuresGiveTheFileSystemsCode) {
    ScratchFolder scratch;
    TextFileReader reader;
    KxWideString missing = Wide(scratch / "missing");
    EXPECT_EQ(reader.Open(missing.c_str()), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(reader.is_open());
    std::string line;
    EXPECT_FALSE(reader.ReadLine(&line));
    // A read without an open file sets a code of its own, so the reason for a failed Open has to
    // be taken from Open's return value.
    EXPECT_EQ(reader.error(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    KxWideString folder = Wide(scratch.path());
    EXPECT_EQ(reader.Open(folder.c_str()), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(TextFile, CountsLines) {
    TextFileReader reader;
    reader.OpenText("a\nb\nc");
    std::string line;
    reader.ReadLine(&line);
    reader.ReadLine(&line);
    // The number counts lines handed out so far, two of the three in the text.
    EXPECT_EQ(reader.line_number(), 2u);
}

}  // namespace
