// The registry editor's export format ("Windows Registry Editor Version
// 5.00"): the in-memory key tree, its parser and its writer. The registry
// stand-in keeps its contents in one such file; the fuzz target and the
// tests use these functions directly.
//
// Accepted input: UTF-16LE with its byte order mark (as the registry editor
// writes), or UTF-8 with or without one; lines ending in CR LF or LF. The
// first line is the header ("REGEDIT4" is accepted too). Then, line by line:
//   ; comment
//   [ROOT\Key\Sub]             open (and create) a key; ROOT is one of
//                              HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER,
//                              HKEY_USERS, HKEY_CURRENT_CONFIG or
//                              HKEY_CLASSES_ROOT (stored under
//                              HKEY_LOCAL_MACHINE\SOFTWARE\Classes)
//   [-ROOT\Key]                remove a key and everything below it
//   "Name"="text"              REG_SZ; \\ and \" are the only escapes
//   @=...                      the key's default value
//   "Name"=dword:00000003      REG_DWORD (1 to 8 hex digits)
//   "Name"=hex:01,00,00,00     REG_BINARY; a line ending in "\" continues
//   "Name"=hex(N):..           a value of type N (hex), e.g. hex(2) REG_EXPAND_SZ
//   "Name"=-                   remove the value
// Anything else is an error naming its line; nothing of a file with an
// error is used.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wide_string.h"

struct KxRegValue {
    KxWideString name;  // empty for the default value
    DWORD type = 0;
    std::vector<uint8_t> data;
};

struct KxRegKey {
    KxWideString name;
    std::vector<KxRegValue> values;
    std::vector<std::unique_ptr<KxRegKey>> children;

    // Names compare without regard to case, as on the platform.
    KxRegKey* FindChild(KxWideStringView child_name) const;
    // The existing child or a new one appended.
    KxRegKey* AddChild(KxWideStringView child_name);
    bool RemoveChild(KxWideStringView child_name);
    KxRegValue* FindValue(KxWideStringView value_name);
    const KxRegValue* FindValue(KxWideStringView value_name) const;
    void SetValue(KxRegValue value);
    bool RemoveValue(KxWideStringView value_name);
};

// The roots a file holds; HKEY_CLASSES_ROOT is a view onto two of them.
enum KxRegRoot { kKxRegLocalMachine, kKxRegCurrentUser, kKxRegUsers, kKxRegCurrentConfig, kKxRegRootCount };

struct KxRegTree {
    KxRegKey roots[kKxRegRootCount];
};

// How a file was (or is to be) written, so that a rewrite keeps its form.
enum class KxRegEncoding { kUtf16Le, kUtf8, kUtf8Bom };
struct KxRegFileStyle {
    KxRegEncoding encoding = KxRegEncoding::kUtf16Le;
    bool crlf = true;
};

struct KxRegParseError {
    size_t line = 0;  // 1-based; 0 when the fault is not on one line
    std::string message;
};

// Limits of the format as the platform has them (and a size bound for the
// file itself).
constexpr size_t kKxRegMaxKeyNameUnits = 255;
constexpr size_t kKxRegMaxValueNameUnits = 16383;
constexpr size_t kKxRegMaxDepth = 512;
constexpr size_t kKxRegMaxFileBytes = 64u * 1024 * 1024;

// Parses a whole file into `tree` (which is replaced). False with the line
// and reason in *error; `tree` is then empty.
bool KxRegFileParse(std::string_view bytes, KxRegTree* tree, KxRegFileStyle* style, KxRegParseError* error);

// The file text for a tree, every key written (empty ones too) in tree order,
// in the given encoding and line ending.
std::string KxRegFileFormat(const KxRegTree& tree, const KxRegFileStyle& style);

// "HKEY_LOCAL_MACHINE" and so on.
const char16_t* KxRegRootName(KxRegRoot root);
