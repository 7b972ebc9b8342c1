// Handles of pages, settings and palettes: stale, freed, forged and wrong-kind handles are
// answered with KEL_ERR_HANDLE; handle values stay apart between kinds and from format bits.
#include "KelmdlnTestSupport.h"

#include <atomic>
#include <set>
#include <thread>

#include "HandleTable.h"

namespace Kelvane::Testing {
namespace {

// Calls the library with handles that name no live object of the wanted kind and expects the same
// refusal from each call. Helpers gather the result codes of one kind's entry points into a list,
// and ExpectAllRefused checks the list. Further tests create, use and free pages from several
// threads, and the last one checks the numeric layout of the handles directly. The struct here
// owns one live object of each kind and frees them at scope end unless a test releases them.
struct Handles {
    OwnedPage page;
    OwnedSettings settings;
    OwnedPalette palette;
    // The checks are of the EXPECT kind because a constructor cannot contain the return that
    // ASSERT macros expand to.
    Handles() {
        EXPECT_KELM_OK(KelmPageNew(page.Out()));
        EXPECT_KELM_OK(KelmSettingsNew(settings.Out(), 1));
        EXPECT_KELM_OK(KelmPaletteNew(0, palette.Out()));
    }
};

// Every entry that takes a handle of one kind, called with `handle`.
std::vector<int32_t> PageCalls(int32_t handle) {
    int32_t value = 0;
    uint16_t entries[3] = {};
    const uint8_t byte = 0;
    // Braced lists are evaluated left to right, so the free runs last and the calls before it see
    // the handle as it was passed in.
    return {KelmPageGet(handle, KELM_PAGE_WIDTH, &value),
            KelmPageSet(handle, KELM_PAGE_WIDTH, 1),
            KelmPageSetMany(handle, TAG_COLORMAP, 3, entries),
            KelmPageGetMany(handle, TAG_COLORMAP, 3, entries),
            KelmPageStore(handle, &byte, 1),
            KelmPageStoreHuge(handle, &byte, 1),
            KelmPageStoreRows(handle, &byte, 1, 1),
            KelmPageEnd(handle),
            KelmPageReadRows(handle, 0, 0, &value, 0),
            KelmPageSavePng(handle, "unused.png"),
            KelmPageFree(handle)};
}

std::vector<int32_t> SettingsCalls(int32_t handle) {
    int32_t value = 0;
    return {KelmSettingsGet(handle, TAG_ORIENTATION, 0, &value), KelmSettingsSet(handle, TAG_ORIENTATION, 0, 0, 1),
            KelmSettingsFree(handle)};
}

std::vector<int32_t> PaletteCalls(int32_t handle) {
    int32_t value = 0;
    uint16_t entries[3] = {};
    return {KelmPaletteGet(handle, KELMPALT_NUMCOLORS, &value), KelmPaletteSet(handle, KELMPALT_NUMCOLORS, 1),
            KelmPaletteGetColors(handle, 0, 0, entries), KelmPaletteSetColors(handle, 0, 1, entries),
            KelmPaletteRelease(handle)};
}

// The index in the message is the position in the list of the helper that made the calls.
void ExpectAllRefused(const std::vector<int32_t>& codes, int32_t handle) {
    for (size_t i = 0; i < codes.size(); ++i)
        EXPECT_EQ(codes[i], KEL_ERR_HANDLE) << "call " << i << " with handle " << std::hex << handle;
}

TEST(Handles, NoHandleOfAnotherKindZeroNegativeOrForgedNamesAnything) {
    Handles live;
    // 0x12345678 carries the 0x10000000 bit of page handles, so it looks like a page but names
    // none.
    for (const int32_t handle : {0, -1, INT32_MIN, INT32_MAX, 0x12345678, live.settings.Get(), live.palette.Get()})
        ExpectAllRefused(PageCalls(handle), handle);
    for (const int32_t handle : {0, -1, INT32_MIN, 0x21234567, live.page.Get(), live.palette.Get()})
        ExpectAllRefused(SettingsCalls(handle), handle);
    // 0x40000000 is the palette marker with number 0, while the layout test at the end counts
    // numbers from 1.
    for (const int32_t handle : {0, -1, 0x40000000, live.page.Get(), live.settings.Get(), live.palette.Get() + 1})
        ExpectAllRefused(PaletteCalls(handle), handle);
    // The live handles still work: nothing above touched them.
    EXPECT_EQ(PageValue(live.page.Get(), KELM_PAGE_WIDTH), 0);
}

TEST(Handles, FreedHandlesAreRefusedAndNotHandedOutAgainSoon) {
    std::set<int32_t> freed;
    for (int i = 0; i < 100; ++i) {
        Handles dead;
        // Release takes the handle from its owner, so the objects outlive this loop and all 300
        // are alive together until the next one frees them.
        freed.insert(dead.page.Release());
        freed.insert(dead.settings.Release());
        freed.insert(dead.palette.Release());
    }
    int32_t index = 0;
    for (const int32_t handle : freed) {
        // release them all: freeing once works, freeing twice does not
        const bool isPage = (handle & 0x40000000) == 0 && (handle & 0x10000000) != 0;
        const bool isSettings = (handle & 0x40000000) == 0 && (handle & 0x20000000) != 0;
        const int32_t first = isPage       ? KelmPageFree(handle)
                              : isSettings ? KelmSettingsFree(handle)
                                           : KelmPaletteRelease(handle);
        ASSERT_KELM_OK(first);
        // The list ends with a second free, which must be refused like the other calls.
        ExpectAllRefused(isPage       ? PageCalls(handle)
                         : isSettings ? SettingsCalls(handle)
                                      : PaletteCalls(handle),
                         handle);
        ++index;
    }
    // 100 rounds of three handles; two objects sharing a value would have merged in the set and
    // lowered the count.
    EXPECT_EQ(index, 300);
    Handles fresh;
    EXPECT_EQ(freed.count(fresh.page.Get()) + freed.count(fresh.settings.Get()) + freed.count(fresh.palette.Get()), 0u);
}

TEST(Handles, ThreadsCreatingUsingAndFreeingPagesGetDistinctHandles) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 300;
    // Sized before the threads start, and each thread appends only to its own element, so no lock
    // is needed.
    std::vector<std::vector<int32_t>> made(kThreads);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index t is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                int32_t page = 0;
                if (KelmPageNew(&page) < 0 || KelmPageSet(page, KELM_PAGE_WIDTH, i + 1) < 0) ++failures;
                int32_t width = 0;
                if (KelmPageGet(page, KELM_PAGE_WIDTH, &width) < 0 || width != i + 1) ++failures;
                // Handles freed just below are recorded too, so the count at the end also catches
                // a value given out again.
                made[static_cast<size_t>(t)].push_back(page);
                if (i % 2 == 0 && KelmPageFree(page) < 0) ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    std::set<int32_t> all;
    for (int t = 0; t < kThreads; ++t)
        for (size_t i = 0; i < made[static_cast<size_t>(t)].size(); ++i) {
            all.insert(made[static_cast<size_t>(t)][i]);
            // Even rounds freed their page inside the thread; only the odd ones are still alive.
            if (i % 2 == 1) EXPECT_KELM_OK(KelmPageFree(made[static_cast<size_t>(t)][i]));
        }
    // 8 threads with 300 pages each must give 2400 different values.
    EXPECT_EQ(all.size(), size_t{kThreads * kPerThread});
}

TEST(Handles, AFreeWhileAnotherThreadReadsEndsNoCallEarly) {
    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    // Starts as 0, which is refused as a handle until the first page is published.
    std::atomic<int32_t> current{0};
    std::thread reader([&] {
        std::vector<uint8_t> row(64);
        while (!stop) {
            const int32_t code = KelmPageReadRows(current.load(), 0, 1, row.data(), 0);
            // Either the row is read or the handle is already gone; any other code counts as a
            // failure.
            if (code != 0 && code != KEL_ERR_HANDLE) ++unexpected;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        OwnedPage page = CompletePage({1, 8, 1}, 64, PatternBytes(64 * 4));
        // The page is freed at the end of this iteration while the reader may still hold its
        // handle or be inside a read.
        current = page.Get();
    }
    stop = true;
    reader.join();
    EXPECT_EQ(unexpected.load(), 0);
}

// Every palette handle value the table can hand out leaves the format bits free, carries the
// palette marker, which page and settings handles never carry, and gives its number back (so no
// two numbers share a handle).
TEST(Handles, EveryPaletteHandleValueAvoidsTheFormatBitsAndIsUnique) {
    using Layout = kelmdln::PaletteHandles;
    for (uint32_t n = 1; n < Layout::Capacity; ++n) {
        const auto handle = static_cast<uint32_t>(Layout::Encode(n));
        ASSERT_EQ(handle & (KELM_FORMAT_BITS | 0x80000000u), 0u) << n;
        ASSERT_NE(handle & 0x40000000u, 0u) << n;
        // Undoes the encoding: handle bits 0-6 are number bits 0-6, bits 8-19 are 7-18 and bits
        // 27-29 are 19-21. Number 128 is therefore handle 0x40000100.
        const uint32_t number = (handle & 0x7Fu) | ((handle >> 8) & 0xFFFu) << 7 | ((handle >> 27) & 0x7u) << 19;
        ASSERT_EQ(number, n);
    }
    EXPECT_EQ(kelmdln::PageHandles::Encode(kelmdln::PageHandles::Capacity - 1) & 0x40000000, 0);
    EXPECT_EQ(kelmdln::SettingsHandles::Encode(kelmdln::SettingsHandles::Capacity - 1) & 0x40000000, 0);
    // The same number in two tables still gives two different handles.
    EXPECT_NE(kelmdln::PageHandles::Encode(1), kelmdln::SettingsHandles::Encode(1));
}

}  // namespace
}  // namespace Kelvane::Testing
