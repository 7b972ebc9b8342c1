// KelIFDriver against the recording fake: call orders and arguments, the page-edit events and the
// document lock around them, and the lifetimes of the tables installed in the native document.
#include "imagefile/KelIFDriver.h"

#include "core/Exceptions.h"
#include "core/KelvaneTracer.h"
#include "core/VarnDriver.h"
#include "nativedriver/imagefile/ImageFileTestSupport.h"
#include "imagefile/KelIFEnvironment.h"
#include "imagefile/KelTiffn.h"
#include "support/FakeKelDflt.h"
#include "support/FakeKeltiffn.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Kelvane::Drivers {
namespace {

using ::testing::_;
using ::testing::DoAll;
using ::testing::Expectation;
using Testing::FakeKeltiffn;
using ::testing::InSequence;
using ::testing::IsNull;
using ::testing::NiceMock;
using ::testing::NotNull;
using ::testing::Return;
using ::testing::SetArgPointee;

constexpr KelIFDocRef kDoc = FakeKeltiffn::kDocument;
// The page, list and tag handles are arbitrary but differ from each other, so a call that mixes
// them up does not match its expectation.
constexpr KelIFPageRef kPage = 5;
constexpr KeltListRef kDocTags = 3;
constexpr KeltTagRef kNewTag = 11;

// What a handler saw: the kind, the numbers, the sender and the lock levels its thread held.
struct Seen {
    // 'm' for a move, 'd' for a delete, 'i' for an insert; Record is given 0 for the numbers an
    // event lacks.
    char kind;
    int32_t first;
    int32_t last;
    int32_t pos;
    // True when both the sender argument and the driver inside the event arguments are the
    // fixture's driver.
    bool senderIsDriver;
    int32_t heldLevels;
    std::thread::id thread;
};

// Drives a real KelIFDriver against mocked native calls. The fixture keeps the notify table that
// the driver installs and plays the library's part: a test calls Move, Delete or Insert from
// inside a mocked native function, and the driver's events end up in `seen`.
class KelIFDriverFakeTest : public ::testing::Test {
protected:
    // The process-wide environment is made by the real runtime, before the fakes take over.
    KelIFEnvironment& environment = KelIFEnvironment::Instance();
    NiceMock<Testing::FakeKelDflt> dflt;
    NiceMock<FakeKeltiffn> tiffn;
    // A copy, so the functions and the user pointer can be called after KelIFSetNotifyFns has
    // returned.
    KelIFNotifyStruct notify{};  // the table installed last
    int notifyStops = 0;
    std::vector<Seen> seen;
    // Declared after the mocks, so it is destroyed before them: its destructor still makes native
    // calls.
    KelIFDriver driver;

    void SetUp() override {
        ON_CALL(tiffn, KelIFSetNotifyFns(_, _)).WillByDefault([this](KelIFDocRef, const KelIFNotifyStruct* table) {
            // A null table is the driver's way to stop the callbacks; the saved table then stays
            // as it was, so a late callback can still be played.
            if (table != nullptr)
                notify = *table;
            else
                ++notifyStops;
            return 0;
        });
        ON_CALL(tiffn, KelIFPageOpen(kDoc, _, _, _)).WillByDefault(DoAll(SetArgPointee<1>(kPage), Return(0)));
        // Tags that the driver stores get a made-up handle.
        ON_CALL(tiffn, KelIFDocTags(kDoc)).WillByDefault(Return(kDocTags));
        ON_CALL(tiffn, KeltTagNew(_, _, _)).WillByDefault(Return(kNewTag));
        driver.PagesMoved.Add([this](KelIFDriver& sender, const MovePagesEventArgs& e) {
            Record('m', sender, e.IFDriver(), e.First(), e.Last(), e.Pos());
        });
        driver.PagesDeleted.Add([this](KelIFDriver& sender, const DeletePagesEventArgs& e) {
            Record('d', sender, e.IFDriver(), e.First(), e.Last(), 0);
        });
        driver.PageInserted.Add([this](KelIFDriver& sender, const InsertPageEventArgs& e) {
            Record('i', sender, e.IFDriver(), 0, 0, e.Pos());
        });
        // A test starts with an open file and without an open page.
        driver.CreateDriver();
        driver.OpenFile("a.tif", KEL_IF_OPEN_READWRITE);
    }

