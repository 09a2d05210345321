// The adapter's ModelDataStore runs the stream operations with its own
// Allocate and Free: a whole enrollment round (header, append, read, list,
// remove) through its table of operations leaves no block alive.
#include <gtest/gtest.h>

#include "adapter/keyword_detector_adapter.h"
#include "stream_fixture.h"

namespace {

using namespace streamtest;

// Takes the store out of the adapter as its ModelDataStore base and drives one section through its
// life over a memory stream. The section carries 428 bytes of table and 123 of model, so the
// stream grows from 32 to 32 + 32 + 551 = 615 bytes and the removal brings it back to 32. The
// steps share that one stream, so each depends on the one before it.
TEST(ModelDataStoreSlots, StreamRoundThroughTheComponentReleasesEveryBlock) {
    void* object = nullptr;
    ASSERT_EQ(KeywordDetectorAdapter::Create(IID_IKeywordDetectorOemAdapter, &object), S_OK);
    // The void pointer must first become the interface that was asked for. Only from there can the
    // compiler adjust it to the class, which has more than one base.
    auto* adapter = static_cast<KeywordDetectorAdapter*>(static_cast<IKeywordDetectorOemAdapter*>(object));
    ModelDataStore& store = *adapter;
    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);

    const Bytes table = TableBytes({1, 2});
    const Bytes model = ModelBytes(123, 5);
    const Bytes header_bytes = StreamHeaderBytes();
    EXPECT_EQ(store.WriteStreamHeader(stream, reinterpret_cast<const UserModelStreamHeader*>(header_bytes.data())),
              S_OK);
    UserModelSectionHeader header = SectionHeader(0x0409, CLSID_KxVedraSoundModel, static_cast<uint32_t>(model.size()));
    EXPECT_EQ(store.AppendUserModelSection(stream, &header, model.data(),
                                           reinterpret_cast<const KeywordThresholdTable*>(table.data()),
                                           static_cast<DWORD>(table.size())),
              S_OK);

    // The payload size stays 0 here: language and type select the section.
    UserModelSectionHeader wanted = SectionHeader(0x0409, CLSID_KxVedraSoundModel);
    BYTE* read_model = nullptr;
    DWORD read_model_size = 0;
    KeywordThresholdTable* read_table = nullptr;
    DWORD read_table_size = 0;
    ASSERT_EQ(store.ReadUserModelSection(stream, &wanted, &read_model, &read_model_size, &read_table, &read_table_size),
              S_OK);
    EXPECT_EQ(Bytes(read_model, read_model + read_model_size), model);
    EXPECT_EQ(store.live_allocations, 2) << "the model and the table are the caller's blocks";
    store.Free(read_model);
    store.Free(read_table);

    BYTE* list = nullptr;
    DWORD list_bytes = 0;
    ASSERT_EQ(store.ListUserModelSections(stream, &list, &list_bytes), S_OK);
    // One section gives one 32-byte header.
    EXPECT_EQ(list_bytes, 32u);
    store.Free(list);

    UserModelSectionHeader removed = SectionHeader(0x0409, CLSID_KxVedraSoundModel);
    EXPECT_EQ(store.RemoveUserModelSection(stream, &removed), S_OK);
    ULONGLONG size = 0;
    EXPECT_EQ(store.GetStreamSize(stream, &size), S_OK);
    EXPECT_EQ(size, 32u);
    EXPECT_EQ(store.SeekStream(stream, kSeekFromStart, 32), S_OK);
    EXPECT_EQ(store.TruncateStream(stream), S_OK);
    // Counts the operations' own scratch blocks too, since the caller's three are already freed.
    EXPECT_EQ(store.live_allocations, 0);

    stream->Release();
    // The store is a part of the adapter, so this release must come after its last use.
    adapter->Release();
}

}  // namespace
