/*
 * Turns the text of a registration script into a tree of hives, keys and values by recursive
 * descent with one token of lookahead. Next cuts the text into tokens and expands replacements
 * inside quoted ones; ParseScript reads the hive blocks, ParseKeyBody and ParseKey call each other
 * for nested keys, and ParseValue reads the typed data. They share one reading position and line
 * count. A false return means error_ is set, and it passes straight up to ParseRegistrationScript,
 * which leaves the caller either the complete tree or an empty one.
 */
#include "adapter/registration_script.h"

#include <cctype>
#include <cstdio>
#include <optional>

namespace {

// Bounds the recursion between ParseKey and ParseKeyBody, and so the stack a script can use. Keys
// directly under a hive have depth 1, so depth 32 passes and 33 fails.
constexpr int kMaxKeyDepth = 32;

struct Token {
    enum class Kind { kEnd, kWord, kQuoted, kOpen, kClose, kEquals };
    Kind kind = Kind::kEnd;
    std::string text;
    int line = 1;
};

class ScriptParser {
public:
    ScriptParser(std::string_view text, const ScriptReplacements& replacements)
        : text_(text), replacements_(replacements) {}

    bool ParseScript(std::vector<ScriptRoot>* roots);
    const std::string& error() const { return error_; }

private:
    bool Next(Token* token);
    bool Peek(Token* token);
    bool Fail(int line, const std::string& what);
    bool ReadQuoted(Token* token);
    bool ParseKeyBody(ScriptKey* key, int depth);
    bool ParseKey(const Token& first, ScriptKey* key, int depth);
    bool ParseValue(ScriptValue* value);

    // The text and the replacements are referred to, not copied, so both must outlive the parser.
    std::string_view text_;
    const ScriptReplacements& replacements_;
    size_t pos_ = 0;
    int line_ = 1;
    std::optional<Token> peeked_;
    std::string error_;
};

// Keeps only the first error, and returns false so that callers can fail and return in one
// statement.
bool ScriptParser::Fail(int line, const std::string& what) {
    if (error_.empty()) error_ = "line " + std::to_string(line) + ": " + what;
    return false;
}

bool ScriptParser::ReadQuoted(Token* token) {
    token->kind = Token::Kind::kQuoted;
    ++pos_;  // opening quote
    while (true) {
        if (pos_ >= text_.size()) return Fail(token->line, "unterminated quoted text");
        const char c = text_[pos_];
        if (c == '\'') {
            // A doubled quote is tested before a closing one: 'a''b' gives a'b, while a quote
            // followed by anything else ends the text.
            if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
                token->text += '\'';
                pos_ += 2;
                continue;
            }
            ++pos_;
            return true;
        }
        if (c == '%') {
            const size_t close = text_.find('%', pos_ + 1);
            if (close == std::string_view::npos) return Fail(line_, "unterminated %replacement%");
            const std::string_view name = text_.substr(pos_ + 1, close - pos_ - 1);
            pos_ = close + 1;
            // %% encloses an empty name, so 100%% gives 100%.
            if (name.empty()) {
                token->text += '%';
                continue;
            }
            bool found = false;
            // Names match exactly, including case, and the first match wins. The replacement is
            // appended without being scanned again, so a quote or percent sign inside it is plain
            // text.
            for (const auto& [key, replacement] : replacements_) {
                if (key == name) {
                    token->text += replacement;
                    found = true;
                    break;
                }
            }
            if (!found) return Fail(line_, "unknown replacement %" + std::string(name) + "%");
            continue;
        }
        if (c == '\n') ++line_;
        token->text += c;
        ++pos_;
    }
}