    void Record(char kind, KelIFDriver& sender, KelIFDriver& argsDriver, int32_t first, int32_t last, int32_t pos) {
        // Levels and thread are taken inside the handler, because the count belongs to the calling
        // thread and could differ once the operation has returned.
        seen.push_back({kind, first, last, pos, &sender == &driver && &argsDriver == &driver, Levels(),
                        std::this_thread::get_id()});
    }
    int32_t Levels() const { return driver.DocumentHandle()->HeldLevels(); }
    // These three call back through the installed table with its user pointer, as the library does
    // while it edits pages.
    void Move(int32_t a, int32_t b, int32_t p) { notify.moveNotify(notify.user, kDoc, a, b, p); }
    void Delete(int32_t a, int32_t b) { notify.deleteNotify(notify.user, kDoc, a, b); }
    void Insert(int32_t p) { notify.insertNotify(notify.user, kDoc, p); }
};

TEST_F(KelIFDriverFakeTest, EditEventsComeAfterTheNativeCallInTheReportedOrderWithTheLockGivenUp) {
    // The levels are 1 inside the mocked call and 0 in the handler, which shows the sequence lock,
    // native call, unlock, events.
    EXPECT_CALL(tiffn, KelIFDocPageMove(kDoc, 2, 4, 0)).WillOnce([this](KelIFDocRef, int32_t, int32_t, int32_t) {
        EXPECT_EQ(Levels(), 1) << "the operation holds its level for the whole native call";
        Move(2, 4, 0);
        EXPECT_TRUE(seen.empty()) << "no handler runs inside the native call";
        return 0;
    });
    EXPECT_CALL(tiffn, KelIFDocPageDelete(kDoc, 1, 3)).WillOnce([this](KelIFDocRef, int32_t, int32_t) {
        // One operation may report several edits. They are queued as reported, 3-3 before 1-2, and
        // not merged or sorted into 1-3.
        Delete(3, 3);
        Delete(1, 2);
        EXPECT_EQ(seen.size(), 1u) << "only the move of the operation before";
        return 0;
    });
    driver.MovePages(2, 4, 0);
    driver.DeletePages(1, 3);

    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].kind, 'm');
    EXPECT_EQ((std::vector<int32_t>{seen[0].first, seen[0].last, seen[0].pos}), (std::vector<int32_t>{2, 4, 0}));
    EXPECT_EQ(seen[1].kind, 'd');
    EXPECT_EQ((std::vector<int32_t>{seen[1].first, seen[1].last}), (std::vector<int32_t>{3, 3}));
    EXPECT_EQ((std::vector<int32_t>{seen[2].first, seen[2].last}), (std::vector<int32_t>{1, 2}));
    for (const Seen& s : seen) {
        EXPECT_TRUE(s.senderIsDriver);
        EXPECT_EQ(s.heldLevels, 0) << "handlers run after the operation's own unlock";
    }
    EXPECT_EQ(Levels(), 0);
}

TEST_F(KelIFDriverFakeTest, ACallerHoldingTheLockAcrossADeleteKeepsExactlyItsLevel) {
    ON_CALL(tiffn, KelIFDocPageDelete(kDoc, _, _)).WillByDefault([this](KelIFDocRef, int32_t a, int32_t b) {
        Delete(a, b);
        return 0;
    });
    driver.MonitorLock();
    driver.DeletePages(0, 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].heldLevels, 1) << "the caller's level, not the operation's";
    EXPECT_EQ(Levels(), 1);
    driver.MonitorUnlock();
    driver.MonitorUnlock();  // nothing left: does nothing
    EXPECT_EQ(Levels(), 0);
    // Another thread can take the lock only when this one has given up all levels; a level left
    // behind would keep join from returning.
    std::thread other([&] {
        driver.MonitorLock();
        driver.MonitorUnlock();
    });
    other.join();
}

