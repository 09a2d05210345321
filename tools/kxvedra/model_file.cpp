/*
 * Reads sound models and answers questions about them through two decoders: the SML library for
 * names, trained pairs and removals, and the engine's own decoder for state counts and mixture
 * rows. LoadModelFile fills a ModelFile whose name lists CutModel later walks to decide what to
 * remove, so a file has to load successfully before it is cut. SummarizeModel and ReadModelShape
 * work on bare bytes and need no file. Failures come back as false with a message in *error.
 */
#include "tools/kxvedra/model_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "engine/engine_model.h"
#include "model/sound_model_handle.h"
#include "sml/sml.h"
#include "tools/kxvedra/user_model_file.h"

namespace kxvedra {
namespace {

// Sound models are at most a few megabytes; a bigger file is not one.
constexpr std::streamoff kLargestModelBytes = std::streamoff{1} << 30;

std::string StatusText(SmlStatus status) { return LibraryStatusText(status); }

// Names through one of the two library name calls.
bool ReadNames(SmlModelBlob* blob, uint16_t available, bool users, std::vector<std::string>* names, SmlStatus* status) {
    const uint16_t offered = available == 0 ? 1 : available;  // at least one buffer is required
    std::vector<std::vector<char>> buffers(offered, std::vector<char>(SML_NAME_BUFFER_SIZE, 0));
    std::vector<char*> pointers;
    for (std::vector<char>& buffer : buffers) pointers.push_back(buffer.data());
    uint16_t count = offered;
    *status = users ? sml_get_user_names(blob, &count, pointers.data())
                    : sml_get_keyword_phrases(blob, &count, pointers.data());
    if (*status != SML_STATUS_SUCCESS) return false;
    names->clear();
    // The second bound keeps the loop inside the buffers should the library report more names than
    // were offered. With available 0, one buffer is offered and a returned count of 0 leaves the
    // list empty.
    for (uint16_t i = 0; i < count && i < offered; ++i) names->emplace_back(pointers[i]);
    return true;
}

// One removal through the library's size and delete calls.
bool Remove(std::vector<uint8_t>* bytes, const char* keyword, const char* user, std::string* error) {
    SmlModelBlob in = {bytes->data(), static_cast<uint32_t>(bytes->size())};
    uint32_t size = 0;
    SmlStatus status = sml_get_reduced_model_size(&in, keyword, user, &size);
    std::vector<uint8_t> out(size);
    SmlModelBlob result = {out.data(), size};
    if (status == SML_STATUS_SUCCESS) status = sml_delete_from_model(&in, keyword, user, &result);
    if (status != SML_STATUS_SUCCESS) {
        *error = std::string("cannot remove ") + (keyword != nullptr ? "keyword \"" : "user \"") +
                 (keyword != nullptr ? keyword : user) + "\" from the model: " + StatusText(status);
        return false;
    }
    *bytes = std::move(out);
    return true;
}

// What a file that is no sound model seems to be instead, for the message.
std::string OtherKindOfFile(const std::vector<uint8_t>& bytes) {
    // The length is tested first, so a file shorter than the signature is not compared past its
    // end.
    const auto starts = [&](const char* text) {
        return bytes.size() >= std::strlen(text) && std::memcmp(bytes.data(), text, std::strlen(text)) == 0;
    };
    // These are the leading bytes of RIFF (WAV), FLAC and Ogg files. The text opens with a
    // semicolon because it is appended to the library's status text.
    if (starts("RIFF") || starts("fLaC") || starts("OggS")) return "; it is a sound file";
    return "";
}

}  // namespace

bool LoadModelFile(const std::string& path, ModelFile* model, std::string* error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    file.seekg(0, std::ios::end);
    const std::streamoff length = file.tellg();
    file.seekg(0, std::ios::beg);
    // tellg gives -1 when the position cannot be had, which is what a negative length means here.
    if (length < 0 || length > kLargestModelBytes) {
        *error = path + ": " + (length < 0 ? "cannot be read" : "too large for a sound model");
        return false;
    }
    model->path = path;
    model->bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    // Comparing with the length measured beforehand catches a file that was cut short or grew
    // while it was read.
    if (file.bad() || static_cast<std::streamoff>(model->bytes.size()) != length) {
        *error = path + ": read error";
        return false;
    }
    if (model->bytes.empty()) {
        *error = path + ": empty file, not a sound model";
        return false;
    }
    // User model data holding one language: the enrolled model of its section.
    if (model->bytes.size() >= 4 && std::memcmp(model->bytes.data(), "FMSK", 4) == 0) {
        UserModelStreamHeader header = {};
        std::vector<Section> sections;
        if (!ReadSections(model->bytes, &header, &sections, error)) {
            *error = path + ": " + *error;
            return false;
        }
        if (sections.size() != 1) {
            *error = path + ": user model data with " + std::to_string(sections.size()) +
                     " language sections; the workbench takes a model from a file with one";
            return false;
        }
        // The section is copied into a new vector before the assignment, because its source is the
        // vector being replaced. From here on both kinds of file are handled alike.
        model->bytes = std::vector<uint8_t>(model->bytes.begin() + sections[0].model_offset,
                                            model->bytes.begin() + sections[0].model_offset + sections[0].model_bytes);
    }
    // The blob only points into model->bytes, so it has to be made after a section has replaced
    // them. The size limit of 2^30 lies below 2^32, so the length cast loses nothing.
    SmlModelBlob blob = {model->bytes.data(), static_cast<uint32_t>(model->bytes.size())};
    SmlModelInfo info = {};
    SmlStatus status = sml_get_model_info(&blob, &info);
    if (status != SML_STATUS_SUCCESS) {
        *error = path + ": " + StatusText(status) + OtherKindOfFile(model->bytes);
        return false;
    }
    // The counts are copied out because info is released before the names are read.
    const uint16_t keyword_count = info.keyword_count, user_count = info.user_count;
    sml_release_model_info(&info);
    if (!ReadNames(&blob, keyword_count, false, &model->keywords, &status) ||
        !ReadNames(&blob, user_count, true, &model->users, &status)) {
        *error = path + ": its names cannot be read: " + StatusText(status);
        return false;
    }
    if (model->keywords.empty()) {
        *error = path + ": the model holds no keyword";
        return false;
    }
    return true;
}

// Removals are applied one after another to a copy, so the loaded model stays whole. With keywords
// a, b, c and keyword b, a is removed first, then c from the result. The names must be spelled as
// in the model's lists, since one that matches nothing leaves every entry up for removal. After a
// failure *cut may hold a partly reduced model.
bool CutModel(const ModelFile& model, const std::string& keyword, const std::string& user, std::vector<uint8_t>* cut,
              std::string* error) {
    *cut = model.bytes;
    if (!keyword.empty())
        for (const std::string& other : model.keywords)
            if (other != keyword && !Remove(cut, other.c_str(), nullptr, error)) return false;
    if (!user.empty())
        for (const std::string& other : model.users)
            if (other != user && !Remove(cut, nullptr, other.c_str(), error)) return false;
    return true;
}

bool ReadModelShape(const std::vector<uint8_t>& bytes, ModelShape* shape, std::string* error) {
    SoundModelHandle* handle = SoundModelHandleCreate();
    if (handle == nullptr) {
        *error = "out of memory";
        return false;
    }
    const ModelStatus status = SoundModelDecode(handle, bytes.data(), static_cast<uint32_t>(bytes.size()));
    // The version is checked along with the status because the v5 member of the view is read next.
    const bool decoded = status == ModelStatus::Ok && handle->format_version == kSoundModelCurrentVersion;
    if (decoded) {
        EngineModel model;
        EngineModelFromView(&model, handle->view.v5);
        // The state counts are copied into the shape, one per keyword, before the handle is
        // destroyed below.
        shape->states.assign(model.state_counts, model.state_counts + model.keyword_count);
        shape->gaussians = model.row_count;
    } else {
        *error = "the model does not decode (status " + std::to_string(static_cast<int>(status)) + ")";
    }
    SoundModelHandleDestroy(handle);
    return decoded;
}

std::string LibraryStatusText(uint32_t status) {
    switch (status) {
    case SML_STATUS_FAILURE: return "not a valid sound model (status 1)";
    case SML_STATUS_BAD_ARGUMENT: return "bad argument (status 2)";
    case SML_STATUS_KEYWORD_NOT_FOUND: return "keyword not found (status 3)";
    case SML_STATUS_USER_NOT_FOUND: return "user not found (status 4)";
    case SML_STATUS_PAIR_NOT_TRAINED: return "user not trained for the keyword (status 5)";
    case SML_STATUS_UNSUPPORTED_VERSION: return "not a sound model of the supported version 5 (status 6)";
    case SML_STATUS_EVENT_MISMATCH: return "the level bytes do not match the model (status 12)";
    case SML_STATUS_NO_SPEECH: return "no speech found (status 14)";
    case SML_STATUS_NO_USABLE_SPEECH: return "no usable speech (status 15)";
    default: return "library status " + std::to_string(status);
    }
}

bool SummarizeModel(const uint8_t* bytes, size_t size, ModelSummary* summary, std::string* error) {
    std::vector<uint8_t> copy(bytes, bytes + size);
    SmlModelBlob blob = {copy.data(), static_cast<uint32_t>(copy.size())};
    SmlModelInfo info = {};
    // A length above UINT32_MAX would wrap in the cast above, 2^32 + 5 becoming 5, so it fails
    // here before the library sees the blob.
    SmlStatus status = size > UINT32_MAX ? SML_STATUS_FAILURE : sml_get_model_info(&blob, &info);
    if (status != SML_STATUS_SUCCESS) {
        *error = StatusText(status);
        return false;
    }
    const uint16_t keyword_count = info.keyword_count, user_count = info.user_count;
    // Languages and trained flags live in info, so both are copied before it is released.
    summary->keyword_languages.assign(info.keyword_params, info.keyword_params + keyword_count);
    std::vector<std::vector<int16_t>> trained;
    for (uint16_t u = 0; u < user_count; ++u)
        trained.emplace_back(info.user_keyword_flags[u], info.user_keyword_flags[u] + keyword_count);
    sml_release_model_info(&info);
    if (!ReadNames(&blob, keyword_count, false, &summary->keywords, &status) ||
        (user_count > 0 && !ReadNames(&blob, user_count, true, &summary->users, &status))) {
        *error = "its names cannot be read: " + StatusText(status);
        return false;
    }
    // The name call was skipped for a model without users, so names left from an earlier use of
    // the summary are dropped here.
    if (user_count == 0) summary->users.clear();
    summary->pairs.clear();
    // Both bounds are needed because ReadNames may return fewer names than info counted. Flags
    // {1,0} for user u and {1,1} for user v over keywords a, b give the pairs u-a, v-a, v-b.
    for (size_t u = 0; u < trained.size() && u < summary->users.size(); ++u)
        for (size_t k = 0; k < trained[u].size() && k < summary->keywords.size(); ++k)
            if (trained[u][k] == 1) summary->pairs.push_back({summary->users[u], summary->keywords[k]});
    return true;
}

// Even an empty name adds its two quotes, so "none" appears only for an empty list.
std::string QuotedList(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "\"" : ", \"") + name + "\"";
    return text.empty() ? "none" : text;
}

}  // namespace kxvedra
