/* The settings of the file writer driver ("filewriter"). The document it appends pages to is
 * given with KelDrvCreateIF (or by setting KEL_TAG_IF_DOCUMENT, <keldfltn/keldfltn.h>). */
#ifndef FILEWRITER_TAGS_H
#define FILEWRITER_TAGS_H

enum {
    /* LONG: the compression of the pages written (the numbers of keltiffn.h); 0, the default, is
     * the colour format's own default of the document's file type */
    FILEWRITER_TAG_COMPRESSION = 0x7601
};

/* Detail numbers of the writer's packed failures (texts through KelDrvGetError). */
enum {
    FILEWRITER_DETAIL_NO_DOCUMENT = 1, /* KEL_ERR_NODOCUMENT: no document is bound */
    FILEWRITER_DETAIL_FORMAT = 2,      /* KEL_ERR_PARAMERR: the page tags give no image format */
    FILEWRITER_DETAIL_WRITE = 3        /* the document's own code: the page could not be written */
};

#endif
