// Fuzz target: the model operations on two fuzzed models. The input is
//     u8 choice, u32 little-endian size of model A, model A, model B.
// Both models are parsed; on what parses, the merge runs both ways, and
// strip, every deletion (each keyword, each user, each pair) and the
// extension with a user and a pair run on copies. Whatever an operation
// accepts must come out as a model that decodes and writes back to the same
// bytes; whatever it refuses must leave no trace. Any breach aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "model/sound_model.h"
#include "model/sound_model_handle.h"
#include "sml/sml.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "model_ops fuzz: %s\n", what);
    std::abort();
}

// A model that an operation produced: written, it must decode, and writing
// the decoded model must give the same bytes.
void ExpectWholeModel(SoundModel& model) {
    const uint32_t size = model.WrittenSize();
    std::vector<uint8_t> bytes(size);
    if (model.Write(bytes.data(), size) != SML_STATUS_SUCCESS) Fail("a produced model cannot be written");
    SoundModel again;
    if (again.Parse(bytes.data(), size) != SML_STATUS_SUCCESS) Fail("a produced model does not decode");
    if (again.WrittenSize() != size) Fail("a produced model changes size when decoded");
    std::vector<uint8_t> twice(size);
    if (again.Write(twice.data(), size) != SML_STATUS_SUCCESS || twice != bytes)
        Fail("a produced model writes back differently");
}

template <typename Edit>
void OnCopy(const SoundModel& model, Edit edit) {
    SoundModel copy;
    if (copy.CopyFrom(model) != SML_STATUS_SUCCESS) return;
    if (edit(copy) == SML_STATUS_SUCCESS) ExpectWholeModel(copy);
}

void RunEdits(const SoundModel& model, uint8_t choice) {
    const int32_t keywords = model.KeywordCount();
    const int32_t users = model.UserCount();
    char keyword[kNameBufferSize], user[kNameBufferSize];

    OnCopy(model, [](SoundModel& m) { return m.Strip(); });
    for (int32_t k = 0; k < keywords && k < 8; ++k) {
        if (model.KeywordName(k, keyword) != SML_STATUS_SUCCESS) Fail("a keyword name cannot be read");
        OnCopy(model, [&](SoundModel& m) { return m.DeleteKeyword(keyword); });
        for (int32_t j = 0; j < users && j < 4; ++j) {
            if (model.UserName(j, user) != SML_STATUS_SUCCESS) Fail("a user name cannot be read");
            OnCopy(model, [&](SoundModel& m) { return m.DeletePair(keyword, user); });
        }
    }
    for (int32_t j = 0; j < users && j < 4; ++j) {
        if (model.UserName(j, user) != SML_STATUS_SUCCESS) Fail("a user name cannot be read");
        OnCopy(model, [&](SoundModel& m) { return m.DeleteUser(user); });
    }
    // Extension: a new or an existing user for one keyword.
    if (keywords > 0 && model.KeywordName(choice % keywords, keyword) == SML_STATUS_SUCCESS) {
        const bool existing = users > 0 && (choice & 0x80) != 0;
        if (existing)
            model.UserName((choice >> 3) % users, user);
        else
            std::strcpy(user, "fuzz user");
        OnCopy(model, [&](SoundModel& m) {
            if (m.UserIndex(user) < 0) {
                const SmlStatus added = m.AddUser(user);
                if (added != SML_STATUS_SUCCESS) return added;
            }
            return m.AddPair(keyword, user);
        });
    }
}

// The library's size and producing calls for the same operation agree.
void ExpectSizedMerge(const uint8_t* a, uint32_t a_size, const uint8_t* b, uint32_t b_size) {
    std::vector<uint8_t> ca(a, a + a_size), cb(b, b + b_size);
    SmlModelBlob blobs[2] = {{ca.data(), a_size}, {cb.data(), b_size}};
    const SmlModelBlob* list[2] = {&blobs[0], &blobs[1]};
    int32_t size = 0;
    const SmlStatus status = sml_get_merged_model_size(2, list, &size);
    std::vector<uint8_t> out(status == SML_STATUS_SUCCESS ? size_t(size) : 16, 0xA5);
    SmlModelBlob out_blob{out.data(), uint32_t(out.size())};
    const SmlStatus produced = sml_merge_models(2, list, &out_blob);
    if (produced != status) Fail("the merge size and producing calls disagree");
    if (status != SML_STATUS_SUCCESS) {
        for (uint8_t byte : out)
            if (byte != 0xA5) Fail("a refused merge touched the out buffer");
        return;
    }
    SoundModel merged;
    if (merged.Parse(out.data(), uint32_t(out.size())) != SML_STATUS_SUCCESS) Fail("a merged model does not decode");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5 || size > 200000) return 0;
    const uint8_t choice = data[0];
    uint32_t a_size = 0;
    std::memcpy(&a_size, data + 1, 4);
    const size_t rest = size - 5;
    if (a_size > rest) a_size = uint32_t(rest);
    const uint8_t* a = data + 5;
    const uint8_t* b = a + a_size;
    const uint32_t b_size = uint32_t(rest - a_size);

    SoundModel model_a, model_b;
    const bool a_parsed = a_size != 0 && model_a.Parse(a, a_size) == SML_STATUS_SUCCESS;
    const bool b_parsed = b_size != 0 && model_b.Parse(b, b_size) == SML_STATUS_SUCCESS;
    if (a_parsed) RunEdits(model_a, choice);
    if (b_parsed) RunEdits(model_b, uint8_t(choice * 31u));
    if (a_parsed && b_parsed) {
        SoundModel ab, ba;
        const bool ab_merged = ab.Merge(model_a, model_b) == SML_STATUS_SUCCESS;
        const bool ba_merged = ba.Merge(model_b, model_a) == SML_STATUS_SUCCESS;
        // A merge is accepted only when it succeeds both ways, whichever comes first.
        if (ab_merged != ba_merged) Fail("a merge succeeds in one order only");
        if (ab_merged) {
            ExpectWholeModel(ab);
            ExpectWholeModel(ba);
        }
        ExpectSizedMerge(a, a_size, b, b_size);
    }
    return 0;
}