TEST_F(KelIFDriverFakeTest, AHandlerFailureReachesTheCallerOnlyAfterTheNativeCallReturned) {
    // Set as the last step of the mocked call, so a handler that sees false ran too early.
    bool nativeReturned = false;
    EXPECT_CALL(tiffn, KelIFDocPageMove(kDoc, 0, 0, 2)).WillOnce([&](KelIFDocRef, int32_t, int32_t, int32_t) {
        Move(0, 0, 2);
        Move(1, 1, 2);
        nativeReturned = true;
        return 0;
    });
    int calls = 0;
    // Throws for both edits, yet MovePages throws once: the failure of the first must not swallow
    // the event of the second move.
    driver.PagesMoved.Add([&](KelIFDriver&, const MovePagesEventArgs&) {
        ++calls;
        EXPECT_TRUE(nativeReturned);
        throw std::runtime_error("handler");
    });
    EXPECT_THROW(driver.MovePages(0, 0, 2), std::runtime_error);
    EXPECT_EQ(calls, 2) << "every recorded edit is raised";
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(Levels(), 0);
}

TEST_F(KelIFDriverFakeTest, TheOperationsOwnFailureWinsAndItsEditsAreStillRaised) {
    // The library deletes pages 0-1 of the 0-4 asked for and then fails. Those two pages are gone,
    // so listeners have to hear of them although the call throws KelException.
    EXPECT_CALL(tiffn, KelIFDocPageDelete(kDoc, 0, 4)).WillOnce([this](KelIFDocRef, int32_t, int32_t) {
        Delete(0, 1);
        return KEL_ERR_WRITE;
    });
    EXPECT_THROW(driver.DeletePages(0, 4), KelException);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].last, 1);
}

TEST_F(KelIFDriverFakeTest, AnInsertDuringClosePageIsRaisedAfterIt) {
    // Page events can also come from closing a page: the library may report the insert when the
    // appended page is finished, so ClosePage collects events as the edit calls do.
    driver.OpenPage(0, KelIFMode::Append);
    EXPECT_CALL(tiffn, KelIFPageClose(kPage)).WillOnce([this](KelIFPageRef) {
        Insert(3);
        EXPECT_TRUE(seen.empty());
        return 0;
    });
    driver.ClosePage();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, 'i');
    EXPECT_EQ(seen[0].pos, 3);
    EXPECT_EQ(seen[0].heldLevels, 0);
}

TEST_F(KelIFDriverFakeTest, AnInsertFromAPipelineThreadIsRaisedThereAndAFailingHandlerIsTraced) {
    ScopedTraceCapture trace("Kelvane.KelScan");
    // No driver operation is on the stack of this thread to collect the event or pass on an
    // exception, so the handler runs at once within the callback and its exception ends in the
    // trace.
    driver.PageInserted.Add([](KelIFDriver&, const InsertPageEventArgs&) { throw std::runtime_error("disk full"); });
    std::thread pipeline([this] { Insert(7); });
    // Read before join, since a joined std::thread has no id any more.
    const std::thread::id pipelineId = pipeline.get_id();
    pipeline.join();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].pos, 7);
    EXPECT_EQ(seen[0].thread, pipelineId);
    EXPECT_EQ(seen[0].heldLevels, 0) << "the insert does not touch the lock";
    const auto entries = trace.Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].text, "KelIF: Handled insert page.");
    EXPECT_EQ(entries[1].level, TraceLevel::Error);
    EXPECT_NE(entries[1].text.find("disk full"), std::string::npos);
}