bool ScriptParser::Next(Token* token) {
    if (peeked_) {
        *token = std::move(*peeked_);
        peeked_.reset();
        return true;
    }
    // The cast matters because isspace is undefined for negative char values, which UTF-8 bytes
    // can be.
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) {
        if (text_[pos_] == '\n') ++line_;
        ++pos_;
    }
    *token = Token{};
    token->line = line_;
    // The end of the text is a successful kEnd token, not a failure; callers decide whether the
    // script may stop there.
    if (pos_ >= text_.size()) return true;
    if (text_[pos_] == '\'') return ReadQuoted(token);
    // Outside quotes, tokens are separated by white space, as the registrar
    // reads them: "{" alone opens a block, while {FCC01B2F-…} is a key name.
    const size_t start = pos_;
    // A quote also ends a word, so s'abc' reads as the word s and the quoted text abc.
    while (pos_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[pos_])) && text_[pos_] != '\'') {
        ++pos_;
    }
    token->text = std::string(text_.substr(start, pos_ - start));
    token->kind = token->text == "{"   ? Token::Kind::kOpen
                  : token->text == "}" ? Token::Kind::kClose
                  : token->text == "=" ? Token::Kind::kEquals
                                       : Token::Kind::kWord;
    return true;
}

// Stores the token it reads, so the following Next returns the same one. On failure nothing is
// stored.
bool ScriptParser::Peek(Token* token) {
    if (!peeked_) {
        Token next;
        if (!Next(&next)) return false;
        peeked_ = std::move(next);
    }
    *token = *peeked_;
    return true;
}

bool ScriptParser::ParseValue(ScriptValue* value) {
    Token type, data;
    if (!Next(&type)) return false;
    if (type.kind != Token::Kind::kWord || (type.text != "s" && type.text != "d")) {
        return Fail(type.line, "expected value type s or d, found '" + type.text + "'");
    }
    if (!Next(&data)) return false;
    if (data.kind != Token::Kind::kQuoted && data.kind != Token::Kind::kWord) {
        return Fail(data.line, "expected a value after type " + type.text);
    }
    if (type.text == "s") {
        value->type = ScriptValue::Type::kString;
        value->text = data.text;
        return true;
    }
    value->type = ScriptValue::Type::kDword;
    const std::string& digits = data.text;
    // Ten characters hold the largest values in both notations, 4294967295 and 0xFFFFFFFF, and
    // keep the 64-bit sum from overflowing; the range check below then rejects 4294967296.
    if (digits.empty() || digits.size() > 10) return Fail(data.line, "bad number '" + digits + "'");
    uint64_t number = 0;
    size_t i = 0;
    int base = 10;
    // The prefix needs a digit after it: 0x1F gives 1 * 16 + 15 = 31, while a bare 0x stays
    // decimal and fails at the x.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        i = 2;
    }
    for (; i < digits.size(); ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(digits[i])));
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (digit < 0) return Fail(data.line, "bad number '" + digits + "'");
        number = number * base + digit;
    }
    if (number > UINT32_MAX) return Fail(data.line, "number out of range '" + digits + "'");
    value->number = static_cast<uint32_t>(number);
    return true;
}

bool ScriptParser::ParseKey(const Token& first, ScriptKey* key, int depth) {
    if (depth > kMaxKeyDepth) return Fail(first.line, "keys nested too deeply");
    Token name = first;
    // Only unquoted words act as prefixes; a key really called Delete can be written in quotes.
    // The token after the prefix becomes the name.
    if (name.kind == Token::Kind::kWord &&
        (name.text == "NoRemove" || name.text == "ForceRemove" || name.text == "Delete")) {
        key->mode = name.text == "NoRemove"      ? ScriptKey::Mode::kNoRemove
                    : name.text == "ForceRemove" ? ScriptKey::Mode::kForceRemove
                                                 : ScriptKey::Mode::kDelete;
        if (!Next(&name)) return false;
    }
    if (name.kind != Token::Kind::kWord && name.kind != Token::Kind::kQuoted) {
        return Fail(name.line, "expected a key name, found '" + name.text + "'");
    }
    if (name.text.empty()) return Fail(name.line, "empty key name");
    key->name = name.text;
    Token next;
    if (!Peek(&next)) return false;
    if (next.kind == Token::Kind::kEquals) {
        // Takes the token just peeked, so this call cannot fail.
        Next(&next);
        key->has_default = true;
        if (!ParseValue(&key->default_value)) return false;
        // The value has been consumed, so the lookahead must be renewed before testing for a
        // block.
        if (!Peek(&next)) return false;
    }
    if (next.kind == Token::Kind::kOpen) {
        Next(&next);
        return ParseKeyBody(key, depth);
    }
    // Without a block, the peeked token stays stored for the caller: it may be the next sibling
    // key or the parent's closing brace.
    return true;
}

