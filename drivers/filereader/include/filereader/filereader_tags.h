/* The file reader driver ("filereader"): a source that delivers the pages of an image document as
 * a sheet-fed scanner delivers sheets. The document is given in KEL_TAG_IF_DOCUMENT
 * (<keldfltn/keldfltn.h>); the reader has no settings of its own. */
#ifndef FILEREADER_TAGS_H
#define FILEREADER_TAGS_H

/* Detail numbers of the reader's packed failures (texts through KelDrvGetError). */
enum {
    FILEREADER_DETAIL_NO_DOCUMENT = 1, /* KEL_ERR_NODOCUMENT: no document is bound */
    FILEREADER_DETAIL_NO_PAGE = 2,     /* KEL_ERR_NOPAGE: every page of the stack was delivered */
    FILEREADER_DETAIL_READ = 3,        /* the document's own code: a page could not be read */
    FILEREADER_DETAIL_ONE_ZONE = 4     /* KEL_ERR_ENDPAGE: a page has one zone */
};

#endif
