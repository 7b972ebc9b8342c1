/*
 * Supplies the documents, insert notifications and scanner settings that the file driver tests
 * build their chains from. Every document is opened in one environment, and its handle is kept
 * even when the open fails, so that the destructor can free the documents before the environment
 * they belong to. A notification table carries the address of the object that made it, so that
 * object must stay in place for as long as the document can call back.
 */
#include "filewriter/FileDriverFixture.h"

#include <gtest/gtest.h>

namespace filedrivers {

namespace {

// Changes the tag when the list has it already and inserts one only when it is missing. A failed
// ASSERT leaves just this helper; the caller goes on.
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
    // The open attributes, file type and name are read from the tags, so they are all set before
    // this call.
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

void FileDriverTest::SetUpScanner(int32_t colorMode, int32_t sheets) {
    ASSERT_EQ(SetLong(VS_TAG_COLOR_MODE, colorMode), 0);
    ASSERT_EQ(SetLong(VS_TAG_X_RESOLUTION, 100), 0);
    ASSERT_EQ(SetLong(VS_TAG_Y_RESOLUTION, 100), 0);
    ASSERT_EQ(SetLong(VS_TAG_DUPLEX, 0), 0);
    ASSERT_EQ(SetLong(VS_TAG_SHEET_COUNT, sheets), 0);
}

}  // namespace filedrivers
