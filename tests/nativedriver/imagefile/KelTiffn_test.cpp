// KelTiffn's error check, counted locks and handle owners against the recording fake, and the
// environment reference of documents against the real runtime.
#include "imagefile/KelTiffn.h"

#include "core/Exceptions.h"
#include "imagefile/KelIFEnvironment.h"
#include "native/KeltiffnNative.h"
#include "support/FakeKelDflt.h"
#include "support/FakeKeltiffn.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace Kelvane::Drivers {
namespace {

using Testing::FakeKeltiffn;
using ::testing::_;
using ::testing::DoAll;
using ::testing::InSequence;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::SetArgPointee;

// The fakes live as long as the fixture, and objects declared in a test body are destroyed before
// it. The handle owners in the tests therefore still reach the fake when their destructors release
// something.
class KelTiffnFakeTest : public ::testing::Test {
protected:
    NiceMock<Testing::FakeKelDflt> dflt;  // the error texts of the mapping
    NiceMock<FakeKeltiffn> tiffn;
};

TEST_F(KelTiffnFakeTest, ErrCodeResolvesMinusOneThroughTheObjectsLastError) {
    // Only -1 means that the object knows the error. The results 0, 12 and -2 must be judged
    // without asking it: zero and positive values pass, and -2 is raised as it is.
    EXPECT_CALL(tiffn, KelIFError(_)).Times(0);
    KelIFErrCode(5, 0);
    KelIFErrCode(5, 12);
    EXPECT_THROW(KelIFErrCode(5, -2), KelException);
    ::testing::Mock::VerifyAndClearExpectations(&tiffn);

    // The two calls with -1 get different answers in turn. First the object names KEL_ERR_OPEN,
    // which selects the exception type, then it reports 0 and nothing is raised.
    EXPECT_CALL(tiffn, KelIFError(5)).WillOnce(Return(KEL_ERR_OPEN)).WillOnce(Return(0));
    EXPECT_THROW(KelIFErrCode(5, -1), KelCantOpenFileException);
    KelIFErrCode(5, -1);  // the object reports success: passes
}

TEST_F(KelTiffnFakeTest, ErrCodeCarriesTheObjectsOwnTextAsDescription) {
    // The fake acts like a native text call: it fills the caller's buffer and returns the length,
    // here 38 characters.
    EXPECT_CALL(tiffn, KelIFErrorText(9, _, _)).WillOnce([](intptr_t, char* buffer, int32_t) {
        std::strcpy(buffer, "LZWDecode: Using code not yet in table");
        return 38;
    });
    try {
        KelIFErrCode(9, KEL_ERR_FRDERR);
        ADD_FAILURE() << "nothing raised";
    } catch (const KelException& e) {
        EXPECT_EQ(e.ErrCode(), KEL_ERR_FRDERR);
        EXPECT_EQ(e.DriverDescription(), "LZWDecode: Using code not yet in table");
    }
}

TEST_F(KelTiffnFakeTest, AnEnvironmentIsCreatedWithEveryDriverAndFreedOnce) {
    {
        // The sequence ties together the calls expected in this block. The expectations stay
        // active after the block ends, until the fake is destroyed.
        InSequence order;
        EXPECT_CALL(tiffn, KelIFEnvNew(_));
        EXPECT_CALL(tiffn, KelIFEnvAdd(FakeKeltiffn::kEnvironment, ::testing::StrEq("*")));
        EXPECT_CALL(tiffn, KelIFEnvFree(FakeKeltiffn::kEnvironment)).WillOnce(Return(0));
    }
    auto env = KelIFEnvHandle::Create();
    EXPECT_TRUE(env->Release());
    // KelIFEnvFree is expected once, so neither this call nor the destructor may free the handle
    // again. The repeated release still returns true.
    EXPECT_TRUE(env->Release()) << "a second release does nothing";
}

// The environment already exists when adding the drivers fails, and no owner reaches the caller.
// Create itself must free the handle before the exception leaves it.
TEST_F(KelTiffnFakeTest, AFailingEnvAddFreesTheNewEnvironment) {
    EXPECT_CALL(tiffn, KelIFEnvAdd(_, _)).WillOnce(Return(KEL_ERR_NOTFOUND));
    EXPECT_CALL(tiffn, KelIFEnvFree(FakeKeltiffn::kEnvironment)).Times(1);
    EXPECT_THROW(KelIFEnvHandle::Create(), KelException);
}

TEST_F(KelTiffnFakeTest, ADocumentStoresItsBookmarkRootAndReleasesInOrder) {
    auto env = KelIFEnvHandle::Create();
    // The path goes from the document to its tag list 31, from there to the bookmark tag 32, and
    // the root handle is then stored in that tag as a single KELT_LONG.
    EXPECT_CALL(tiffn, KelIFDocTags(FakeKeltiffn::kDocument)).WillOnce(Return(31));
    EXPECT_CALL(tiffn, KeltListFind(31, KEL_IF_TAG_BOOKMARKS)).WillOnce(Return(32));
    EXPECT_CALL(tiffn, KeltTagSetData(32, 0, KELT_LONG, 1, _)).WillOnce([](KeltTagRef, int32_t, int32_t, int32_t, const void* data) {
        EXPECT_EQ(*static_cast<const KelBookmarkRef*>(data), FakeKeltiffn::kBookmarks);
        return KEL_ERR_HANDLE;  // ignored
    });
    auto doc = KelIFDocHandle::Create(env);
    EXPECT_EQ(doc->Bookmarks(), FakeKeltiffn::kBookmarks);
    EXPECT_EQ(doc->Environment(), env);
    {
        // The document goes first and its bookmark root second. The root must be freed even though
        // freeing the document fails here, or it would leak.
        InSequence order;
        EXPECT_CALL(tiffn, KelIFFree(FakeKeltiffn::kDocument)).WillOnce(Return(KEL_ERR_HANDLE));
        EXPECT_CALL(tiffn, KelBookmarkFree(FakeKeltiffn::kBookmarks)).Times(1);
    }
    EXPECT_FALSE(doc->Release()) << "a failing KelIFFree is reported";
    // Release itself drops the reference to the environment, without waiting for the destructor,
    // so the test's own pointer is the only one left.
    EXPECT_EQ(doc->Environment(), nullptr);
    EXPECT_EQ(env.use_count(), 1);
    doc.reset();  // released once only
}

// KelIFNew has succeeded when the bookmark root fails, so the document must be freed exactly once.
// There is no root to free, and the count of 1 shows that the environment reference was given
// back.
TEST_F(KelTiffnFakeTest, AFailingBookmarkRootLeaksNeitherDocumentNorEnvironmentReference) {
    auto env = KelIFEnvHandle::Create();
    EXPECT_CALL(tiffn, KelBookmarkNew(_)).WillOnce(Return(KEL_ERR_NOMEM));
    EXPECT_CALL(tiffn, KelIFFree(FakeKeltiffn::kDocument)).Times(1);
    EXPECT_CALL(tiffn, KelBookmarkFree(_)).Times(0);
    EXPECT_THROW(KelIFDocHandle::Create(env), KelException);
    EXPECT_EQ(env.use_count(), 1);
}

TEST_F(KelTiffnFakeTest, AFailingKelIFNewFreesNothing) {
    auto env = KelIFEnvHandle::Create();
    EXPECT_CALL(tiffn, KelIFNew(_, _)).WillOnce(Return(KEL_ERR_NOMEM));
    EXPECT_CALL(tiffn, KelIFFree(_)).Times(0);
    EXPECT_CALL(tiffn, KelBookmarkNew(_)).Times(0);
    EXPECT_THROW(KelIFDocHandle::Create(env), KelException);
}

// Levels are counted per thread. The other thread sees 0 while the main thread holds 2, and its
// Unlock leaves those two alone.
TEST(KelIFCountedLockTest, UnlockReleasesOnlyLevelsTheCallingThreadHolds) {
    KelIFCountedLock lock;
    lock.Unlock();  // nothing held: nothing happens
    lock.Lock();
    lock.Lock();
    EXPECT_EQ(lock.HeldLevels(), 2);
    std::thread other([&] {
        lock.Unlock();  // not this thread's lock
        EXPECT_EQ(lock.HeldLevels(), 0);
    });
    other.join();
    EXPECT_EQ(lock.HeldLevels(), 2);
    lock.Unlock();
    lock.Unlock();
    lock.Unlock();  // a third one does nothing
    EXPECT_EQ(lock.HeldLevels(), 0);
    // If one level were still held, Lock would block in this thread and the join would not return.
    // Coming through proves that the surplus Unlock calls left the lock usable.
    std::thread taker([&] {
        lock.Lock();  // free again
        lock.Unlock();
    });
    taker.join();
}

TEST(KelIFDocHandleTest, ADocumentKeepsItsEnvironmentAfterTheOwnerLetGo) {
    auto env = KelIFEnvHandle::Create();
    auto doc = KelIFDocHandle::Create(env);
    // A weak pointer watches the environment without adding a reference, so it expires exactly
    // when the document lets go.
    const std::weak_ptr<KelIFEnvHandle> watched = env;
    env.reset();
    EXPECT_FALSE(watched.expired());
    EXPECT_NE(Native::keltiffn().KelIFDocTags(doc->Get()), 0);
    // The document's tag 5845 holds its live bookmark root.
    const KeltTagRef tag = Native::keltiffn().KeltListFind(Native::keltiffn().KelIFDocTags(doc->Get()), KEL_IF_TAG_BOOKMARKS);
    int32_t root = 0;
    EXPECT_EQ(Native::keltiffn().KeltTagGetData(tag, 0, KELT_LONG, 1, &root), 1);
    // The handle is copied out of the tag into root, which makes it possible to query it again
    // after the release. The same call gives 0 while the document lives and KEL_ERR_HANDLE
    // afterwards.
    EXPECT_EQ(root, doc->Bookmarks());
    int32_t children = -1;
    EXPECT_EQ(::KelBookmarkGetCount(root, &children), 0);
    EXPECT_TRUE(doc->Release());
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(::KelBookmarkGetCount(root, &children), KEL_ERR_HANDLE) << "the root was freed";
}

// The shared pointer itself is not null here, but the environment behind it has been released.
// Create treats that like a missing argument.
TEST(KelIFDocHandleTest, NoDocumentInAReleasedEnvironment) {
    auto env = KelIFEnvHandle::Create();
    ASSERT_TRUE(env->Release());
    EXPECT_THROW(KelIFDocHandle::Create(env), ArgumentNullError);
}

}  // namespace
}  // namespace Kelvane::Drivers
