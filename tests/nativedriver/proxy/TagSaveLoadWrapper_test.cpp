// The native callbacks of a whole-tag-set save and restore, called as the native library calls them.
#include "proxy/TagSaveLoadWrapper.h"

#include "binding/KelDflt.h"
#include "core/Exceptions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace Kelvane::Drivers {
namespace {

// Calls the wrapper's callbacks through their native function pointers and checks what crosses the
// boundary in both directions. A wrapper is built from save or load parameters, and its own
// address travels as the callback parameter, so it must stay alive and in place while the
// callbacks can run. The callback finds the wrapper from that address, runs the caller's function
// and turns a thrown exception into an error code. Failures that are not KelExceptions are also
// kept, and RethrowKeptFailure raises the first of them once control is back in C++. This shared
// parameter object does nothing, for tests that need just a valid save function.
const SaveTagParameters kNoSave([](const std::string&, const std::string&, const std::string&, const KelObject&) {});

TEST(TagSaveLoadWrapperTest, ASaveWrapperOffersOnlyTheSaveCallbackAndLeadsBackToItself) {
    const TagSaveLoadWrapper wrapper(kNoSave);
    EXPECT_NE(wrapper.SaveCallback(), nullptr);
    EXPECT_EQ(wrapper.LoadCallback(), nullptr);
    EXPECT_EQ(wrapper.CallbackParams(), reinterpret_cast<intptr_t>(&wrapper));
    // An empty std::function is refused during construction, so the error does not wait for the
    // first native callback.
    EXPECT_THROW(TagSaveLoadWrapper(SaveTagParameters(SaveTagFunc{})), ArgumentNullError);
}

TEST(TagSaveLoadWrapperTest, TheSaveCallbackHandsEverySettingToTheCallersFunction) {
    std::vector<std::string> saved;
    const SaveTagParameters parameters(
        [&](const std::string& section, const std::string& tag, const std::string& value, const KelObject& store) {
            // The any_cast succeeds because the store object was built from the int 42; another
            // type would throw std::bad_any_cast.
            saved.push_back(section + "|" + tag + "|" + value + "|" + std::to_string(std::any_cast<int>(store)));
        },
        KelObject{42});
    const TagSaveLoadWrapper wrapper(parameters);
    EXPECT_EQ(wrapper.SaveCallback()("scanner", "XResolution", "300", wrapper.CallbackParams()), 0);
    // A null value from the native side reaches the caller's function as an empty string, which
    // gives the "scanner|Empty||42" below.
    EXPECT_EQ(wrapper.SaveCallback()("scanner", "Empty", nullptr, wrapper.CallbackParams()), 0);
    EXPECT_EQ(saved, (std::vector<std::string>{"scanner|XResolution|300|42", "scanner|Empty||42"}));
    // With nothing kept, the call returns normally, so it can follow any save without a check
    // first.
    EXPECT_NO_THROW(wrapper.RethrowKeptFailure());
}

TEST(TagSaveLoadWrapperTest, ACallersKelExceptionBecomesItsErrCodeAndIsNotKept) {
    const SaveTagParameters parameters([](const std::string&, const std::string&, const std::string&,
                                          const KelObject&) { throw KelPaperJamException("jam"); });
    const TagSaveLoadWrapper wrapper(parameters);
    // The exception's own code goes back to the native caller. Its text "jam" is not available
    // from RethrowKeptFailure afterwards.
    EXPECT_EQ(wrapper.SaveCallback()("s", "t", "v", wrapper.CallbackParams()), KelDflt::KEL_ERR_JAM);
    EXPECT_NO_THROW(wrapper.RethrowKeptFailure());
}

TEST(TagSaveLoadWrapperTest, OtherFailuresAnswerAFixedCodeAndTheFirstIsKept) {
    int calls = 0;
    const SaveTagParameters parameters(
        [&](const std::string&, const std::string&, const std::string&, const KelObject&) {
            // The first call throws one type and later calls another, so both the code and the
            // kept failure show which exception they came from.
            if (++calls == 1) throw std::runtime_error("first");
            throw std::bad_alloc();
        });
    const TagSaveLoadWrapper wrapper(parameters);
    EXPECT_EQ(wrapper.SaveCallback()("s", "t", "v", wrapper.CallbackParams()), KelDflt::KEL_ERR_UNKNOWN);
    EXPECT_EQ(wrapper.SaveCallback()("s", "t", "v", wrapper.CallbackParams()), KelDflt::KEL_ERR_NOMEM);
    // std::bad_alloc is not a std::runtime_error, so if the second failure had replaced the first,
    // it would escape this handler and fail the test.
    try {
        wrapper.RethrowKeptFailure();
        FAIL() << "nothing raised";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "first");
    }
}

