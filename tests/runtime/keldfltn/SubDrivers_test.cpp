// Sub-drivers: opened by start messages, ended by end messages or with their root, each in order
// along the chain, and undone completely when a start fails anywhere.
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RuntimeTestSupport.h"
#include <kelsdk/kel_driver_sdk.h>
#include <sampledrv/sampledrv_tags.h>

namespace {

using keldflt::DriverTest;
using keldflt::LoadedDriver;
using ::testing::ElementsAre;

// What one driver of the recording chain received: its root, its depth and the message.
struct Event {
    // The root's hData, compared as an address and not followed, so an event can still be checked
    // after its root was unloaded.
    const void* root;
    // 0 for the root itself, then 1 for a stack, 2 for a page and 3 for a zone in these tests.
    int32_t depth;
    int32_t msg;
    bool operator==(const Event&) const = default;
};

// Lets a failed ElementsAre print readable events. Messages are shown in hex, and the stream is
// set back to decimal afterwards.
std::ostream& operator<<(std::ostream& out, const Event& event) {
    return out << "{root " << event.root << ", depth " << event.depth << ", msg 0x" << std::hex << event.msg << std::dec
               << "}";
}

// A failure that the recording entry answers for one message at one depth of one root; with
// `afterDefault` it answers it after the default handler did its work.
struct Refusal {
    // Root, depth and message must all match, so a test can make one driver of the chain fail
    // while the others carry on.
    const void* root;
    int32_t depth;
    int32_t msg;
    int32_t code;
    bool afterDefault = false;
};

// Globals, because the entry is a plain function that gets no pointer to the fixture.
std::vector<Event> g_Events;
std::optional<Refusal> g_Refusal;
int g_OpenSubDrivers = 0;  // opened and not yet closed, counted by the recording entry

// A driver travels through the entry as the address of its KelDrvHandle cast to an integer, and
// KelDrvGetRoot answers in the same form.
const void* RootOf(intptr_t drv) { return reinterpret_cast<const KelDrvHandle*>(KelDrvGetRoot(drv))->hData; }

int32_t RecordingEntry(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    const Event event{RootOf(drv), KelDrvGetDepth(drv), msg};
    // Recorded before the default handler runs, so g_Events shows the order of arrival: a message
    // comes before those that its handling sends on or causes.
    g_Events.push_back(event);
    const bool refused =
        g_Refusal && g_Refusal->root == event.root && g_Refusal->depth == event.depth && g_Refusal->msg == msg;
    // A plain refusal skips the default handler, so nothing is opened or passed on. With
    // `afterDefault` that work is done first and its answer is then replaced by the code.
    const int32_t answer =
        refused && !g_Refusal->afterDefault ? g_Refusal->code : KelDrvDefaultProc(drv, msg, param1, param2);
    // Depth 0 is left out so that loading and unloading the roots don't count. An open that failed
    // isn't counted, as no close follows it.
    if (event.depth > 0 && msg == KEL_DRV_OPEN && answer >= 0) ++g_OpenSubDrivers;
    if (event.depth > 0 && msg == KEL_DRV_CLOSE) --g_OpenSubDrivers;
    return refused ? g_Refusal->code : answer;
}

// The block's address goes in the second parameter. On success the block holds the new sub-driver
// and can be the parent of the next start.
int32_t Start(const KelDrvHandle* parent, int32_t msg, KelDrvHandle& block) {
    return KelDrvSend(parent, msg, 0, reinterpret_cast<intptr_t>(&block));
}

// Uses a tag query as a probe: it answers 0 while the record is valid and an error once it went
// stale. The count itself isn't used.
bool IsOpen(const KelDrvHandle& record) {
    int32_t count = 0;
    return KelTagGetLength(&record, 0, &count) == 0;
}

// Two recording drivers linked first -> second, and a third one for longer chains.
class SubDriverTest : public ::testing::Test {
protected:
    // The drivers were loaded when the fixture was constructed, so a failed load shows up here.
    // Clearing comes last, to drop what loading and linking recorded.
    void SetUp() override {
        ASSERT_EQ(m_First->Code(), 0);
        ASSERT_EQ(m_Second.Code(), 0);
        ASSERT_EQ(m_Third.Code(), 0);
        ASSERT_EQ(KelDrvLink(m_First->Get(), m_Second.Get()), 0);
        g_Events.clear();
        g_Refusal.reset();
        g_OpenSubDrivers = 0;
    }
    // The drivers are unloaded after TearDown, and a refusal left by a test must not meet their
    // closing messages.
    void TearDown() override { g_Refusal.reset(); }