TEST_F(KelIFDriverFakeTest, EachEditIsTraced) {
    ScopedTraceCapture trace("Kelvane.KelScan");
    ON_CALL(tiffn, KelIFDocPageMove(kDoc, _, _, _)).WillByDefault([this](KelIFDocRef, int32_t, int32_t, int32_t) {
        Move(1, 1, 0);
        return 0;
    });
    ON_CALL(tiffn, KelIFDocPageDelete(kDoc, _, _)).WillByDefault([this](KelIFDocRef, int32_t, int32_t) {
        Delete(1, 1);
        return 0;
    });
    driver.MovePages(1, 1, 0);
    driver.DeletePages(1, 1);
    const auto entries = trace.Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].text, "KelIF: Handled move pages.");
    EXPECT_EQ(entries[1].text, "KelIF: Handled delete pages.");
}

TEST_F(KelIFDriverFakeTest, ReopeningClosesPageAndFileBeforeTheNewTagsAndOpen) {
    // Leaves both a page and a file open, so the next OpenFile has to close them in that order
    // first.
    driver.OpenPage(2);
    InSequence order;
    EXPECT_CALL(tiffn, KelIFPageClose(kPage));
    EXPECT_CALL(tiffn, KelIFDocClose(kDoc));
    EXPECT_CALL(tiffn, KeltListRemove(_, KEL_IF_TAG_FILE_TYPE));  // form 1: the library sets the type
    EXPECT_CALL(tiffn, KelIFDocOpen(kDoc));
    EXPECT_CALL(tiffn, KelIFSetNotifyFns(kDoc, NotNull()));
    driver.OpenFile("b.tif", KEL_IF_OPEN_READ);
    // The expectations are cleared next, before the driver's destructor stops the callbacks with a
    // null table, a call that would otherwise match no expectation and fail the test.
    EXPECT_TRUE(driver.IsFileOpen());
    ::testing::Mock::VerifyAndClearExpectations(&tiffn);
}

TEST_F(KelIFDriverFakeTest, TheSecondFormRefusesANameOfMoreThan260Bytes) {
    // The length is checked before the native open; 261 bytes is the first refused length and 260,
    // tried below, the last one taken.
    EXPECT_CALL(tiffn, KelIFDocOpen(kDoc)).Times(0);
    EXPECT_THROW(driver.OpenFile(std::string(261, 'n'), KelFileType::Tiff, KEL_IF_OPEN_READ), KelCantOpenFileException);
    // The file opened in SetUp is closed even though the new name is refused.
    EXPECT_FALSE(driver.IsFileOpen());
    ::testing::Mock::VerifyAndClearExpectations(&tiffn);
    EXPECT_CALL(tiffn, KelIFDocOpen(kDoc));
    // This form keeps the caller's file type in the document, so the tag must not be removed as in
    // the first form.
    EXPECT_CALL(tiffn, KeltListRemove(_, KEL_IF_TAG_FILE_TYPE)).Times(0);
    driver.OpenFile(std::string(260, 'n'), KelFileType::Tiff, KEL_IF_OPEN_READ);
    EXPECT_TRUE(driver.IsFileOpen());
}

TEST_F(KelIFDriverFakeTest, AFailedOpenLeavesNoFileAndInstallsNoCallbacks) {
    EXPECT_CALL(tiffn, KelIFDocOpen(kDoc)).WillOnce(Return(KEL_ERR_OPEN));
    EXPECT_CALL(tiffn, KelIFSetNotifyFns(_, NotNull())).Times(0);
    EXPECT_THROW(driver.OpenFile("missing.tif", KEL_IF_OPEN_READ), KelCantOpenFileException);
    EXPECT_FALSE(driver.IsFileOpen());
    EXPECT_EQ(driver.PagesCount(), 0);
    ::testing::Mock::VerifyAndClearExpectations(&tiffn);
}

