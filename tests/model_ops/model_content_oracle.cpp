/*
 * Each function takes a model's content by const reference, tests the refusal conditions in a
 * fixed order and then edits a copy, so the argument is left unchanged. The order of the tests
 * matters: when several refusals apply, the first one decides the expected status. Failures carry
 * empty content. Larger operations are built from smaller ones: deleting a user runs keyword
 * deletions, a user model ends in adding a pair, and a merge is two one-way folds. Pairs that are
 * added get sorted back into ordinal order, because appending alone would leave them at the end.
 */
#include "tests/model_ops/model_content_oracle.h"

#include <algorithm>

namespace kxtest {

namespace {

Expected Fails(SmlStatus status) { return {status, {}}; }

// Pairs in ordinal order: by user index, then keyword index.
void SortPairs(ModelContent& m) {
    // With users ann, bob and keywords one, two the order is ann/one, ann/two, bob/one, bob/two,
    // whatever order the pairs were added in.
    std::stable_sort(m.pairs.begin(), m.pairs.end(), [&](const PairContent& a, const PairContent& b) {
        const int ua = m.FindUser(a.user), ub = m.FindUser(b.user);
        if (ua != ub) return ua < ub;
        return m.FindKeyword(a.keyword) < m.FindKeyword(b.keyword);
    });
}

// A null pointer switches its criterion off. With both given, a pair goes when either one matches,
// so this is not a way to remove a single pair.
void RemovePairsOf(ModelContent& m, const std::string* keyword, const std::string* user) {
    std::erase_if(m.pairs, [&](const PairContent& p) {
        return (keyword != nullptr && p.keyword == *keyword) || (user != nullptr && p.user == *user);
    });
}

// One direction of a merge: Y folded into X.
Expected MergeOneWay(const ModelContent& x, const ModelContent& y) {
    ModelContent out = x;
    bool changed = false;
    const ModelSettings& xs = x.settings;
    const ModelSettings& ys = y.settings;
    std::vector<std::string> landed(y.keywords.size());  // name of Y's keyword k in out

    for (const KeywordContent& kw : y.keywords) {
        int shared = -1;
        for (size_t i = 0; i < x.keywords.size(); ++i) {
            // Keywords are compared in X's order, and the first decisive one ends the search: an
            // equal keyword is shared, while an equal name on a different keyword is a conflict.
            if (x.keywords[i].SameKeyword(kw)) {
                shared = int(i);
                break;
            }
            if (x.keywords[i].name == kw.name) return Fails(SML_STATUS_MERGE_CONFLICT);
        }
        if (shared < 0) {
            // Settings are compared only when a keyword really has to be brought over, so models
            // that differ here can still merge if all of Y's keywords are shared.
            if (xs.mode_word != ys.mode_word || xs.keyword_level_count != ys.keyword_level_count ||
                xs.normaliser_param != ys.normaliser_param || xs.keyword_param != ys.keyword_param ||
                xs.row_length != ys.row_length)
                return Fails(SML_STATUS_FAILURE);
            if (kw.background && xs.feature_dim != ys.feature_dim) return Fails(SML_STATUS_FAILURE);
            // The larger interval wins, and only when a keyword is added; merging users or pairs
            // alone leaves X's value.
            out.settings.score_renorm_interval = std::max(out.settings.score_renorm_interval, ys.score_renorm_interval);
            out.keywords.push_back(kw);
            changed = true;
            continue;
        }
        // A user trained for the shared keyword in both models.
        for (const PairContent& p : y.pairs)
            if (p.keyword == kw.name && x.FindPair(x.keywords[size_t(shared)].name, p.user) >= 0)
                return Fails(SML_STATUS_PAIR_ALREADY_TRAINED);
    }
    for (const std::string& user : y.users) {
        if (out.FindUser(user) >= 0) continue;
        out.users.push_back(user);
        changed = true;
    }
    for (const PairContent& p : y.pairs) {
        // The lookup is in out, not in x, so it also sees pairs that earlier rounds of this loop
        // appended. An equal pair is skipped and does not count as a change.
        const int existing = out.FindPair(p.keyword, p.user);
        if (existing >= 0) {
            if (!(out.pairs[size_t(existing)] == p)) return Fails(SML_STATUS_PAIR_ALREADY_TRAINED);
            continue;
        }
        if (xs.feature_dim != ys.feature_dim || xs.user_level_count != ys.user_level_count)
            return Fails(SML_STATUS_FAILURE);
        out.pairs.push_back(p);
        changed = true;
    }
    // Y brought no keyword, user or pair that X lacked, which is refused instead of returning a
    // plain copy of X.
    if (!changed) return Fails(SML_STATUS_MERGE_CONFLICT);
    SortPairs(out);
    return {SML_STATUS_SUCCESS, out};
}

}  // namespace

Expected ExpectAddUser(const ModelContent& model, const std::string& user) {
    if (model.FindUser(user) >= 0) return Fails(SML_STATUS_FAILURE);  // internal 14
    Expected e{SML_STATUS_SUCCESS, model};
    e.content.users.push_back(user);
    return e;
}

Expected ExpectAddPair(const ModelContent& model, const std::string& keyword, const std::string& user) {
    const int k = model.FindKeyword(keyword);
    if (k < 0) return Fails(SML_STATUS_KEYWORD_NOT_FOUND);
    if (model.FindUser(user) < 0) return Fails(SML_STATUS_USER_NOT_FOUND);
    if (model.FindPair(keyword, user) >= 0) return Fails(SML_STATUS_PAIR_ALREADY_TRAINED);
    const auto& background = model.keywords[size_t(k)].background;
    if (!background) return Fails(SML_STATUS_FAILURE);
    Expected e{SML_STATUS_SUCCESS, model};
    PairContent p;
    p.user = user;
    p.keyword = keyword;
    // A fresh pair starts with both mixtures equal to the keyword's background and one zero
    // threshold per user level. This is why a keyword without a background was refused above.
    p.first = p.second = *background;
    p.thresholds.assign(model.settings.user_level_count, 0);
    e.content.pairs.push_back(p);
    SortPairs(e.content);
    return e;
}

Expected ExpectUserModel(const ModelContent& model, const std::string& keyword, const std::string& user) {
    const int k = model.FindKeyword(keyword);
    if (k < 0) return Fails(SML_STATUS_KEYWORD_NOT_FOUND);
    if (model.keywords[size_t(k)].bound) return Fails(SML_STATUS_BAD_ARGUMENT);
    ModelContent m = model;
    if (m.FindUser(user) < 0) m.users.push_back(user);
    // A trained pair has to return here, because ExpectAddPair would refuse it. The user was added
    // just before, so that call cannot fail for an unknown user.
    if (m.FindPair(keyword, user) >= 0) return {SML_STATUS_SUCCESS, m};
    return ExpectAddPair(m, keyword, user);
}

Expected ExpectDeletePair(const ModelContent& model, const std::string& keyword, const std::string& user) {
    const int k = model.FindKeyword(keyword);
    if (k < 0) return Fails(SML_STATUS_KEYWORD_NOT_FOUND);
    if (model.FindUser(user) < 0) return Fails(SML_STATUS_USER_NOT_FOUND);
    // Tested before the pair is looked up, so a bound keyword gives this status even when the user
    // has no pair for it.
    if (model.keywords[size_t(k)].bound) return Fails(SML_STATUS_KEYWORD_BOUND_TO_USER);
    const int p = model.FindPair(keyword, user);
    if (p < 0) return Fails(SML_STATUS_PAIR_NOT_TRAINED);
    Expected e{SML_STATUS_SUCCESS, model};
    e.content.pairs.erase(e.content.pairs.begin() + p);
    return e;
}

Expected ExpectDeleteKeyword(const ModelContent& model, const std::string& keyword) {
    const int k = model.FindKeyword(keyword);
    if (k < 0) return Fails(SML_STATUS_KEYWORD_NOT_FOUND);
    if (model.keywords.size() == 1) return Fails(SML_STATUS_ONLY_KEYWORD);
    Expected e{SML_STATUS_SUCCESS, model};
    RemovePairsOf(e.content, &keyword, nullptr);
    e.content.keywords.erase(e.content.keywords.begin() + k);
    return e;
}

Expected ExpectDeleteUser(const ModelContent& model, const std::string& user) {
    if (model.FindUser(user) < 0) return Fails(SML_STATUS_USER_NOT_FOUND);
    Expected e{SML_STATUS_SUCCESS, model};
    // The keywords bound to the user go first, lowest index first.
    for (;;) {
        const ModelContent& m = e.content;
        auto bound = std::find_if(m.keywords.begin(), m.keywords.end(),
                                  [&](const KeywordContent& kw) { return kw.bound && m.FindPair(kw.name, user) >= 0; });
        if (bound == m.keywords.end()) break;
        // Both m and bound refer into e.content, which this assignment replaces, so each round
        // looks them up again. Every successful round removes one keyword, which ends the loop.
        e = ExpectDeleteKeyword(m, bound->name);
        // If the bound keyword is the last one left, ONLY_KEYWORD becomes the result for the whole
        // user deletion.
        if (e.status != SML_STATUS_SUCCESS) return e;
    }
    RemovePairsOf(e.content, nullptr, &user);
    e.content.users.erase(e.content.users.begin() + e.content.FindUser(user));
    return e;
}

Expected ExpectStrip(const ModelContent& model) {
    Expected e{SML_STATUS_SUCCESS, model};
    for (KeywordContent& kw : e.content.keywords) kw.background.reset();
    return e;
}

Expected ExpectMerge(const ModelContent& a, const ModelContent& b) {
    // The reverse direction runs first, so its status is reported when both directions fail. Its
    // content is dropped; only its acceptance counts.
    const Expected reverse = MergeOneWay(b, a);
    if (reverse.status != SML_STATUS_SUCCESS) return reverse;
    return MergeOneWay(a, b);
}

}  // namespace kxtest