    // Reads through the loaded driver, so the value must be taken before m_First is reset.
    const void* First() const { return m_First->Get()->hData; }
    const void* Second() const { return m_Second.Get()->hData; }
    const void* Third() const { return m_Third.Get()->hData; }

    // Held by pointer so that a test can unload it while the rest of the chain stays loaded.
    std::unique_ptr<LoadedDriver> m_First = std::make_unique<LoadedDriver>(&RecordingEntry);
    LoadedDriver m_Second{&RecordingEntry};
    LoadedDriver m_Third{&RecordingEntry};
};

TEST_F(SubDriverTest, AStartOpensASubDriverHereAndOneInTheNextDriver) {
    KelDrvHandle stack{};
    ASSERT_EQ(Start(m_First->Get(), KEL_DRV_START_STACK, stack), 0);
    // The first driver opens its own sub-driver before it passes the start on, so the opens run
    // down the chain.
    EXPECT_THAT(g_Events, ElementsAre(Event{First(), 0, KEL_DRV_START_STACK}, Event{First(), 1, KEL_DRV_OPEN},
                                      Event{Second(), 0, KEL_DRV_START_STACK}, Event{Second(), 1, KEL_DRV_OPEN}));
    EXPECT_EQ(g_OpenSubDrivers, 2);
    EXPECT_EQ(KelDrvGetDepth(reinterpret_cast<intptr_t>(&stack)), KEL_DRV_DEPTH_STACK);

    // What the stack sends on reaches the next driver's stack.
    g_Events.clear();
    EXPECT_EQ(KelDrvSend(&stack, KEL_DRV_DATA, 0, 0), 0);
    EXPECT_THAT(g_Events, ElementsAre(Event{First(), 1, KEL_DRV_DATA}, Event{Second(), 1, KEL_DRV_DATA}));
    EXPECT_EQ(KelDrvSend(&stack, KEL_DRV_END_STACK, 0, 0), 0);
}

TEST_F(SubDriverTest, AnEndGoesDownTheChainBeforeTheSubDriversClose) {
    KelDrvHandle stack{};
    ASSERT_EQ(Start(m_First->Get(), KEL_DRV_START_STACK, stack), 0);
    g_Events.clear();
    EXPECT_EQ(KelDrvSend(&stack, KEL_DRV_END_STACK, 0, 0), 0);
    // Both drivers get the end while their stacks are still open. The closes follow on the way
    // back, last driver first.
    EXPECT_THAT(g_Events, ElementsAre(Event{First(), 1, KEL_DRV_END_STACK}, Event{Second(), 1, KEL_DRV_END_STACK},
                                      Event{Second(), 1, KEL_DRV_CLOSE}, Event{First(), 1, KEL_DRV_CLOSE}));
    EXPECT_EQ(g_OpenSubDrivers, 0);
    EXPECT_EQ(KelDrvSend(&stack, KEL_DRV_DATA, 0, 0), KEL_ERR_HANDLE);  // the record went stale
}

TEST_F(SubDriverTest, AnEndThatFailsDownTheChainStillEndsTheSubDrivers) {
    KelDrvHandle stack{};
    ASSERT_EQ(Start(m_First->Get(), KEL_DRV_START_STACK, stack), 0);
    const int32_t jam = KEL_PACK_ERROR(KEL_ERR_JAM, 3);
    // The second driver's default handler doesn't see this end, yet its stack must be closed as
    // well, and the caller must get the error unchanged.
    g_Refusal = Refusal{Second(), 1, KEL_DRV_END_STACK, jam};
    EXPECT_EQ(KelDrvSend(&stack, KEL_DRV_END_STACK, 0, 0), jam);
    EXPECT_EQ(g_OpenSubDrivers, 0);
    EXPECT_FALSE(IsOpen(stack));
}

TEST_F(SubDriverTest, UnloadingARootEndsItsSubDriversDeepestFirstWithoutPassingEnds) {
    KelDrvHandle stack{}, page{}, zone{};
    ASSERT_EQ(Start(m_First->Get(), KEL_DRV_START_STACK, stack), 0);
    ASSERT_EQ(Start(&stack, KEL_DRV_START_PAGE, page), 0);
    ASSERT_EQ(Start(&page, KEL_DRV_START_ZONE, zone), 0);
    g_Events.clear();
    // Taken now, because First() can't be called once m_First is gone.
    const void* first = First();
    m_First.reset();
    // Only closes appear, no end messages. Each depth is closed in the second driver before the
    // first, from depth 3 up to 1, and the root follows when nothing is left below it.
    EXPECT_THAT(g_Events, ElementsAre(Event{Second(), 3, KEL_DRV_CLOSE}, Event{first, 3, KEL_DRV_CLOSE},
                                      Event{Second(), 2, KEL_DRV_CLOSE}, Event{first, 2, KEL_DRV_CLOSE},
                                      Event{Second(), 1, KEL_DRV_CLOSE}, Event{first, 1, KEL_DRV_CLOSE},
                                      Event{first, 0, KEL_DRV_CLOSE}));
    EXPECT_FALSE(IsOpen(stack) || IsOpen(page) || IsOpen(zone));
    EXPECT_EQ(g_OpenSubDrivers, 0);
    // The second driver loses the sub-drivers opened through the chain but stays loaded itself.
    EXPECT_TRUE(IsOpen(*m_Second.Get()));
}

TEST_F(SubDriverTest, AStartRefusedFurtherDownUndoesEverySubDriverOnTheWay) {
    // The third driver is linked for this test alone, so that two drivers have already opened a
    // page when the refusal comes.
    ASSERT_EQ(KelDrvLink(m_Second.Get(), m_Third.Get()), 0);
    KelDrvHandle stack{};
    ASSERT_EQ(Start(m_First->Get(), KEL_DRV_START_STACK, stack), 0);
    const int32_t noPaper = KEL_PACK_ERROR(KEL_ERR_NOPAGE, 1);
    // Depth 1, because the message that starts a page arrives at the stack.
    g_Refusal = Refusal{Third(), 1, KEL_DRV_START_PAGE, noPaper};
    g_Events.clear();

    KelDrvHandle page{};
    EXPECT_EQ(Start(&stack, KEL_DRV_START_PAGE, page), noPaper);
    EXPECT_EQ(page.hData, nullptr);  // the caller's block stays as it was
    EXPECT_EQ(g_OpenSubDrivers, 3);  // the three stacks
    // The third driver opens no page, so two are undone, in the reverse of the order they were
    // opened. They get a close but no KEL_DRV_END_PAGE, since the page never started as a whole.
    EXPECT_THAT(g_Events, ElementsAre(Event{First(), 1, KEL_DRV_START_PAGE}, Event{First(), 2, KEL_DRV_OPEN},
                                      Event{Second(), 1, KEL_DRV_START_PAGE}, Event{Second(), 2, KEL_DRV_OPEN},
                                      Event{Third(), 1, KEL_DRV_START_PAGE}, Event{Second(), 2, KEL_DRV_CLOSE},
                                      Event{First(), 2, KEL_DRV_CLOSE}));

    // The chain is as before: the next page opens.
    g_Refusal.reset();
    ASSERT_EQ(Start(&stack, KEL_DRV_START_PAGE, page), 0);
    EXPECT_EQ(KelDrvSend(&page, KEL_DRV_END_PAGE, 0, 0), 0);
    EXPECT_EQ(KelDrvSend(&stack, KEL_DRV_END_STACK, 0, 0), 0);
}

TEST_F(SubDriverTest, ASubDriverThatRefusesToOpenIsDestroyedWithoutClose) {
    const int32_t busy = KEL_PACK_ERROR(KEL_ERR_NOTNOW, 2);
    // Depth 1 picks the new sub-driver's own open, not the start message that its root receives at
    // depth 0.
    g_Refusal = Refusal{First(), 1, KEL_DRV_OPEN, busy};
    KelDrvHandle stack{};
    EXPECT_EQ(Start(m_First->Get(), KEL_DRV_START_STACK, stack), busy);
    // The start isn't passed on to the second driver, and no close follows, because the sub-driver
    // never counted as open.
    EXPECT_THAT(g_Events, ElementsAre(Event{First(), 0, KEL_DRV_START_STACK}, Event{First(), 1, KEL_DRV_OPEN}));
    EXPECT_EQ(g_OpenSubDrivers, 0);
}

TEST_F(SubDriverTest, ANextDriverThatFailsAfterOpeningHasItsSubDriverEndedToo) {
    const int32_t failure = KEL_PACK_ERROR(KEL_ERR_COVER, 1);
    // The second driver's stack is already open when it reports the failure, so the first driver
    // has to close that one as well as its own.
    g_Refusal = Refusal{Second(), 0, KEL_DRV_START_STACK, failure, true};
    KelDrvHandle stack{};
    EXPECT_EQ(Start(m_First->Get(), KEL_DRV_START_STACK, stack), failure);
    EXPECT_EQ(g_OpenSubDrivers, 0);
    EXPECT_THAT(g_Events, ElementsAre(Event{First(), 0, KEL_DRV_START_STACK}, Event{First(), 1, KEL_DRV_OPEN},
                                      Event{Second(), 0, KEL_DRV_START_STACK}, Event{Second(), 1, KEL_DRV_OPEN},
                                      Event{Second(), 1, KEL_DRV_CLOSE}, Event{First(), 1, KEL_DRV_CLOSE}));
}

TEST_F(SubDriverTest, AStartWithoutABlockIsRefusedAndOpensNothing) {
    // The message reaches the first driver but goes no further. The bare error code arrives in
    // packed form, hence KEL_PACKED.
    EXPECT_EQ(KelDrvSend(m_First->Get(), KEL_DRV_START_STACK, 0, 0), KEL_PACKED(KEL_ERR_PARAM));
    EXPECT_THAT(g_Events, ElementsAre(Event{First(), 0, KEL_DRV_START_STACK}));
    EXPECT_EQ(g_OpenSubDrivers, 0);
}

// Declares its one tag on every KEL_DRV_OPEN, as a module may.
int32_t DeclaringEntry(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    if (msg == KEL_DRV_OPEN) {
        // Static, so the address in the declaration stays valid after this function returns.
        static const intptr_t five = 5;
        const KelTagDeclaration tag{1, KELTAG_LONG, 0, "Value", 1, &five};
        // A negative answer to the open refuses it, so the default handler isn't reached.
        if (const int32_t code = KelDrvDeclareTag(drv, &tag); code < 0) return code;
    }
    return KelDrvDefaultProc(drv, msg, param1, param2);
}

TEST(SubDriverTagTest, ASubDriverStartsWithItsParentsValuesAndChangesOnlyItsOwn) {
    LoadedDriver root(&DeclaringEntry);
    ASSERT_EQ(root.Code(), 0);
    ASSERT_EQ(KelTagSetLong(root.Get(), 1, 0, 9), 0);
    KelDrvHandle stack{}, page{};
    ASSERT_EQ(Start(root.Get(), KEL_DRV_START_STACK, stack), 0);  // declaring again keeps the 9
    // Each level gets its value after it was opened, and the next level opens after that: 9 in the
    // root, 7 in the stack, 3 in the page.
    ASSERT_EQ(KelTagSetLong(&stack, 1, 0, 7), 0);
    ASSERT_EQ(Start(&stack, KEL_DRV_START_PAGE, page), 0);
    ASSERT_EQ(KelTagSetLong(&page, 1, 0, 3), 0);

    const auto value = [](const KelDrvHandle* drv) {
        intptr_t v = 0;
        EXPECT_EQ(KelTagGetLong(drv, 1, 0, &v), 0);
        return v;
    };
    // Read back after all the writes, so a value that leaked up or down would show.
    EXPECT_EQ(value(root.Get()), 9);
    EXPECT_EQ(value(&stack), 7);
    EXPECT_EQ(value(&page), 3);
    intptr_t defaultValue = 0;
    EXPECT_EQ(KelTagGetLongDefault(&page, 1, 0, &defaultValue), 0);
    // The default is still the declared 5, not the 7 that the page started with.
    EXPECT_EQ(defaultValue, 5);
    EXPECT_EQ(KelDrvSend(&page, KEL_DRV_END_PAGE, 0, 0), 0);
    EXPECT_EQ(KelDrvSend(&stack, KEL_DRV_END_STACK, 0, 0), 0);
}

// ---- A chain of real modules: the sample driver before the stub driver ----------------------

struct StubCall {
    const void* drv;
    int32_t msg;
    bool zoneOpen;  // whether the zone sub-driver was still open when the message arrived
};
std::vector<StubCall> g_StubCalls;
// The zone whose state is noted with each message. It is global because the callback gets no
// pointer to the fixture.
const KelDrvHandle* g_Zone = nullptr;

// Stands in for the program behind the stub driver: it notes each message and answers 0, so the
// stub has no failure to report from it.
int32_t FrameworkCallback(intptr_t drv, int32_t msg, intptr_t, intptr_t) {
    g_StubCalls.push_back(
        {reinterpret_cast<const KelDrvHandle*>(drv)->hData, msg, g_Zone != nullptr && IsOpen(*g_Zone)});
    return 0;
}

class SampleToStubTest : public DriverTest {
protected:
    void SetUp() override {
        g_StubCalls.clear();
        // Just the address is kept. The block is filled later, and the callback looks at its
        // content at the time of each call.
        g_Zone = &m_Zone;
        ASSERT_EQ(m_Sample->Code(), 0);
        ASSERT_EQ(m_Stub.Code(), 0);
        // The function's address is stored in an integer tag of the stub. It must be set before
        // the first start, or that message would not be noted.
        ASSERT_EQ(KelTagSetLong(m_Stub.Get(), TAG_EDRIVER_CALLBACK, 0, reinterpret_cast<intptr_t>(&FrameworkCallback)),
                  0);
        ASSERT_EQ(KelDrvLink(m_Sample->Get(), m_Stub.Get()), 0);
    }
    // m_Zone is destroyed before the two drivers, so a callback during their unloading must not
    // look at it.
    void TearDown() override { g_Zone = nullptr; }

