// The adapter object's interfaces: what QueryInterface answers, error info,
// and the event connection point (advise, unadvise, enumerate).
#include <algorithm>
#include <utility>
#include <vector>

#include "adapter/module_ids.h"
#include "module_fixture.h"
#include "platform/stream.h"

namespace {

// A sink that answers IUnknown and, when asked to, the event interface.
class TestSink final : public IUnknown {
public:
    // The flag decides whether the sink passes for an event sink: with false it answers IUnknown
    // alone, which is how the tests provoke a refused Advise.
    explicit TestSink(bool answers_events) : answers_events_(answers_events) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (IsEqualIID(riid, IID_IUnknown) ||
            (answers_events_ && IsEqualIID(riid, DIID_KeywordDetectorOemAdapterEvents))) {
            *object = this;
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    // Sinks live on a test's stack, so reaching 0 must not delete anything; the count is only
    // there to be read.
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    // Starts at 1 for the test's own hold, so a value of 3 means that two further references are
    // out.
    ULONG references = 1;

private:
    bool answers_events_;
};

// Gives each test a fresh adapter and checks afterwards that the test left no reference behind. A
// test that releases the adapter itself must set adapter_ to null, or TearDown would release it a
// second time.
class AdapterObject : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        adapter_ = NewAdapter();
        ASSERT_NE(adapter_, nullptr);
    }
    void TearDown() override {
        if (adapter_ != nullptr) {
            // Release returns the remaining count, so anything but 0 means that a pointer obtained
            // in the test was not given back.
            EXPECT_EQ(adapter_->Release(), 0u);
        }
        // Runs even when the test released the adapter itself: by now neither the adapter nor any
        // object obtained from it may still hold the module.
        EXPECT_EQ(host_.CanUnloadNow(), S_OK);
        ModuleTest::TearDown();
    }

    // Returns the event connection point with a reference that the caller must release. The
    // container is needed only for the lookup and is let go here, so the point has to stay usable
    // without it.
    IConnectionPoint* EventPoint() {
        IConnectionPointContainer* container = nullptr;
        EXPECT_EQ(adapter_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
        IConnectionPoint* point = nullptr;
        EXPECT_EQ(container->FindConnectionPoint(DIID_KeywordDetectorOemAdapterEvents, &point), S_OK);
        container->Release();
        return point;
    }

    IKeywordDetectorOemAdapter* adapter_ = nullptr;
};

// COM identity rule: asking any interface of an object for IUnknown must give the same pointer
// value. Each interface is therefore queried back to IUnknown and compared with the first answer;
// the interface pointers themselves may differ.
TEST_F(AdapterObject, AnswersItsFourInterfacesWithOneIdentity) {
    IUnknown* identity = nullptr;
    ASSERT_EQ(adapter_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    for (const IID* iid : {&IID_IKeywordDetectorOemAdapter, &IID_ISupportErrorInfo, &IID_IConnectionPointContainer}) {
        IUnknown* answer = nullptr;
        ASSERT_EQ(adapter_->QueryInterface(*iid, reinterpret_cast<void**>(&answer)), S_OK);
        IUnknown* its_identity = nullptr;
        ASSERT_EQ(answer->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&its_identity)), S_OK);
        EXPECT_EQ(its_identity, identity);
        its_identity->Release();
        answer->Release();
    }
    identity->Release();
}

