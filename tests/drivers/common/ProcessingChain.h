// A pipeline around one processing driver for its tests: a source of this test (a driver loaded by
// its entry point) that sends the page tags and data blocks of a zone, the processing driver, and
// the stub driver with a callback that collects everything that arrives. The chain may also run
// without the source, the test pushing tags and data into the processing driver's zone itself.
// One chain at a time: the source and the callback reach the chain of the running test.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "RuntimeTestSupport.h"

namespace kelprocessing {

// What the source sends in its zone when it gets KEL_DRV_START_DATA.
struct SourceZone {
    SourceZone(int32_t width_, int32_t height_, int32_t bits, int32_t samples, int32_t photometric_,
               RAT resolution_ = {300, 1})
        : width(width_),
          height(height_),
          bitsPerSample(bits),
          samplesPerPixel(samples),
          photometric(photometric_),
          resolution(resolution_) {}

    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerSample = 8;
    int32_t samplesPerPixel = 1;
    int32_t photometric = 1;
    RAT resolution{300, 1};
    std::vector<uint8_t> data;
    size_t blockBytes = 64 * 1024;  // the data goes in blocks of this size, the last one shorter
};

// What reached the stub driver's callback.
struct Arrived {
    std::map<int32_t, std::vector<intptr_t>> longs;  // tag -> values by index
    std::map<int32_t, RAT> rationals;
    std::vector<int32_t> messages;  // in arrival order
    std::vector<uint8_t> data;
    std::vector<size_t> blocks;             // bytes of each data block
    std::vector<const uint8_t*> addresses;  // first byte of each data block

    intptr_t Long(int32_t tag, size_t index = 0) const;
};

class ProcessingChain {
public:
    // Loads `driverName` and stubdrv, and the test source when `withSource`; links them. The chain
    // is unloaded when the object goes.
    ProcessingChain(const char* driverName, bool withSource);
    // The same with the driver module `sourceModule` (loaded and initialised by its name) as the
    // source; without a processing driver when `driverName` is null.
    ProcessingChain(const char* driverName, const char* sourceModule);
    ~ProcessingChain();
    ProcessingChain(const ProcessingChain&) = delete;
    ProcessingChain& operator=(const ProcessingChain&) = delete;

    // The root of the processing driver, for its settings, and of the source.
    const KelDrvHandle* Driver() const { return m_Driver->Get(); }
    const KelDrvHandle* Source() const { return m_Source->Get(); }

    // Opens stack, page and zone of the chain's head; 0 or the first failure.
    int32_t OpenZone();
    // The zone of the chain's head (the source, else the processing driver).
    const KelDrvHandle* Zone() const { return &m_Zone; }
    // Ends zone, page and stack.
    void CloseZone();

    // Runs one zone of the test source: opens it, sends KEL_DRV_START_DATA (the source delivers
    // `zone`), closes it; the answer to the start of data.
    int32_t Run(const SourceZone& zone);
    // The same for a source module, which delivers what its settings say.
    int32_t Run();

    // The answer the stub gives to the data block with this number (counted from 0) and later ones.
    void AnswerDataFrom(size_t block, int32_t answer);

    // What the source's data blocks were answered, and the addresses of the blocks it sent.
    const std::vector<int32_t>& SourceAnswers() const;
    const std::vector<const uint8_t*>& SourceAddresses() const;

    const Arrived& Received() const;

private:
    keldflt::ScopedEnv m_DriverDir{"KELVANE_DRIVER_DIR", KELVANE_TEST_DRIVER_DIR};
    keldflt::LoadedDriver m_Stub{"stubdrv"};
    std::optional<keldflt::LoadedDriver> m_Driver;
    std::optional<keldflt::LoadedDriver> m_Source;
    KelDrvHandle m_Stack{};
    KelDrvHandle m_Page{};
    KelDrvHandle m_Zone{};
    bool m_Open = false;
};

}  // namespace kelprocessing
