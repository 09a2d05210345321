/*
 * Turns registry export text into a tree of keys and values, and such a tree back into text.
 * Parsing runs from bytes to UTF-16 in DecodeFile and then through Parser, which works line by
 * line: a key line selects the current key and the value lines after it change that key. Writing
 * walks the tree depth first, picks for each value a notation that reads back to the same type and
 * bytes, and encodes the finished text once. Parser edits the tree through the KxRegKey methods,
 * which ignore case and append new entries at the end. A failed parse clears what it built, so
 * callers do not see half a file.
 */
#include "platform/reg_file.h"

#include <cstdio>

#if !defined(_WIN32)

namespace {

// The header is compared with these exactly, case included, once blanks at both ends are gone.
// Only the Version 5.00 form is ever written back.
constexpr char16_t kHeader5[] = u"Windows Registry Editor Version 5.00";
constexpr char16_t kHeader4[] = u"REGEDIT4";

bool SameName(KxWideStringView a, KxWideStringView b) { return KxWideEqualNocase(a, b); }

bool IsBlank(char16_t unit) { return unit == ' ' || unit == '\t'; }

KxWideStringView Trim(KxWideStringView text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Gives 0 to 15, or -1 for any other unit; callers test the sign before they combine digits.
int HexDigit(char16_t unit) {
    if (unit >= '0' && unit <= '9') return unit - '0';
    if (unit >= 'a' && unit <= 'f') return unit - 'a' + 10;
    if (unit >= 'A' && unit <= 'F') return unit - 'A' + 10;
    return -1;
}

// Makes a piece of input fit for an error message, cut to max_units. The cut may split a surrogate
// pair and the input may hold lone ones; if the conversion fails for that, each unit outside
// printable ASCII becomes "?" so that a message still comes out.
std::string Printable(KxWideStringView text, size_t max_units = 40) {
    std::string out;
    KxWideStringView shown = text.substr(0, max_units);
    if (!KxUtf16ToUtf8(shown, &out)) {
        out.clear();
        for (char16_t unit : shown) out += (unit >= 0x20 && unit < 0x7F) ? static_cast<char>(unit) : '?';
    }
    if (text.size() > max_units) out += "...";
    return out;
}

// ---- Decoding the file into lines ------------------------------------------------

// Decodes the whole file to UTF-16 and notes its style; false with the
// error's line for text that is neither of the accepted encodings.
bool DecodeFile(std::string_view bytes, KxWideString* text, KxRegFileStyle* style, KxRegParseError* error) {
    // Going through unsigned char keeps bytes from 0x80 up positive; as a negative char, 0xFF
    // would not match the marks below and would spread sign bits into the shift.
    auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) {
        style->encoding = KxRegEncoding::kUtf16Le;
        size_t body = bytes.size() - 2;
        // Two bytes make one unit, so an odd count means cut text, a fault that belongs to no
        // single line.
        if (body % 2 != 0) {
            error->line = 0;
            error->message = "UTF-16 text with an odd number of bytes";
            return false;
        }
        text->resize(body / 2);
        // Low byte first: 41 00 gives 0x0041, "A". Surrogates are stored as they come, without a
        // check that they pair up.
        for (size_t i = 0; i < body / 2; ++i) {
            (*text)[i] = static_cast<char16_t>(byte(2 + 2 * i) | (byte(3 + 2 * i) << 8));
        }
        return true;
    }
    if (bytes.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) {
        error->line = 1;
        error->message = "big-endian UTF-16 is not accepted (save as UTF-16LE or UTF-8)";
        return false;
    }
    style->encoding = KxRegEncoding::kUtf8;
    if (bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
        style->encoding = KxRegEncoding::kUtf8Bom;
        // The mark is not part of the text; left in, it would stand before the header and spoil
        // the comparison.
        bytes.remove_prefix(3);
    }
    if (KxUtf8ToUtf16(bytes, text)) return true;
    // Find the line of the first bad sequence for the message.
    size_t line_start = 0, line = 1;
    // Converts one line at a time until one fails. Cutting at "\n" cannot split a valid character,
    // since the bytes of a multi-byte UTF-8 sequence are all 0x80 or higher. The round with i
    // equal to the size covers a last line without a line break.
    for (size_t i = 0; i <= bytes.size(); ++i) {
        if (i == bytes.size() || bytes[i] == '\n') {
            KxWideString ignored;
            if (!KxUtf8ToUtf16(bytes.substr(line_start, i - line_start), &ignored)) break;
            line_start = i + 1;
            ++line;
        }
    }
    error->line = line;
    error->message = "text that is neither UTF-8 nor UTF-16 with a byte order mark";
    return false;
}

// ---- Parsing ----------------------------------------------------------------------------

class Parser {
public:
    // Tree and error are borrowed and must outlive the parser. One object serves one text, as
    // position and line counter are not reset by Parse.
    Parser(KxRegTree* tree, KxRegParseError* error) : tree_(tree), error_(error) {}

