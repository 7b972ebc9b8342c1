/* A C program that ends with objects of every runtime library still open: environments, documents
 * (one being written, one read, with a page open), image pages, settings and palettes, a loaded
 * driver, a driver selection and a connected-scanner monitor. A child process opens them, prints a
 * line into its stdio buffer and returns from main; the parent checks that the child exited with 0
 * (no abort during the libraries' teardown), that its buffered line arrived, and that the document
 * it left open was finished with its page.
 *
 * Usage: ExitWithOpenObjects <driver directory> <scratch folder>. Exit status 0 when all holds. */
#include <keldfltn/keldfltn.h>
#include <kelmdln/kelmdln.h>
#include <keltiffn/keltiffn.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static const char kLeftOpen[] = "every object left open";

static int Check(int ok, const char* what) {
    if (!ok) fprintf(stderr, "ExitWithOpenObjects: %s\n", what);
    return ok;
}

static void SetLong(KeltListRef list, int32_t id, int32_t type, int32_t value) {
    KeltTagRef tag = KeltListFind(list, id);
    if (tag == 0) {
        tag = KeltTagNew(id, type, KELT_FLAG_WRITE);
        (void)KeltListInsert(list, tag);
    }
    if (type == KELT_SHORT) {
        const int16_t shortValue = (int16_t)value;
        (void)KeltTagSetData(tag, 0, KELT_SHORT, 1, &shortValue);
    } else {
        (void)KeltTagSetData(tag, 0, KELT_LONG, 1, &value);
    }
}

static void SetText(KeltListRef list, int32_t id, const char* text) {
    KeltTagRef tag = KeltListFind(list, id);
    if (tag == 0) {
        tag = KeltTagNew(id, KELT_ASCII, KELT_FLAG_WRITE);
        (void)KeltListInsert(list, tag);
    }
    (void)KeltTagSetData(tag, 0, KELT_ASCII, 0, text);
}

static KelIFDocRef OpenDocument(KelIFEnvRef env, const char* name, int32_t attributes) {
    KelIFDocRef doc = 0;
    if (KelIFNew(&doc, env) != 0) return 0;
    SetLong(KelIFDocTags(doc), KEL_IF_TAG_OPEN_ATTRIBS, KELT_LONG, attributes);
    SetText(KelIFDocTags(doc), KEL_IF_TAG_FILE_NAME, name);
    return KelIFDocOpen(doc) == 0 ? doc : 0;
}

/* One 16 x 8 grey page, written and closed. */
static int WritePage(KelIFDocRef doc) {
    uint8_t pixels[16 * 8];
    KelIFPageRef page = 0;
    for (size_t i = 0; i < sizeof pixels; ++i) pixels[i] = (uint8_t)(i * 7);
    if (KelIFPageOpen(doc, &page, 0, KEL_IF_MODE_APPEND) != 0) return 0;
    const KeltListRef tags = KelIFPageTags(page);
    SetLong(tags, KEL_IF_TAG_IMAGE_WIDTH, KELT_LONG, 16);
    SetLong(tags, KEL_IF_TAG_IMAGE_LENGTH, KELT_LONG, 8);
    SetLong(tags, KEL_IF_TAG_BITS_PER_SAMPLE, KELT_SHORT, 8);
    SetLong(tags, KEL_IF_TAG_SAMPLES_PER_PIXEL, KELT_SHORT, 1);
    SetLong(tags, KEL_IF_TAG_PHOTOMETRIC, KELT_SHORT, 1);
    SetLong(tags, KEL_IF_TAG_COMPRESSION, KELT_LONG, KEL_IF_COMPRESSION_LZW);
    return KelIFPageWriteRows(page, 8, pixels, sizeof pixels) == 0 && KelIFPageClose(page) == 0;
}

static void KELAPI IgnoreChange(intptr_t context) { (void)context; }

