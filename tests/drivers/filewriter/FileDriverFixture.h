// The file drivers under test in real chains: the virtual scanner (with its recording sink) in
// front of the file writer, the file reader in front of the sink, and documents of the image-file
// library in the test's folder.
#pragma once

#include "virtualscanner/ScannerFixture.h"

#include <keltiffn/keltiffn.h>

#include <string>
#include <vector>

namespace filedrivers {

// An environment with every format driver, and documents freed at the end of the test.
class Documents {
public:
    Documents();
    ~Documents();
    Documents(const Documents&) = delete;
    Documents& operator=(const Documents&) = delete;

    // A document open on `path`; `code` gets KelIFDocOpen's answer.
    KelIFDocRef Open(const std::string& path, int32_t attributes, int32_t& code, int32_t fileType = 0);
    KelIFEnvRef Env() const { return m_Env; }

private:
    KelIFEnvRef m_Env = 0;
    std::vector<KelIFDocRef> m_Docs;
};

// Page-edit notifications of a document, as (kind, number): 'i' insert.
struct Notifications {
    std::vector<int32_t> inserted;
    KelIFNotifyStruct Table();
};

class FileDriverTest : public virtualscanner::ScannerTest {
protected:
    // The scanner set to `colorMode` at 100 dpi with `sheets` sheets in its feeder, simplex.
    void SetUpScanner(int32_t colorMode, int32_t sheets);

    Documents m_Documents;
};

}  // namespace filedrivers