TEST_F(AdapterObject, RefusesEveryOtherInterface) {
    // IConnectionPoint is refused because the point is an object of its own, reached through
    // FindConnectionPoint and not by a query on the adapter. The list also holds the event
    // interface, which sinks implement, and a class identifier that is no interface at all.
    const IID* refused[] = {&IID_IConnectionPoint,
                            &IID_IClassFactory,
                            &IID_IStream,
                            &IID_IEnumConnections,
                            &DIID_KeywordDetectorOemAdapterEvents,
                            &CLSID_KxVedraSoundModel,
                            &IID_IDispatch};
    for (const IID* iid : refused) {
        // Starts as a non-null value, so the null check below proves that the failing query
        // cleared the output.
        void* object = &object;
        EXPECT_EQ(adapter_->QueryInterface(*iid, &object), E_NOINTERFACE);
        EXPECT_EQ(object, nullptr);
    }
    EXPECT_EQ(adapter_->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(AdapterObject, ErrorInfoOnlyForTheAdapterInterface) {
    ISupportErrorInfo* info = nullptr;
    ASSERT_EQ(adapter_->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
    EXPECT_EQ(info->InterfaceSupportsErrorInfo(IID_IKeywordDetectorOemAdapter), S_OK);
    // S_FALSE is a success code meaning no, so the tests compare exact values; SUCCEEDED would not
    // tell the two answers apart.
    EXPECT_EQ(info->InterfaceSupportsErrorInfo(IID_IUnknown), S_FALSE);
    EXPECT_EQ(info->InterfaceSupportsErrorInfo(IID_IConnectionPointContainer), S_FALSE);
    info->Release();
}

TEST_F(AdapterObject, ContainerFindsOnlyTheEventPoint) {
    IConnectionPointContainer* container = nullptr;
    ASSERT_EQ(adapter_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
    // A non-null marker that is never called through; it shows that a failed lookup resets the
    // output to null.
    IConnectionPoint* point = reinterpret_cast<IConnectionPoint*>(container);
    EXPECT_EQ(container->FindConnectionPoint(IID_IKeywordDetectorOemAdapter, &point), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point, nullptr);
    EXPECT_EQ(container->FindConnectionPoint(DIID_KeywordDetectorOemAdapterEvents, nullptr), E_POINTER);

    IEnumConnectionPoints* points = nullptr;
    ASSERT_EQ(container->EnumConnectionPoints(&points), S_OK);
    IConnectionPoint* found[2] = {};
    ULONG fetched = 0;
    // Two are requested and one exists: Next hands over what it has, reports 1 as fetched and
    // returns S_FALSE for the shortfall. A caller that treats S_FALSE as nothing fetched would
    // leak the returned point.
    EXPECT_EQ(points->Next(2, found, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    IID iid = {};
    EXPECT_EQ(found[0]->GetConnectionInterface(&iid), S_OK);
    EXPECT_TRUE(IsEqualIID(iid, DIID_KeywordDetectorOemAdapterEvents));
    IConnectionPointContainer* back = nullptr;
    EXPECT_EQ(found[0]->GetConnectionPointContainer(&back), S_OK);
    EXPECT_EQ(back, container);
    // GetConnectionPointContainer adds a reference of its own, even though the pointer equals the
    // one already held.
    back->Release();
    found[0]->Release();
    EXPECT_EQ(points->Reset(), S_OK);
    // Skipping 2 from the start runs past the single entry, so it reports S_FALSE just as a short
    // Next does.
    EXPECT_EQ(points->Skip(2), S_FALSE);
    points->Release();
    container->Release();
}

TEST_F(AdapterObject, ConnectionPointAnswersOnlyItself) {
    IConnectionPoint* point = EventPoint();
    ASSERT_NE(point, nullptr);
    IUnknown* same = nullptr;
    ASSERT_EQ(point->QueryInterface(IID_IConnectionPoint, reinterpret_cast<void**>(&same)), S_OK);
    // Comparing the two pointers directly works because the point answers this query with the very
    // pointer it was reached by.
    EXPECT_EQ(same, point);
    same->Release();
    void* object = &object;
    EXPECT_EQ(point->QueryInterface(IID_IKeywordDetectorOemAdapter, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    point->Release();
}

TEST_F(AdapterObject, AdviseAcceptsOnlyEventSinks) {
    IConnectionPoint* point = EventPoint();
    TestSink events(true);
    TestSink other(false);
    DWORD cookie = 99;
    EXPECT_EQ(point->Advise(&other, &cookie), CONNECT_E_CANNOTCONNECT);
    // Whatever the point took while asking the sink for the event interface has been given back,
    // so a refused sink is not kept alive.
    EXPECT_EQ(other.references, 1u);
    EXPECT_EQ(point->Advise(nullptr, &cookie), E_POINTER);
    EXPECT_EQ(point->Advise(&events, nullptr), E_POINTER);

    // The same sink is advised twice on purpose: connections are told apart by cookie and not by
    // sink, so both succeed and each holds one reference, 1 + 2 = 3. A cookie is never 0 here,
    // which leaves 0 free to mean no connection.
    DWORD first = 0, second = 0;
    ASSERT_EQ(point->Advise(&events, &first), S_OK);
    ASSERT_EQ(point->Advise(&events, &second), S_OK);
    EXPECT_NE(first, 0u);
    EXPECT_NE(first, second);
    EXPECT_EQ(events.references, 3u) << "the point holds each advised sink";

    EXPECT_EQ(point->Unadvise(first), S_OK);
    EXPECT_EQ(point->Unadvise(first), CONNECT_E_NOCONNECTION) << "a cookie works once";
    EXPECT_EQ(point->Unadvise(0), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Unadvise(12345), CONNECT_E_NOCONNECTION);
    // Only the first connection was dropped, and the three failed calls released nothing: 3 - 1 =
    // 2.
    EXPECT_EQ(events.references, 2u);
    point->Release();

    // The last advised sink is let go with the object.
    adapter_->Release();
    // Tells TearDown that the adapter is already released.
    adapter_ = nullptr;
    EXPECT_EQ(events.references, 1u);
}

TEST_F(AdapterObject, EnumerationListsTheAdvisedSinks) {
    IConnectionPoint* point = EventPoint();
    TestSink a(true), b(true);
    DWORD cookie_a = 0, cookie_b = 0;
    ASSERT_EQ(point->Advise(&a, &cookie_a), S_OK);
    ASSERT_EQ(point->Advise(&b, &cookie_b), S_OK);
    // Removing the first connection and advising the same sink again leaves two live entries, b
    // under cookie_b and a under cookie_c. The stale cookie_a must not show up in the listing.
    ASSERT_EQ(point->Unadvise(cookie_a), S_OK);
    DWORD cookie_c = 0;
    ASSERT_EQ(point->Advise(&a, &cookie_c), S_OK);

    IEnumConnections* connections = nullptr;
    ASSERT_EQ(point->EnumConnections(&connections), S_OK);
    CONNECTDATA data[3] = {};
    ULONG fetched = 0;
    // There is room for three and two are connected, so the call returns S_FALSE with both entries
    // filled in.
    EXPECT_EQ(connections->Next(3, data, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    std::vector<std::pair<IUnknown*, DWORD>> listed;
    for (ULONG i = 0; i < fetched; ++i) {
        listed.emplace_back(data[i].pUnk, data[i].dwCookie);
        // Next adds a reference to each sink it returns, which the receiver has to release. The
        // pointer stored in the list is used only for comparison.
        data[i].pUnk->Release();
    }
    // Looks for the pair of sink and cookie anywhere in the list, so the test does not depend on
    // the order of enumeration.
    EXPECT_NE(std::find(listed.begin(), listed.end(), std::make_pair(static_cast<IUnknown*>(&a), cookie_c)),
              listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), std::make_pair(static_cast<IUnknown*>(&b), cookie_b)),
              listed.end());

    // A clone goes on from the same position; the snapshot ignores later changes.
    ASSERT_EQ(connections->Reset(), S_OK);
    // With two entries, skipping one leaves exactly one. The clone must therefore deliver one
    // entry and then S_FALSE; had it started from the beginning, its second Next would still
    // succeed.
    ASSERT_EQ(connections->Skip(1), S_OK);
    IEnumConnections* clone = nullptr;
    ASSERT_EQ(connections->Clone(&clone), S_OK);
    ASSERT_EQ(point->Unadvise(cookie_b), S_OK);
    // The fetched count may be null when a single entry is asked for, since the return code alone
    // then says whether it was filled.
    EXPECT_EQ(clone->Next(1, data, nullptr), S_OK);
    data[0].pUnk->Release();
    EXPECT_EQ(clone->Next(1, data, nullptr), S_FALSE);
    EXPECT_EQ(clone->Next(2, data, nullptr), E_POINTER) << "a count above 1 needs the fetched count";
    clone->Release();
    connections->Release();
    // Unadvise dropped the connection's reference and both enumerators are gone, so only the
    // test's own reference remains.
    EXPECT_EQ(b.references, 1u) << "the enumerators let go of their snapshots";
    point->Release();
}

TEST_F(AdapterObject, EnumeratorKeepsTheModuleLoaded) {
    IConnectionPoint* point = EventPoint();
    IEnumConnections* connections = nullptr;
    ASSERT_EQ(point->EnumConnections(&connections), S_OK);
    point->Release();
    adapter_->Release();
    adapter_ = nullptr;
    // Point and adapter have been released by the test, so the enumerator is the last object it
    // holds. If enumerators did not count towards the module, the host could unload the code that
    // the Release below still has to run.
    EXPECT_EQ(host_.CanUnloadNow(), S_FALSE) << "the enumerator's code lives in the module";
    connections->Release();
}

}  // namespace