// A load of `loaded` (none: the caller's function leaves the value) into a buffer of `valueSize`
// bytes that holds "entry" when the callback is called.
struct LoadCase {
    // Becomes the suffix of the test's name, so it must be unique among the cases and made of
    // letters and digits.
    const char* name;
    // What the caller's function assigns when touch is true; nullopt then clears the value.
    std::optional<std::string> loaded;
    // False leaves the value as the function received it, which is not the same as assigning
    // nullopt.
    bool touch;
    int32_t valueSize;
    // The callback's answer: the number of bytes stored, without the terminator.
    int32_t result;
    std::string buffer;
};

class TagSaveLoadWrapperLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(TagSaveLoadWrapperLoad, CopiesAtMostValueSizeMinusOneBytesAndTerminates) {
    const LoadCase& c = GetParam();
    std::string received;
    const LoadTagParameters parameters([&](const std::string& section, const std::string& tag,
                                           const std::string& defaultValue, std::optional<std::string>& value,
                                           const KelObject&) {
        // Joining the three texts checks them all in one comparison, their order included.
        EXPECT_EQ(section + tag + defaultValue, "sectionXResolution300");
        received = value.value_or("(none)");
        if (c.touch) value = c.loaded;
    });
    const TagSaveLoadWrapper wrapper(parameters);
    // The four extra '#' bytes are a guard. Index valueSize is the first byte that the callback
    // may not touch.
    std::vector<char> buffer(static_cast<size_t>(c.valueSize) + 4, '#');
    // Six bytes are the five letters and the terminator; the smallest valueSize used is 10, so
    // they fit.
    std::memcpy(buffer.data(), "entry", 6);
    EXPECT_EQ(
        wrapper.LoadCallback()("section", "XResolution", "300", buffer.data(), c.valueSize, wrapper.CallbackParams()),
        c.result);
    EXPECT_EQ(received, "entry");
    EXPECT_EQ(std::string(buffer.data()), c.buffer);
    EXPECT_EQ(buffer[static_cast<size_t>(c.valueSize)], '#');  // nothing written past the buffer
}

// With valueSize 10 there is room for 9 bytes and the terminator, so the 12 bytes of
// "1234567890AB" become "123456789" and the answer is 9, not 12. Absent clears the value and gives
// an empty text with 0, whereas Untouched writes "entry" back and answers its length, 5.
INSTANTIATE_TEST_SUITE_P(Texts, TagSaveLoadWrapperLoad,
                         ::testing::Values(LoadCase{"Shorter", "600", true, 16, 3, "600"},
                                           LoadCase{"ExactlyFits", "123456789", true, 10, 9, "123456789"},
                                           LoadCase{"CutToFit", "1234567890AB", true, 10, 9, "123456789"},
                                           LoadCase{"Empty", "", true, 16, 0, ""},
                                           LoadCase{"Absent", std::nullopt, true, 16, 0, ""},
                                           LoadCase{"Untouched", std::nullopt, false, 16, 5, "entry"}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(TagSaveLoadWrapperTest, ALoadFailureAnswersItsCodeAndLeavesTheBufferFromEntry) {
    const LoadTagParameters parameters([](const std::string&, const std::string&, const std::string&,
                                          std::optional<std::string>&,
                                          const KelObject&) { throw KelDoubleFeedException("x"); });
    const TagSaveLoadWrapper wrapper(parameters);
    char buffer[16] = "entry";
    EXPECT_EQ(wrapper.LoadCallback()("s", "t", "d", buffer, sizeof buffer, wrapper.CallbackParams()),
              KelDflt::KEL_ERR_MULTIFEED);
    EXPECT_STREQ(buffer, "entry");
    // A null buffer is refused before the caller's function runs; had it run, its exception would
    // have given KEL_ERR_MULTIFEED.
    EXPECT_EQ(wrapper.LoadCallback()("s", "t", "d", nullptr, 16, wrapper.CallbackParams()), KelDflt::KEL_ERR_PARAM);
}

}  // namespace
}  // namespace Kelvane::Drivers
