// The class object and the module lock: what keeps the module loaded, and
// that the count holds when objects come and go on many threads.
#include <atomic>
#include <thread>
#include <vector>

#include "adapter/module_ids.h"
#include "module_fixture.h"

namespace {

using ModuleLifetime = ModuleTest;

TEST_F(ModuleLifetime, UnloadAllowedOnlyWhileNoAdapterIsAlive) {
    EXPECT_EQ(host_.CanUnloadNow(), S_OK);
    IKeywordDetectorOemAdapter* first = NewAdapter();
    IKeywordDetectorOemAdapter* second = NewAdapter();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(host_.CanUnloadNow(), S_FALSE);
    // Release returns the references left, so 0u means this adapter is gone. The module must still
    // answer S_FALSE, because its count covers both adapters and not just the last one touched.
    EXPECT_EQ(first->Release(), 0u);
    EXPECT_EQ(host_.CanUnloadNow(), S_FALSE) << "one adapter is still alive";
    EXPECT_EQ(second->Release(), 0u);
    EXPECT_EQ(host_.CanUnloadNow(), S_OK);
    // TearDown calls Unload after this has already let the module go, so Unload has to cope with a
    // host that holds no module.
    EXPECT_TRUE(host_.UnloadIfUnused());
}

TEST_F(ModuleLifetime, AdapterReferencesAreCounted) {
    IKeywordDetectorOemAdapter* adapter = NewAdapter();
    ASSERT_NE(adapter, nullptr);
    // The count runs 1, 2, 3, 2, 1, 0: creation hands out one reference, AddRef returns 2,
    // QueryInterface silently adds a third, and the Release calls below return 2, 1 and 0.
    EXPECT_EQ(adapter->AddRef(), 2u);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(adapter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_EQ(unknown->Release(), 2u);
    EXPECT_EQ(adapter->Release(), 1u);
    EXPECT_EQ(host_.CanUnloadNow(), S_FALSE);
    EXPECT_EQ(adapter->Release(), 0u);
    EXPECT_EQ(host_.CanUnloadNow(), S_OK);
}

TEST_F(ModuleLifetime, ClassObjectOnlyForTheAdapterClass) {
    // Pointing the variable at itself gives it a non-null start value, so the null check after the
    // call proves that the refusal cleared it.
    void* object = &object;
    EXPECT_EQ(host_.GetClassObject(LIBID_KxVedraSoundModelLib, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(host_.GetClassObject(CLSID_KxVedraSoundModel, IID_IClassFactory, nullptr), E_POINTER);
    // Armed again, since the first refusal left null here and the next null check would otherwise
    // pass without the call doing anything.
    object = &object;
    EXPECT_EQ(host_.GetClassObject(CLSID_KxVedraSoundModel, IID_IKeywordDetectorOemAdapter, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    // Refused requests must not leave a reference or lock behind.
    EXPECT_EQ(host_.CanUnloadNow(), S_OK);
}

TEST_F(ModuleLifetime, ClassObjectIsOneObjectAndHoldsTheModule) {
    IClassFactory* first = nullptr;
    IUnknown* second = nullptr;
    ASSERT_EQ(host_.GetClassObject(CLSID_KxVedraSoundModel, IID_IClassFactory, reinterpret_cast<void**>(&first)), S_OK);
    ASSERT_EQ(host_.GetClassObject(CLSID_KxVedraSoundModel, IID_IUnknown, reinterpret_cast<void**>(&second)), S_OK);
    // The two requests named different interfaces, so both pointers are compared as IUnknown,
    // which is how COM decides whether they are the same object.
    EXPECT_EQ(static_cast<IUnknown*>(first), second);
    EXPECT_EQ(host_.CanUnloadNow(), S_FALSE) << "a held class object keeps the module";
    // Two references are out, one per GetClassObject call. Giving back one must not free the
    // module.
    second->Release();
    EXPECT_EQ(host_.CanUnloadNow(), S_FALSE);
    first->Release();
    EXPECT_EQ(host_.CanUnloadNow(), S_OK);
}

TEST_F(ModuleLifetime, ClassFactoryCreatesAndLocks) {
    IClassFactory* factory = nullptr;
    ASSERT_EQ(host_.GetClassObject(CLSID_KxVedraSoundModel, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    void* object = &object;
    // Aggregation is refused for a non-null outer object, and the factory itself is a handy one to
    // pass.
    IUnknown* outer = factory;
    EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IConnectionPoint, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);

    // The lock belongs to the module and not to this pointer. The factory is released right after
    // it, so the S_FALSE that follows can come from the lock alone.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    EXPECT_EQ(host_.CanUnloadNow(), S_FALSE) << "LockServer(TRUE) holds the module";
    // LockServer is a method of the class object, so undoing the lock takes a newly fetched one.
    // Lock and unlock may thus come through different references.
    ASSERT_EQ(host_.GetClassObject(CLSID_KxVedraSoundModel, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory->Release();
    EXPECT_EQ(host_.CanUnloadNow(), S_OK);
}

TEST_F(ModuleLifetime, ManyThreadsShareOneClassObjectAndBalanceTheLocks) {
    constexpr int kThreads = 16;
    constexpr int kRounds = 200;
    std::vector<IUnknown*> class_objects(kThreads, nullptr);
    std::atomic<int> failures{0};
    // The threads spin on this flag until they have all been created, so that their first
    // GetClassObject calls fall close together.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop goes on changing t. The rest is captured
        // by reference, which holds because the threads are joined before those locals go away.
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            IClassFactory* factory = nullptr;
            if (host_.GetClassObject(CLSID_KxVedraSoundModel, IID_IClassFactory, reinterpret_cast<void**>(&factory)) !=
                S_OK) {
                // gtest's fatal assertions would not stop the test from here, so threads just
                // count failures. A thread that returns now leaves its slot null, which the
                // release loop below allows for.
                ++failures;
                return;
            }
            // Each thread writes its own slot of a vector sized beforehand, so no lock is needed.
            // The reference stays held after the thread ends.
            class_objects[t] = factory;
            // Each thread its own objects: the class is apartment-threaded.
            for (int i = 0; i < kRounds; ++i) {
                IUnknown* object = nullptr;
                if (factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)) != S_OK) {
                    ++failures;
                    continue;
                }
                // Over the run 16 threads times 200 rounds make 3200 objects, each released at
                // once, so one lost update of the module's count would show in the final S_OK
                // check.
                object->Release();
            }
        });
    }
    go.store(true);
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    for (IUnknown* object : class_objects) EXPECT_EQ(object, class_objects[0]);
    EXPECT_EQ(host_.CanUnloadNow(), S_FALSE);
    for (IUnknown* object : class_objects) {
        if (object != nullptr) object->Release();
    }
    EXPECT_EQ(host_.CanUnloadNow(), S_OK);
}

TEST_F(ModuleLifetime, ReloadedModuleStartsAfresh) {
    IKeywordDetectorOemAdapter* adapter = NewAdapter();
    ASSERT_NE(adapter, nullptr);
    adapter->Release();
    // The adapter was released first, because its code and vtable live in the module that is being
    // unloaded here.
    host_.Unload();
    std::string error;
    ASSERT_TRUE(host_.Load(ModulePath(), &error)) << error;
    EXPECT_EQ(host_.CanUnloadNow(), S_OK);
    adapter = NewAdapter();
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(host_.CanUnloadNow(), S_FALSE);
    adapter->Release();
}

}  // namespace