/* The child: opens everything, leaves it all open and returns from main. */
static int LeaveOpen(const char* driverDir, const char* written, const char* source) {
    KelIFEnvRef env = 0;
    if (!Check(KelIFEnvNew(&env) == 0 && KelIFEnvAdd(env, "*") == 0, "no image-file environment")) return 1;
    const KelIFDocRef made = OpenDocument(env, source, KEL_IF_OPEN_WRITE | KEL_IF_OPEN_CREATE);
    if (!Check(made != 0 && WritePage(made) && KelIFDocClose(made) == 0, "no document to read")) return 1;
    const KelIFDocRef reading = OpenDocument(env, source, KEL_IF_OPEN_READ);
    KelIFPageRef openPage = 0;
    if (!Check(reading != 0 && KelIFPageOpen(reading, &openPage, 0, KEL_IF_MODE_READ) == 0, "no page to read"))
        return 1;
    const KelIFDocRef writing = OpenDocument(env, written, KEL_IF_OPEN_WRITE | KEL_IF_OPEN_CREATE);
    if (!Check(writing != 0 && WritePage(writing), "no document being written")) return 1;
    KelBookmarkRef root = 0;
    if (!Check(KelBookmarkNew(&root) == 0, "no bookmark root")) return 1;

    int32_t page = 0, settings = 0, palette = 0;
    if (!Check(KelmInitialize() >= 0 && KelmPageNew(&page) == 0 && KelmSettingsNew(&settings, 1) == 0 &&
                   KelmPaletteNew(0, &palette) == 0,
               "no image page, settings or palette"))
        return 1;

    KelDrvHandle driver;
    intptr_t selection = 0, monitor = 0;
    memset(&driver, 0, sizeof driver);
    if (!Check(KeldfltInit() >= 0 && KelDriverDirSet(driverDir) >= 0, "no driver-chain library")) return 1;
    if (!Check(KelDrvLoad(0, "sampledrv", &driver, 0) >= 0 && KelDrvInitialize(&driver, "sampledrv", 0) >= 0,
               "no loaded driver"))
        return 1;
    if (!Check(KelSelectionInit(&selection, KEL_SELECTION_GIVEN_DIR, driverDir) >= 0, "no driver selection")) return 1;
    if (!Check(KelConnectedScannerMonitorStart(&monitor, IgnoreChange, KEL_SELECTION_ALL_SCANNERS, 0) >= 0,
               "no connected-scanner monitor"))
        return 1;

    printf("%s\n", kLeftOpen); /* stays in the buffer until exit flushes it */
    return 0;
}

/* The pages of `name`, or -1. */
static int32_t PageCount(const char* name) {
    KelIFEnvRef env = 0;
    if (KelIFEnvNew(&env) != 0 || KelIFEnvAdd(env, "*") != 0) return -1;
    const KelIFDocRef doc = OpenDocument(env, name, KEL_IF_OPEN_READ);
    const int32_t count = doc != 0 ? KelIFDocPageCount(doc) : -1;
    if (doc != 0) (void)KelIFFree(doc);
    (void)KelIFEnvFree(env);
    return count;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: ExitWithOpenObjects <driver directory> <scratch folder>\n");
        return 2;
    }
    char written[4096], source[4096];
    snprintf(written, sizeof written, "%s/left-open.tif", argv[2]);
    snprintf(source, sizeof source, "%s/read.tif", argv[2]);
    (void)unlink(written);
    (void)unlink(source);

    int output[2];
    if (pipe(output) != 0) return 2;
    const pid_t child = fork();
    if (child < 0) return 2;
    if (child == 0) {
        (void)close(output[0]);
        if (dup2(output[1], STDOUT_FILENO) < 0) _exit(2);
        return LeaveOpen(argv[1], written, source);
    }
    (void)close(output[1]);
    char text[256] = {0};
    size_t got = 0;
    ssize_t n;
    while (got < sizeof text - 1 && (n = read(output[0], text + got, sizeof text - 1 - got)) > 0) got += (size_t)n;
    (void)close(output[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child) return 2;

    int ok = Check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the child did not exit with 0");
    ok &= Check(strstr(text, kLeftOpen) != NULL, "the child's buffered output was lost");
    ok &= Check(PageCount(written) == 1, "the document left open was not finished with its page");
    if (!ok && WIFSIGNALED(status))
        fprintf(stderr, "ExitWithOpenObjects: the child died of signal %d\n", WTERMSIG(status));
    return ok ? 0 : 1;
}