    bool Parse(const KxWideString& text, KxRegFileStyle* style);

private:
    // Names the line read last, so a fault inside a continued byte list points at the continuation
    // line.
    bool Fail(const std::string& message) {
        error_->line = line_number_;
        error_->message = message;
        return false;
    }

    bool NextLine(KxWideStringView* line);
    bool KeyLine(KxWideStringView line);
    bool ValueLine(KxWideStringView line);
    bool ReadQuoted(KxWideStringView* rest, KxWideString* out, const char* what);
    bool ReadHexBytes(KxWideStringView first, std::vector<uint8_t>* out);
    bool ParseKeyPath(KxWideStringView path, KxRegKey** key, bool create, KxRegKey** parent,
                      KxWideStringView* last_name);

    KxRegTree* tree_;
    KxRegParseError* error_;
    KxWideStringView text_;
    size_t at_ = 0;
    size_t line_number_ = 0;
    bool saw_crlf_ = false;
    KxRegKey* current_ = nullptr;  // key of the last [section]; null before one or after a removal
    bool in_removed_section_ = false;
};

// Hands out the next line without its LF or CR LF, as a view into text_. For "a\r\nb" the first
// call gives "a" and moves at_ to 3, the second gives "b" and moves it to 5, past the size of 4,
// hence the >= test. A line break at the very end adds no further empty line.
bool Parser::NextLine(KxWideStringView* line) {
    if (at_ >= text_.size()) return false;
    size_t end = text_.find(u'\n', at_);
    if (end == KxWideStringView::npos) end = text_.size();
    KxWideStringView found = text_.substr(at_, end - at_);
    if (!found.empty() && found.back() == u'\r') {
        found.remove_suffix(1);
        // The counter is raised below, so zero means the first line. Its ending alone sets the
        // style; later lines may differ without effect.
        if (line_number_ == 0) saw_crlf_ = true;
    }
    at_ = end + 1;
    ++line_number_;
    *line = found;
    return true;
}

bool Parser::Parse(const KxWideString& text, KxRegFileStyle* style) {
    // Only a view is kept, so the caller's string must stay alive and unchanged during the parse.
    text_ = text;
    KxWideStringView line;
    if (!NextLine(&line)) {
        line_number_ = 1;
        return Fail("empty file: the first line must be \"Windows Registry Editor Version 5.00\"");
    }
    style->crlf = saw_crlf_;
    KxWideStringView header = Trim(line);
    if (header != KxWideStringView(kHeader5) && header != KxWideStringView(kHeader4)) {
        return Fail("the first line must be \"Windows Registry Editor Version 5.00\", not \"" + Printable(header) +
                    "\"");
    }
    while (NextLine(&line)) {
        KxWideStringView trimmed = Trim(line);
        // Blank lines and comments leave nothing in the tree, so writing the tree out does not
        // bring them back.
        if (trimmed.empty() || trimmed.front() == u';') continue;
        bool ok;
        if (trimmed.front() == u'[') {
            ok = KeyLine(trimmed);
        } else if (trimmed.front() == u'"' || trimmed.front() == u'@') {
            ok = ValueLine(trimmed);
        } else {
            ok = Fail("expected a [key], a \"value\"=, @= or a ; comment, found \"" + Printable(trimmed) + "\"");
        }
        if (!ok) return false;
    }
    return true;
}

// Resolves "ROOT\A\B" to its key. With `create`, missing keys are made;
// without, *key is null when the key does not exist (and *parent and
// *last_name tell where it would be).
bool Parser::ParseKeyPath(KxWideStringView path, KxRegKey** key, bool create, KxRegKey** parent,
                          KxWideStringView* last_name) {
    size_t slash = path.find(u'\\');
    KxWideStringView root_name = path.substr(0, slash);
    KxWideStringView rest = slash == KxWideStringView::npos ? KxWideStringView() : path.substr(slash + 1);
    KxRegKey* node = nullptr;
    // Levels below the stored root. HKEY_CLASSES_ROOT starts at 2 for SOFTWARE and Classes, so
    // HKEY_CLASSES_ROOT\A stands at depth 3, the same as when spelled out under
    // HKEY_LOCAL_MACHINE.
    size_t depth = 0;
    if (SameName(root_name, u"HKEY_CLASSES_ROOT")) {
        // The classes root is stored where the machine's classes live.
        node = &tree_->roots[kKxRegLocalMachine];
        // Without create, neither level may appear as a side effect of the lookup, so node can be
        // null before the loop starts.
        node = create ? node->AddChild(u"SOFTWARE")->AddChild(u"Classes")
                      : (node->FindChild(u"SOFTWARE") ? node->FindChild(u"SOFTWARE")->FindChild(u"Classes") : nullptr);
        depth = 2;
    } else {
        for (int root = 0; root < kKxRegRootCount; ++root) {
            if (SameName(root_name, KxRegRootName(static_cast<KxRegRoot>(root)))) node = &tree_->roots[root];
        }
        if (node == nullptr) {
            return Fail("unknown root key \"" + Printable(root_name) +
                        "\" (expected HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT, HKEY_USERS or "
                        "HKEY_CURRENT_CONFIG)");
        }
    }
    *parent = nullptr;
    *last_name = KxWideStringView();
    if (slash != KxWideStringView::npos && rest.empty()) return Fail("a key path must not end with a backslash");
    // One name per round: after ROOT\A\B, parent is A, last_name is "B" and node is B. A fault
    // late in the path may come after keys were already made; KxRegFileParse clears the tree then.
    while (!rest.empty()) {
        size_t next = rest.find(u'\\');
        KxWideStringView name = rest.substr(0, next);
        rest = next == KxWideStringView::npos ? KxWideStringView() : rest.substr(next + 1);
        if (name.empty()) return Fail("a key path must not hold an empty name (two backslashes in a row)");
        if (next != KxWideStringView::npos && rest.empty()) return Fail("a key path must not end with a backslash");
        if (name.size() > kKxRegMaxKeyNameUnits) return Fail("a key name is longer than 255 characters");
        if (++depth > kKxRegMaxDepth) return Fail("the key path is nested deeper than 512 levels");
        *parent = node;
        *last_name = name;
        // A missing key does not end the loop, so the names after it still get their syntax,
        // length and depth checks. Below a missing key, parent becomes null as well.
        if (node == nullptr) continue;
        node = create ? node->AddChild(name) : node->FindChild(name);
    }
    *key = node;
    return true;
}

// Opens or removes the key in brackets. The last "]" must end the trimmed line, so a name may
// itself contain "]", but text after the bracket is refused.
bool Parser::KeyLine(KxWideStringView line) {
    size_t close = line.rfind(u']');
    if (close == KxWideStringView::npos || close != line.size() - 1) {
        return Fail("a key line must end with \"]\"");
    }
    KxWideStringView path = line.substr(1, close - 1);
    bool remove = !path.empty() && path.front() == u'-';
    if (remove) path.remove_prefix(1);
    if (path.empty()) return Fail("empty key name in []");
    KxRegKey* key = nullptr;
    KxRegKey* parent = nullptr;
    KxWideStringView last_name;
    // Removal looks the path up without creating it; an absent key is then no error.
    if (!ParseKeyPath(path, &key, !remove, &parent, &last_name)) return false;
    if (remove) {
        if (last_name.empty()) return Fail("a root key cannot be removed");
        if (key != nullptr && parent != nullptr) parent->RemoveChild(last_name);
        // The removed subtree may contain the key current_ points to, so the pointer has to go.
        // Values are refused until another key line sets it.
        current_ = nullptr;
        in_removed_section_ = true;
        return true;
    }
    current_ = key;
    in_removed_section_ = false;
    return true;
}

// Reads a quoted string at the front of *rest (the opening quote included)
// and advances past its closing quote.
bool Parser::ReadQuoted(KxWideStringView* rest, KxWideString* out, const char* what) {
    out->clear();
    // Starts behind the opening quote, which the caller has checked. In "a\"b"=1 the loop takes a,
    // the escaped quote and b, stops at index 5 and leaves =1 in *rest. On failure *rest is
    // unchanged.
    size_t i = 1;
    for (;;) {
        if (i >= rest->size()) return Fail(std::string("the ") + what + " has no closing quote");
        char16_t unit = (*rest)[i];
        if (unit == u'"') break;
        if (unit == u'\\') {
            if (i + 1 >= rest->size()) return Fail(std::string("the ") + what + " has no closing quote");
            char16_t escaped = (*rest)[i + 1];
            if (escaped != u'\\' && escaped != u'"') {
                return Fail(std::string("unknown escape \"\\") + Printable(KxWideStringView(&escaped, 1)) +
                            "\" in the " + what + " (write \\\\ for a backslash, \\\" for a quote)");
            }
            out->push_back(escaped);
            i += 2;
            continue;
        }
        out->push_back(unit);
        ++i;
    }
    rest->remove_prefix(i + 1);
    return true;
}

// Reads "xx,xx,..." starting in `first`, following lines that end in "\".
bool Parser::ReadHexBytes(KxWideStringView first, std::vector<uint8_t>* out) {
    KxWideStringView part = Trim(first);
    for (;;) {
        // Looked at before the bytes, because it decides whether this line may end in a comma.
        bool continues = !part.empty() && part.back() == u'\\';
        if (continues) part = Trim(part.substr(0, part.size() - 1));
        // Bytes separated by commas; a trailing comma only before a
        // continuation.
        while (!part.empty()) {
            size_t comma = part.find(u',');
            KxWideStringView item = Trim(part.substr(0, comma));
            if (item.empty() || item.size() > 2) {
                return Fail("expected a byte of one or two hex digits, found \"" + Printable(item) + "\"");
            }
            // A single digit is the low half: "a" means 0x0a.
            int high = item.size() == 2 ? HexDigit(item[0]) : 0;
            int low = HexDigit(item.back());
            if (high < 0 || low < 0) return Fail("\"" + Printable(item) + "\" is not a hex byte");
            if (out->size() >= kKxRegMaxFileBytes) return Fail("value data too large");
            out->push_back(static_cast<uint8_t>(high * 16 + low));
            if (comma == KxWideStringView::npos) {
                part = KxWideStringView();
                break;
            }
            part = Trim(part.substr(comma + 1));
            if (part.empty() && !continues) return Fail("a byte list must not end with a comma");
        }
        if (!continues) return true;
        KxWideStringView next;
        // The next line comes raw from the text: a blank one ends the list, and a ; comment there
        // is taken for a bad byte.
        if (!NextLine(&next)) return Fail("the byte list continues past the end of the file");
        part = Trim(next);
    }
}

// Reads name, "=" and data, whose form is told by its first characters. The value reaches the tree
// only after its data parsed completely. If a name occurs twice in a key, the later line wins.
bool Parser::ValueLine(KxWideStringView line) {
    if (current_ == nullptr) {
        return Fail(in_removed_section_ ? "a value below a removed [-key] line"
                                        : "a value before the first [key] line");
    }
    KxRegValue value;
    KxWideStringView rest = line;
    // "@" leaves the name empty, which is how the default value is stored; an empty pair of quotes
    // names the same value.
    if (rest.front() == u'@') {
        rest.remove_prefix(1);
    } else if (!ReadQuoted(&rest, &value.name, "value name")) {
        return false;
    }
    if (value.name.size() > kKxRegMaxValueNameUnits) return Fail("a value name is longer than 16383 characters");
    rest = Trim(rest);
    if (rest.empty() || rest.front() != u'=') return Fail("expected \"=\" after the value name");
    rest = Trim(rest.substr(1));
    if (rest == KxWideStringView(u"-")) {
        current_->RemoveValue(value.name);
        return true;
    }
    if (!rest.empty() && rest.front() == u'"') {
        KxWideString text;
        if (!ReadQuoted(&rest, &text, "string")) return false;
        // Blanks may follow the string, but nothing else, not even a comment.
        if (!Trim(rest).empty()) return Fail("unexpected text after the closing quote: \"" + Printable(rest) + "\"");
        value.type = 1;  // REG_SZ
        for (char16_t unit : text) {
            value.data.push_back(static_cast<uint8_t>(unit & 0xFF));
            value.data.push_back(static_cast<uint8_t>(unit >> 8));
        }
        // The quoted form does not show the terminator, so it is added here: "ab" is stored as 61
        // 00 62 00 00 00.
        value.data.push_back(0);
        value.data.push_back(0);
        current_->SetValue(std::move(value));
        return true;
    }
    auto starts_with_nocase = [&](KxWideStringView prefix) {
        return rest.size() >= prefix.size() && KxWideEqualNocase(rest.substr(0, prefix.size()), prefix);
    };
    if (starts_with_nocase(u"dword:")) {
        // Eight digits fill 32 bits exactly, so the shifts lose nothing. dword:103 gives 0x103,
        // stored low byte first as 03 01 00 00.
        KxWideStringView digits = Trim(rest.substr(6));
        if (digits.empty() || digits.size() > 8) return Fail("a dword needs 1 to 8 hex digits");
        uint32_t number = 0;
        for (char16_t unit : digits) {
            int digit = HexDigit(unit);
            if (digit < 0) return Fail("\"" + Printable(digits) + "\" is not a hex dword");
            number = (number << 4) | static_cast<uint32_t>(digit);
        }
        value.type = 4;  // REG_DWORD
        for (int i = 0; i < 4; ++i) value.data.push_back(static_cast<uint8_t>(number >> (8 * i)));
        current_->SetValue(std::move(value));
        return true;
    }
    if (starts_with_nocase(u"hex:")) {
        value.type = 3;  // REG_BINARY
        if (!ReadHexBytes(rest.substr(4), &value.data)) return false;
        current_->SetValue(std::move(value));
        return true;
    }
    if (starts_with_nocase(u"hex(")) {
        // In hex(2):41,00 the ")" is at index 5, the type is the digit at index 4 and the bytes
        // begin at close + 2, index 7.
        size_t close = rest.find(u')');
        if (close == KxWideStringView::npos || close + 1 >= rest.size() || rest[close + 1] != u':') {
            return Fail("expected hex(TYPE): with the type in hex");
        }
        KxWideStringView digits = rest.substr(4, close - 4);
        if (digits.empty() || digits.size() > 8) return Fail("the type of hex(TYPE) needs 1 to 8 hex digits");
        uint32_t type = 0;
        for (char16_t unit : digits) {
            int digit = HexDigit(unit);
            if (digit < 0) return Fail("\"" + Printable(digits) + "\" is not a hex value type");
            type = (type << 4) | static_cast<uint32_t>(digit);
        }
        // The type is not compared with the data: hex(4) with three bytes is stored as it stands,
        // and AppendValue can write it back.
        value.type = type;
        if (!ReadHexBytes(rest.substr(close + 2), &value.data)) return false;
        current_->SetValue(std::move(value));
        return true;
    }
    return Fail("unknown value data \"" + Printable(rest) + "\" (expected \"text\", dword:, hex:, hex(N): or -)");
}

// ---- Writing ------------------------------------------------------------------------------------

void AppendEscaped(KxWideString* out, KxWideStringView text) {
    for (char16_t unit : text) {
        if (unit == u'\\' || unit == u'"') out->push_back(u'\\');
        out->push_back(unit);
    }
}

// A REG_SZ that reads back the same from "text": whole units, one
// terminator at the end and nothing that would break the line.
bool WritableAsString(const KxRegValue& value, KxWideString* text) {
    if (value.type != 1 || value.data.size() < 2 || value.data.size() % 2 != 0) return false;
    size_t units = value.data.size() / 2;
    text->clear();
    // The last unit decides and must be zero. 61 00 00 00 gives "a"; a missing terminator or a
    // zero in the middle is refused, and AppendValue then writes hex(1): so that the exact bytes
    // survive.
    for (size_t i = 0; i < units; ++i) {
        char16_t unit = static_cast<char16_t>(value.data[2 * i] | (value.data[2 * i + 1] << 8));
        if (i + 1 == units) return unit == 0;
        if (unit == 0 || unit == u'\r' || unit == u'\n') return false;
        text->push_back(unit);
    }
    return false;
}

// The caller passes the width already used as column. A continuation line starts at column 2 and
// takes 25 bytes, as 2 + 25 * 3 = 77 and three more would pass 78. The comma stays in front of the
// backslash, the one place where ReadHexBytes accepts it at a line's end.
void AppendHex(KxWideString* out, const std::vector<uint8_t>& data, size_t column, const KxWideString& newline) {
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    for (size_t i = 0; i < data.size(); ++i) {
        // The registry editor wraps its byte lists near 80 columns.
        if (column + 3 > 78 && i + 1 < data.size()) {
            out->append(u"\\");
            out->append(newline);
            out->append(u"  ");
            column = 2;
        }
        out->push_back(kDigits[data[i] >> 4]);
        out->push_back(kDigits[data[i] & 0xF]);
        column += 2;
        if (i + 1 < data.size()) {
            out->push_back(u',');
            ++column;
        }
    }
}

// Uses the type's own notation when that reads back to the same bytes and hex otherwise: a
// REG_DWORD that is not four bytes long becomes hex(4):.
void AppendValue(KxWideString* out, const KxRegValue& value, const KxWideString& newline) {
    // Marks the start of the line so that the name counts toward the wrapping: "x"=hex: uses 8
    // columns.
    size_t start = out->size();
    if (value.name.empty()) {
        out->push_back(u'@');
    } else {
        out->push_back(u'"');
        AppendEscaped(out, value.name);
        out->push_back(u'"');
    }
    out->push_back(u'=');
    KxWideString text;
    if (WritableAsString(value, &text)) {
        out->push_back(u'"');
        AppendEscaped(out, text);
        out->push_back(u'"');
    } else if (value.type == 4 && value.data.size() == 4) {
        uint32_t number = static_cast<uint32_t>(value.data[0]) | (static_cast<uint32_t>(value.data[1]) << 8) |
                          (static_cast<uint32_t>(value.data[2]) << 16) | (static_cast<uint32_t>(value.data[3]) << 24);
        char digits[16];
        std::snprintf(digits, sizeof(digits), "%08x", number);
        out->append(u"dword:");
        for (const char* d = digits; *d != 0; ++d) out->push_back(static_cast<char16_t>(*d));
    } else {
        if (value.type == 3) {
            out->append(u"hex:");
        } else {
            char digits[16];
            std::snprintf(digits, sizeof(digits), "hex(%x):", value.type);
            for (const char* d = digits; *d != 0; ++d) out->push_back(static_cast<char16_t>(*d));
        }
        AppendHex(out, value.data, out->size() - start, newline);
    }
    out->append(newline);
}

// Writes a key's section before those of its children. A root without values needs no section, as
// the parser sets up the roots anyway; an empty key elsewhere does, or it would be gone after the
// next read.
void AppendKey(KxWideString* out, const KxRegKey& key, KxWideString* path, bool is_root, const KxWideString& newline) {
    if (!is_root || !key.values.empty()) {
        out->push_back(u'[');
        out->append(*path);
        out->push_back(u']');
        out->append(newline);
        for (const KxRegValue& value : key.values) AppendValue(out, value, newline);
        out->append(newline);
    }
    for (const auto& child : key.children) {
        // One path string serves the whole recursion. Without the cut back to this length, the
        // next sibling would be written below the current child.
        size_t length = path->size();
        path->push_back(u'\\');
        path->append(child->name);
        AppendKey(out, *child, path, false, newline);
        path->resize(length);
    }
}

}  // namespace