// The braced block after a key: subkeys and named values up to '}'.
bool ScriptParser::ParseKeyBody(ScriptKey* key, int depth) {
    while (true) {
        Token token;
        if (!Next(&token)) return false;
        if (token.kind == Token::Kind::kClose) return true;
        if (token.kind == Token::Kind::kEnd) return Fail(token.line, "missing '}'");
        // Quoted 'val' does not match here and is read as a subkey name.
        if (token.kind == Token::Kind::kWord && token.text == "val") {
            ScriptValue value;
            Token name, equals;
            if (!Next(&name)) return false;
            if (name.kind != Token::Kind::kWord && name.kind != Token::Kind::kQuoted) {
                return Fail(name.line, "expected a value name after val");
            }
            value.name = name.text;
            if (!Next(&equals)) return false;
            if (equals.kind != Token::Kind::kEquals) return Fail(equals.line, "expected '=' after val " + name.text);
            if (!ParseValue(&value)) return false;
            key->values.push_back(std::move(value));
            continue;
        }
        // Subkeys are appended in script order, and repeated names stay separate entries.
        ScriptKey subkey;
        if (!ParseKey(token, &subkey, depth + 1)) return false;
        key->subkeys.push_back(std::move(subkey));
    }
}

bool ScriptParser::ParseScript(std::vector<ScriptRoot>* roots) {
    while (true) {
        Token token;
        if (!Next(&token)) return false;
        if (token.kind == Token::Kind::kEnd) return true;
        ScriptRoot root;
        const std::string& hive = token.text;
        if (token.kind == Token::Kind::kWord && (hive == "HKCR" || hive == "HKEY_CLASSES_ROOT")) {
            root.hive = ScriptRoot::Hive::kClassesRoot;
        } else if (token.kind == Token::Kind::kWord && (hive == "HKCU" || hive == "HKEY_CURRENT_USER")) {
            root.hive = ScriptRoot::Hive::kCurrentUser;
        } else if (token.kind == Token::Kind::kWord && (hive == "HKLM" || hive == "HKEY_LOCAL_MACHINE")) {
            root.hive = ScriptRoot::Hive::kLocalMachine;
        } else {
            return Fail(token.line, "expected a hive name, found '" + hive + "'");
        }
        // A separate token, because hive refers to the text of the first one and is still needed
        // in the message.
        Token open;
        if (!Next(&open)) return false;
        if (open.kind != Token::Kind::kOpen) return Fail(open.line, "expected '{' after " + hive);
        // The hive's block is read as if it were a key's body. ScriptRoot has room for keys only,
        // so named values found there are an error.
        ScriptKey holder;
        if (!ParseKeyBody(&holder, 0)) return false;
        if (!holder.values.empty()) return Fail(open.line, "named values directly under a hive");
        root.keys = std::move(holder.subkeys);
        roots->push_back(std::move(root));
    }
}

}  // namespace

HRESULT ParseRegistrationScript(std::string_view text, const ScriptReplacements& replacements,
                                std::vector<ScriptRoot>* roots, std::string* error) {
    if (roots == nullptr) return E_POINTER;
    roots->clear();
    ScriptParser parser(text, replacements);
    // Roots parsed before the error are already in the vector, so they are dropped again.
    if (!parser.ParseScript(roots)) {
        if (error != nullptr) *error = parser.error();
        roots->clear();
        return E_FAIL;
    }
    return S_OK;
}