TEST_F(KelIFDriverFakeTest, WithoutAFileThePageOperationsCallNothing) {
    driver.CloseFile();
    // Times(0) turns a native call into a failure; without it NiceMock would let the call pass
    // unnoticed.
    EXPECT_CALL(tiffn, KelIFDocPageCount(_)).Times(0);
    EXPECT_CALL(tiffn, KelIFPageOpen(_, _, _, _)).Times(0);
    EXPECT_CALL(tiffn, KelIFDocPageMove(_, _, _, _)).Times(0);
    EXPECT_CALL(tiffn, KelIFPageTags(_)).Times(0);
    EXPECT_EQ(driver.PagesCount(), 0);
    // Neither call throws: with no file open, page operations return quietly and the queries give
    // 0, an empty list, an empty name or Unknown.
    driver.OpenPage(0);
    driver.MovePages(0, 0, 1);
    EXPECT_TRUE(driver.PageTags().empty());
    EXPECT_EQ(driver.FileName(), "");
    EXPECT_EQ(driver.FileType(), KelFileType::Unknown);
}

TEST_F(KelIFDriverFakeTest, AFailingPageCloseStillLeavesNoPageOpen) {
    driver.OpenPage(1);
    EXPECT_CALL(tiffn, KelIFPageClose(kPage)).WillOnce(Return(KEL_ERR_NOTDONE));
    EXPECT_THROW(driver.ClosePage(), KelException);
    // Newer expectations are matched first, so this one overrides the one above: a second native
    // close of the same page is an error.
    EXPECT_CALL(tiffn, KelIFPageClose(_)).Times(0);
    driver.ClosePage();
    EXPECT_CALL(tiffn, KelIFPageTags(_)).Times(0);
    EXPECT_TRUE(driver.PageTags().empty());
}

// CloseDriver and CreateDriver both end the document: page and file closed, callbacks stopped, under
// its lock, before it is let go; the next open then closes no stale page.
class EndingTheDocumentTest : public KelIFDriverFakeTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EndingTheDocumentTest, ClosesPageAndFileFirstAndLeavesNoStalePage) {
    // True replaces the document with CreateDriver alone; false ends it with CloseDriver, after
    // which CreateDriver finds nothing left to end. Each expectation allows one call, so ending it
    // twice fails.
    const bool byCreate = GetParam();
    driver.OpenPage(1);
    {
        InSequence order;
        // The callbacks are stopped first, so that closing the page and the file raises no more
        // events.
        EXPECT_CALL(tiffn, KelIFSetNotifyFns(kDoc, IsNull()));
        EXPECT_CALL(tiffn, KelIFPageClose(kPage));
        EXPECT_CALL(tiffn, KelIFDocClose(kDoc));
        EXPECT_CALL(tiffn, KelIFFree(kDoc));
    }
    if (!byCreate) driver.CloseDriver();
    driver.CreateDriver();
    ::testing::Mock::VerifyAndClearExpectations(&tiffn);
    // The fake hands out the same document handle again, so a page or file remembered from the old
    // document would be closed here by mistake.
    EXPECT_CALL(tiffn, KelIFPageClose(_)).Times(0);
    EXPECT_CALL(tiffn, KelIFDocClose(_)).Times(0);
    driver.OpenFile("c.tif", KEL_IF_OPEN_READ);
    ::testing::Mock::VerifyAndClearExpectations(&tiffn);
}

INSTANTIATE_TEST_SUITE_P(ByCloseOrCreate, EndingTheDocumentTest, ::testing::Bool());