// ---- Keys --------------------------------------------------------------------------------

KxRegKey* KxRegKey::FindChild(KxWideStringView child_name) const {
    // Since children are held by unique_ptr, the returned pointer survives the adding of siblings,
    // but not the removal of the child or of a key above it.
    for (const auto& child : children) {
        if (SameName(child->name, child_name)) return child.get();
    }
    return nullptr;
}

KxRegKey* KxRegKey::AddChild(KxWideStringView child_name) {
    if (KxRegKey* found = FindChild(child_name)) return found;
    auto child = std::make_unique<KxRegKey>();
    // The first spelling stays; a later call in other case finds this child and does not rename
    // it.
    child->name.assign(child_name);
    children.push_back(std::move(child));
    return children.back().get();
}

bool KxRegKey::RemoveChild(KxWideStringView child_name) {
    for (size_t i = 0; i < children.size(); ++i) {
        if (SameName(children[i]->name, child_name)) {
            children.erase(children.begin() + static_cast<ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}

KxRegValue* KxRegKey::FindValue(KxWideStringView value_name) {
    // Values lie in the vector itself, so adding or removing one can make the returned pointer
    // stale.
    for (KxRegValue& value : values) {
        if (SameName(value.name, value_name)) return &value;
    }
    return nullptr;
}

const KxRegValue* KxRegKey::FindValue(KxWideStringView value_name) const {
    return const_cast<KxRegKey*>(this)->FindValue(value_name);
}

void KxRegKey::SetValue(KxRegValue value) {
    if (KxRegValue* found = FindValue(value.name)) {
        // An existing value keeps its position and the spelling of its name.
        found->type = value.type;
        found->data = std::move(value.data);
        return;
    }
    values.push_back(std::move(value));
}

bool KxRegKey::RemoveValue(KxWideStringView value_name) {
    for (size_t i = 0; i < values.size(); ++i) {
        if (SameName(values[i].name, value_name)) {
            values.erase(values.begin() + static_cast<ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}

// ---- File ----------------------------------------------------------------------------------

const char16_t* KxRegRootName(KxRegRoot root) {
    switch (root) {
    case kKxRegLocalMachine: return u"HKEY_LOCAL_MACHINE";
    case kKxRegCurrentUser: return u"HKEY_CURRENT_USER";
    case kKxRegUsers: return u"HKEY_USERS";
    case kKxRegCurrentConfig: return u"HKEY_CURRENT_CONFIG";
    default: return u"";
    }
}

bool KxRegFileParse(std::string_view bytes, KxRegTree* tree, KxRegFileStyle* style, KxRegParseError* error) {
    // Done before anything can fail, so the caller gets named roots even when the size or the
    // encoding is refused.
    for (KxRegKey& root : tree->roots) root = KxRegKey();
    for (int root = 0; root < kKxRegRootCount; ++root)
        tree->roots[root].name = KxRegRootName(static_cast<KxRegRoot>(root));
    *error = KxRegParseError();
    if (bytes.size() > kKxRegMaxFileBytes) {
        error->message = "the file is larger than 64 MiB";
        return false;
    }
    KxWideString text;
    KxRegFileStyle found_style;
    bool ok = DecodeFile(bytes, &text, &found_style, error);
    if (ok) {
        Parser parser(tree, error);
        ok = parser.Parse(text, &found_style);
    }
    // Keys read before the faulty line are dropped, while the roots keep their names. The caller's
    // style is not touched.
    if (!ok) {
        for (KxRegKey& root : tree->roots) {
            root.values.clear();
            root.children.clear();
        }
        return false;
    }
    *style = found_style;
    return true;
}

std::string KxRegFileFormat(const KxRegTree& tree, const KxRegFileStyle& style) {
    KxWideString newline = style.crlf ? KxWideString(u"\r\n") : KxWideString(u"\n");
    KxWideString text(kHeader5);
    text.append(newline);
    text.append(newline);
    for (int root = 0; root < kKxRegRootCount; ++root) {
        KxWideString path(KxRegRootName(static_cast<KxRegRoot>(root)));
        AppendKey(&text, tree.roots[root], &path, true, newline);
    }
    std::string bytes;
    if (style.encoding == KxRegEncoding::kUtf16Le) {
        bytes.reserve(2 + 2 * text.size());
        bytes.push_back(static_cast<char>(0xFF));
        bytes.push_back(static_cast<char>(0xFE));
        for (char16_t unit : text) {
            bytes.push_back(static_cast<char>(unit & 0xFF));
            bytes.push_back(static_cast<char>(unit >> 8));
        }
        return bytes;
    }
    if (style.encoding == KxRegEncoding::kUtf8Bom) bytes = "\xEF\xBB\xBF";
    std::string utf8;
    if (!KxUtf16ToUtf8(text, &utf8)) {
        // Names with lone surrogates cannot be UTF-8; such a tree is kept
        // in UTF-16, which holds any unit.
        KxRegFileStyle wide = style;
        // The second call goes no deeper, because the UTF-16 branch returns before any conversion
        // to UTF-8.
        wide.encoding = KxRegEncoding::kUtf16Le;
        return KxRegFileFormat(tree, wide);
    }
    return bytes + utf8;
}

#endif
