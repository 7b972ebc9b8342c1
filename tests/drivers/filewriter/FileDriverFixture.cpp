#include "filewriter/FileDriverFixture.h"

#include <gtest/gtest.h>

namespace filedrivers {

namespace {

int32_t Start(const KelDrvHandle* parent, int32_t msg, KelDrvHandle& block) {
    return KelDrvSend(parent, msg, 0, reinterpret_cast<intptr_t>(&block));
}

void SetDocumentLong(KeltListRef list, int32_t id, int32_t value) {
    KeltTagRef tag = KeltListFind(list, id);
    if (tag == 0) {
        tag = KeltTagNew(id, KELT_LONG, KELT_FLAG_WRITE);
        ASSERT_EQ(KeltListInsert(list, tag), 0);
    }
    ASSERT_EQ(KeltTagSetData(tag, 0, KELT_LONG, 1, &value), 0);
}

}  // namespace

Documents::Documents() {
    EXPECT_EQ(KelIFEnvNew(&m_Env), 0);
    EXPECT_EQ(KelIFEnvAdd(m_Env, "*"), 0);
}

Documents::~Documents() {
    for (const KelIFDocRef doc : m_Docs) KelIFFree(doc);
    KelIFEnvFree(m_Env);
}

KelIFDocRef Documents::Open(const std::string& path, int32_t attributes, int32_t& code, int32_t fileType) {
    KelIFDocRef doc = 0;
    EXPECT_EQ(KelIFNew(&doc, m_Env), 0);
    m_Docs.push_back(doc);
    const KeltListRef tags = KelIFDocTags(doc);
    SetDocumentLong(tags, KEL_IF_TAG_OPEN_ATTRIBS, attributes);
    if (fileType != 0) SetDocumentLong(tags, KEL_IF_TAG_FILE_TYPE, fileType);
    const KeltTagRef name = KeltTagNew(KEL_IF_TAG_FILE_NAME, KELT_ASCII, KELT_FLAG_WRITE);
    EXPECT_EQ(KeltListInsert(tags, name), 0);
    EXPECT_EQ(KeltTagSetData(name, 0, KELT_ASCII, 0, path.c_str()), 0);
    code = KelIFDocOpen(doc);
    return doc;
}

KelIFNotifyStruct Notifications::Table() {
    KelIFNotifyStruct table{};
    table.insertNotify = [](void* user, KelIFDocRef, int32_t pos) {
        static_cast<Notifications*>(user)->inserted.push_back(pos);
    };
    table.user = this;
    return table;
}

virtualscanner::ScannerTest::Batch FileDriverTest::ScanFrom(const KelDrvHandle* head, int32_t maxPages) {
    Batch batch;
    KelDrvHandle stack{};
    batch.failure = Start(head, KEL_DRV_START_STACK, stack);
    if (batch.failure < 0) return batch;
    for (int32_t i = 0; i < maxPages; ++i) {
        int32_t loaded = 0;
        EXPECT_EQ(KelDrvPageLoaded(head, 0, &loaded), 0);
        if (loaded != KEL_PAGE_LOADED) break;
        KelDrvHandle page{}, zone{};
        batch.failure = Start(&stack, KEL_DRV_START_PAGE, page);
        if (batch.failure < 0) break;
        EXPECT_EQ(Start(&page, KEL_DRV_START_ZONE, zone), 0);
        EXPECT_EQ(KelDrvSend(&zone, KEL_DRV_START_DATA, 0, 0), 0);
        EXPECT_EQ(KelDrvSend(&zone, KEL_DRV_END_ZONE, 0, 0), 0);
        EXPECT_EQ(KelDrvSend(&page, KEL_DRV_END_PAGE, 0, 0), 0);
    }
    EXPECT_EQ(KelDrvSend(&stack, KEL_DRV_END_STACK, 0, 0), 0);
    batch.pages = std::exchange(m_Sink.Record().pages, {});
    return batch;
}

void FileDriverTest::SetUpScanner(int32_t colorMode, int32_t sheets) {
    ASSERT_EQ(SetLong(VS_TAG_COLOR_MODE, colorMode), 0);
    ASSERT_EQ(SetLong(VS_TAG_X_RESOLUTION, 100), 0);
    ASSERT_EQ(SetLong(VS_TAG_Y_RESOLUTION, 100), 0);
    ASSERT_EQ(SetLong(VS_TAG_DUPLEX, 0), 0);
    ASSERT_EQ(SetLong(VS_TAG_SHEET_COUNT, sheets), 0);
}

}  // namespace filedrivers