    // Each start goes to the block filled by the one before, so the order is fixed. ASSERT macros
    // need a function that returns void.
    void OpenZone() {
        ASSERT_EQ(Start(m_Sample->Get(), KEL_DRV_START_STACK, m_Stack), 0);
        ASSERT_EQ(Start(&m_Stack, KEL_DRV_START_PAGE, m_Page), 0);
        ASSERT_EQ(Start(&m_Page, KEL_DRV_START_ZONE, m_Zone), 0);
    }

    std::unique_ptr<LoadedDriver> m_Sample = std::make_unique<LoadedDriver>("sampledrv");
    LoadedDriver m_Stub{"stubdrv"};
    KelDrvHandle m_Stack{}, m_Page{}, m_Zone{};
};

TEST_F(SampleToStubTest, TheStubSeesStartsInOrderAndEachEndBeforeItsSubDriverGoes) {
    OpenZone();
    const unsigned char row[] = {0xF0, 0x0F};
    EXPECT_EQ(KelDrvSend(&m_Zone, KEL_DRV_START_DATA, 0, 0), 0);
    // The first parameter is the row's size, 2 bytes here, and the second its address.
    EXPECT_EQ(KelDrvSend(&m_Zone, KEL_DRV_DATA, sizeof row, reinterpret_cast<intptr_t>(row)), 0);
    EXPECT_EQ(KelDrvSend(&m_Zone, KEL_DRV_END_ZONE, 0, 0), 0);
    EXPECT_FALSE(IsOpen(m_Zone));
    EXPECT_EQ(KelDrvSend(&m_Page, KEL_DRV_END_PAGE, 0, 0), 0);
    EXPECT_EQ(KelDrvSend(&m_Stack, KEL_DRV_END_STACK, 0, 0), 0);

    // The stub opens no sub-drivers of its own: every message reaches it under its root record.
    const void* stub = m_Stub.Get()->hData;
    // Three starts, two data messages and three ends make 8. ASSERT stops the test on another
    // count, as the loop indexes `expected` by it.
    ASSERT_EQ(g_StubCalls.size(), 8u);
    const int32_t expected[] = {KEL_DRV_START_STACK, KEL_DRV_START_PAGE, KEL_DRV_START_ZONE, KEL_DRV_START_DATA,
                                KEL_DRV_DATA,        KEL_DRV_END_ZONE,   KEL_DRV_END_PAGE,   KEL_DRV_END_STACK};
    for (size_t i = 0; i < g_StubCalls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g_StubCalls[i].msg, expected[i]);
        EXPECT_EQ(g_StubCalls[i].drv, stub);
    }
    // Index 5 is KEL_DRV_END_ZONE. The callback asked for the zone's state during that call,
    // before the sample driver closed it.
    EXPECT_TRUE(g_StubCalls[5].zoneOpen);  // the end of the zone arrived while the zone was open
    EXPECT_FALSE(IsOpen(m_Stack) || IsOpen(m_Page));
}