// A file whose close fails may be incomplete: every way of ending it says so.
enum class Ending { CloseFile, CloseDriver, CreateDriver, Destruction };
class AFailingFileClose : public KelIFDriverFakeTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(AFailingFileClose, IsRaisedOrTracedAndTheFileCountsAsClosed) {
    ScopedTraceCapture trace("Kelvane.KelScan");
    // A second driver, owned by pointer, so that the Destruction case can end it inside the test;
    // the fixture's own driver lives on.
    auto own = std::make_unique<KelIFDriver>();
    own->CreateDriver();
    own->OpenFile("full.pdf", KEL_IF_OPEN_WRITE | KEL_IF_OPEN_CREATE);
    own->OpenPage(0, KelIFMode::Create);
    EXPECT_CALL(tiffn, KelIFPageClose(kPage)).WillOnce(Return(0));
    EXPECT_CALL(tiffn, KelIFDocClose(kDoc)).WillOnce(Return(KEL_ERR_WRITE));
    EXPECT_CALL(tiffn, KelIFErrorText(kDoc, _, _)).WillRepeatedly([](intptr_t, char* text, int32_t size) {
        return static_cast<int32_t>(std::snprintf(text, static_cast<size_t>(size), "The disk is full."));
    });
    // Checks that the ending throws the write error with the library's own text as its
    // description, not just some KelException.
    const auto expectWriteError = [](const std::function<void()>& ending) {
        try {
            ending();
            ADD_FAILURE() << "the failed close was not reported";
        } catch (const KelException& e) {
            EXPECT_EQ(e.ErrCode(), KEL_ERR_WRITE);
            EXPECT_EQ(e.DriverDescription(), "The disk is full.");
        }
    };
    switch (GetParam()) {
        case Ending::CloseFile:
            expectWriteError([&] { own->CloseFile(); });
            EXPECT_FALSE(own->IsFileOpen());
            break;
        case Ending::CloseDriver:
            expectWriteError([&] { own->CloseDriver(); });
            EXPECT_EQ(own->DocumentHandle(), nullptr);
            break;
        case Ending::CreateDriver:
            expectWriteError([&] { own->CreateDriver(); });
            EXPECT_NE(own->DocumentHandle(), nullptr) << "the new document is in place";
            EXPECT_FALSE(own->IsFileOpen());
            break;
        case Ending::Destruction: {
            // A destructor cannot let the exception out, so the failure has to appear in the
            // trace, once and as an error.
            own.reset();
            std::vector<TraceEntry> closing;
            for (const TraceEntry& entry : trace.Entries())
                if (entry.text.rfind("KelIF: Closing the document failed: ", 0) == 0) closing.push_back(entry);
            ASSERT_EQ(closing.size(), 1u);
            EXPECT_EQ(closing[0].level, TraceLevel::Error);
            EXPECT_NE(closing[0].text.find("The disk is full."), std::string::npos) << closing[0].text;
            break;
        }
    }
    ::testing::Mock::VerifyAndClearExpectations(&tiffn);
}

INSTANTIATE_TEST_SUITE_P(EveryEnding, AFailingFileClose,
                         ::testing::Values(Ending::CloseFile, Ending::CloseDriver, Ending::CreateDriver,
                                           Ending::Destruction));

TEST_F(KelIFDriverFakeTest, AFailedIOInstallationKeepsTheOldBridge) {
    auto first = std::make_shared<Testing::MemoryIO>();
    // Holds a copy of the installed table, so the test can call `create` later in the library's
    // place.
    KelIOStruct installed{};
    EXPECT_CALL(tiffn, KelIFSetIOFnsW(kDoc, NotNull())).WillOnce([&](KelIFDocRef, const KelIOStruct* io) {
        installed = *io;
        return 0;
    });
    driver.OpenFile("a.tif", KEL_IF_OPEN_WRITE, first);
    // The second installation fails and nothing may change: RIO() and the table already installed
    // must go on serving `first`.
    EXPECT_CALL(tiffn, KelIFSetIOFnsW(kDoc, NotNull())).WillOnce(Return(KEL_ERR_STILLOPEN));
    EXPECT_THROW(driver.OpenFile("b.tif", KEL_IF_OPEN_WRITE, std::make_shared<Testing::MemoryIO>()), KelException);
    EXPECT_EQ(driver.RIO(), first);
    // The table the document still uses serves the first object.
    EXPECT_GT(installed.create(installed.user, u"kept.tif", KEL_IF_FILETYPE_TIFF, 0, 0, 0), 0);
    // The file turning up in `first` shows that the bridge behind the table's user pointer is
    // still alive.
    EXPECT_TRUE(first->HasFile("kept.tif"));
    // Without an object, the installed bridge stays and nothing is installed.
    EXPECT_CALL(tiffn, KelIFSetIOFnsW(_, _)).Times(0);
    driver.OpenFile("c.tif", KEL_IF_OPEN_READ);
    EXPECT_EQ(driver.RIO(), first);
}