TEST_F(SampleToStubTest, ATagWrittenToTheZoneLeavesTheRootAsItWas) {
    // Written before anything is opened, so the 20 has to come down through the stack and the page
    // to reach the zone.
    ASSERT_EQ(KelTagSetLong(m_Sample->Get(), SAMPLE_TAG_BRIGHTNESS, 0, 20), 0);
    OpenZone();
    intptr_t value = 0;
    EXPECT_EQ(KelTagGetLong(&m_Zone, SAMPLE_TAG_BRIGHTNESS, 0, &value), 0);
    EXPECT_EQ(value, 20);
    // 600 is meant for the zone alone: the root and the page above it must both still answer 300.
    EXPECT_EQ(KelTagSetLong(&m_Zone, SAMPLE_TAG_X_RESOLUTION, 0, 600), 0);
    EXPECT_EQ(KelTagGetLong(m_Sample->Get(), SAMPLE_TAG_X_RESOLUTION, 0, &value), 0);
    EXPECT_EQ(value, 300);
    EXPECT_EQ(KelTagGetLong(&m_Page, SAMPLE_TAG_X_RESOLUTION, 0, &value), 0);
    EXPECT_EQ(value, 300);
    // The zone's choices still apply to it.
    EXPECT_EQ(KelTagSetLong(&m_Zone, SAMPLE_TAG_X_RESOLUTION, 0, 250), KEL_PACKED(KEL_ERR_NOT_AVAILABLE));
}