TEST_F(KelIFDriverFakeTest, ADocumentHeldBeyondTheDriverKeepsItsTablesAndHearsNothingMore) {
    auto io = std::make_shared<Testing::MemoryIO>();
    KelIOStruct installed{};
    ON_CALL(tiffn, KelIFSetIOFnsW(kDoc, NotNull())).WillByDefault([&](KelIFDocRef, const KelIOStruct* table) {
        installed = *table;
        return 0;
    });
    auto own = std::make_unique<KelIFDriver>();
    own->CreateDriver();
    own->OpenFile("held.tif", KEL_IF_OPEN_WRITE, io);
    int events = 0;
    own->PageInserted.Add([&](KelIFDriver&, const InsertPageEventArgs&) { ++events; });
    const KelIFNotifyStruct table = notify;
    std::shared_ptr<KelIFDocHandle> held = own->DocumentHandle();  // as a bound pipeline driver does
    EXPECT_CALL(tiffn, KelIFSetNotifyFns(kDoc, IsNull()));
    EXPECT_CALL(tiffn, KelIFDocClose(_)).Times(0);  // the file stays open for the holder
    EXPECT_CALL(tiffn, KelIFFree(_)).Times(0);
    own.reset();
    ::testing::Mock::VerifyAndClearExpectations(&tiffn);

    // A late callback and the document's file access find live objects (checked by the sanitizers).
    table.insertNotify(table.user, kDoc, 1);
    // The callback ran without effect: its target outlives the driver but no longer passes events
    // on.
    EXPECT_EQ(events, 0);
    EXPECT_GT(installed.create(installed.user, u"late.tif", KEL_IF_FILETYPE_TIFF, 0, 0, 0), 0);
    EXPECT_TRUE(io->HasFile("late.tif"));
    // The document is freed by its last holder, not by the driver.
    EXPECT_CALL(tiffn, KelIFFree(kDoc));
    held.reset();
    ::testing::Mock::VerifyAndClearExpectations(&tiffn);
}

TEST_F(KelIFDriverFakeTest, PipelineDriversMustBeNativeDrivers) {
    // Derives from VarnDriver but not from NativeDriver, so the type check in all three methods
    // has to refuse it.
    class OtherDriver : public VarnDriver {};
    OtherDriver other;
    EXPECT_THROW(driver.SetupReadFileDriver(other), ArgumentError);
    EXPECT_THROW(driver.SetupWriteFileDriver(other), ArgumentError);
    EXPECT_THROW(driver.UnsubscribeFileDriver(other), ArgumentError);
}

TEST_F(KelIFDriverFakeTest, OperationsWithoutADocumentAreRefused) {
    driver.CloseDriver();
    EXPECT_FALSE(driver.IsFileOpen());
    EXPECT_EQ(driver.PagesCount(), 0);
    EXPECT_EQ(driver.DocumentHandle(), nullptr);
    // Queries answer with empty values when there is no document, while operations that need one
    // raise InvalidOperationError.
    EXPECT_THROW(driver.OpenFile("a.tif", KEL_IF_OPEN_READ), InvalidOperationError);
    EXPECT_THROW(driver.GetTag(256, false), InvalidOperationError);
    driver.CloseDriver();  // twice: nothing
}

TEST_F(KelIFDriverFakeTest, WithoutABookmarkRootNothingIsReadOrWritten) {
    // The fake's document tag list has no tag 5845: no root, nothing read or written.
    EXPECT_CALL(tiffn, KelBookmarkGetCount(_, _)).Times(0);
    EXPECT_CALL(tiffn, KelBookmarkRemoveItems(_)).Times(0);
    EXPECT_TRUE(driver.GetBookmarks().empty());
    driver.SetBookmarks({Bookmark("one", {})});
}

}  // namespace
}  // namespace Kelvane::Drivers