TEST_F(SampleToStubTest, UnloadingTheRootWithOpenSubDriversEndsThemWithoutMessages) {
    OpenZone();
    g_StubCalls.clear();
    m_Sample.reset();
    // The stub is still loaded and could have received ends, so an empty list shows that none were
    // sent.
    EXPECT_TRUE(g_StubCalls.empty());
    EXPECT_FALSE(IsOpen(m_Stack) || IsOpen(m_Page) || IsOpen(m_Zone));
    // The zone's block still holds its old handle, which must be refused and not followed.
    EXPECT_EQ(KelDrvSend(&m_Zone, KEL_DRV_END_ZONE, 0, 0), KEL_ERR_HANDLE);
}

TEST_F(SampleToStubTest, ARefusedStartOfTheSampleLeavesNothingOpen) {
    // The tag holds the number of the message to refuse. It is set on the root, so the stack and
    // page opened later start with it, and their own starts still pass.
    ASSERT_EQ(KelTagSetLong(m_Sample->Get(), SAMPLE_TAG_FAIL_NEXT_MESSAGE, 0, KEL_DRV_START_ZONE), 0);
    ASSERT_EQ(Start(m_Sample->Get(), KEL_DRV_START_STACK, m_Stack), 0);
    ASSERT_EQ(Start(&m_Stack, KEL_DRV_START_PAGE, m_Page), 0);
    g_StubCalls.clear();
    EXPECT_EQ(Start(&m_Page, KEL_DRV_START_ZONE, m_Zone), KEL_PACK_ERROR(KEL_ERR_JAM, SAMPLE_JAM_DETAIL));
    EXPECT_EQ(m_Zone.hData, nullptr);
    // The sample refuses before the start goes down the chain, so the stub has nothing to undo.
    EXPECT_TRUE(g_StubCalls.empty());
}

// ---- Nesting far deeper than a stack, a page and a zone ---------------------------------------

int g_OpenNested = 0;  // sub-drivers of the nesting test opened and not yet closed

int32_t CountingEntry(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    // Opens are picked out by their first parameter and closes by depth. Both must select the same
    // drivers, or the count would not return to 0.
    if (msg == KEL_DRV_OPEN && param1 == 1) ++g_OpenNested;
    if (msg == KEL_DRV_CLOSE && KelDrvGetDepth(drv) > 0) --g_OpenNested;
    return KelDrvDefaultProc(drv, msg, param1, param2);
}

TEST(SubDriverNestingTest, SubDriversNestedAHundredThousandDeepEndWithTheirRoot) {
    // Deep enough that closing the levels by recursion, with a call frame or more for each, would
    // be likely to exhaust the stack.
    constexpr int32_t kDepth = 100000;
    auto root = std::make_unique<LoadedDriver>(&CountingEntry);
    ASSERT_EQ(root->Code(), 0);
    // A copy of the root's record names the same driver, so the loop can treat the root like any
    // later parent.
    KelDrvHandle deepest = *root->Get();
    for (int32_t depth = 1; depth <= kDepth; ++depth) {
        KelDrvHandle opened{};
        ASSERT_EQ(Start(&deepest, KEL_DRV_START_ZONE, opened), 0);
        // Earlier blocks are dropped without an end message, so those levels stay open and can be
        // reached only through the root.
        deepest = opened;
    }
    // The root has depth 0, so the last of 100000 starts is at depth 100000.
    EXPECT_EQ(KelDrvGetDepth(reinterpret_cast<intptr_t>(&deepest)), kDepth);
    EXPECT_EQ(g_OpenNested, kDepth);

    root.reset();  // ends every level, deepest first, without running out of stack
    EXPECT_EQ(g_OpenNested, 0);
    EXPECT_FALSE(IsOpen(deepest));
}

}  // namespace
