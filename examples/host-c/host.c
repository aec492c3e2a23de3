/* A minimal supervisory host in C: loads the driver with dlopen, gives it a settings record
   built with the value library, writes two variables, prints a template through the File
   interface, reads the message queue and stops. Every result is checked; the first failure
   ends the program with status 1.

   Build against an installed prandle:  make
   (that is: cc -std=c99 host.c -o host-c $(pkg-config --cflags --libs prandle))
   Run:  ./host-c OUTPUT [DRIVER]
   OUTPUT: the file the label is appended to; DRIVER: the driver library (libprandle.so.2). */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <prandle/iorequest.h>
#include <prandle/prandle_api.h>

#define CHECK(ok, what)                                                                        \
    do {                                                                                       \
        if (!(ok)) {                                                                           \
            fprintf(stderr, "host-c: %s failed\n", what);                                     \
            return 1;                                                                          \
        }                                                                                      \
    } while (0)

static const char kTemplates[] = "[BEGIN] Part label\r\n^XA\r\n"
                                 "^FO20,20^A0N,30,30^FD&0^FS\r\n"
                                 "^FO20,60^A0N,30,30^FDQty &1^FS\r\n"
                                 "^XZ\r\n[END]\r\n";

/* ISO C has no cast from dlsym's object pointer to a function pointer: copy the bytes. */
static int resolve(void* library, const char* name, void* function, size_t size) {
    void* symbol = dlsym(library, name);
    if (symbol != NULL)
        memcpy(function, &symbol, size);
    return symbol != NULL;
}

/* Sets a text property of a settings record, an array of [name, value] pairs; names compare
   without regard to case. */
static int set_property(HVALUE record, const char* name, const char* text) {
    int i, found = 0, count = hvGetCount(record);
    HVALUE pair = 0;
    for (i = 0; i < count && !found; ++i) {
        HVALUE key = 0;
        const char* s = NULL;
        if (!hvGetElement(record, (unsigned)i, &pair))
            return 0;
        if (hvGetElement(pair, 0, &key)) {
            found = hvGetString(key, &s) && strcasecmp(s, name) == 0;
            hvRelease(key);
        }
        if (found)
            hvSetElementString(pair, 1, text);
        hvRelease(pair);
    }
    if (found)
        return 1;
    pair = hvCreate();
    if (pair == 0 || !hvDim(pair, 0, 2))
        return 0;
    hvSetElementString(pair, 0, name);
    hvSetElementString(pair, 1, text);
    hvAppend(record, pair);
    hvRelease(pair);
    return hvGetCount(record) == count + 1;
}

static int16_t request(drvIO_t io, uint16_t operation, uint16_t n1, uint16_t n2, uint16_t n4,
                       uint16_t size, HVALUE value) {
    IORequest r;
    memset(&r, 0, sizeof r);
    r.version = 3;
    r.operation = operation;
    r.count = r.size = size;
    r.N1 = n1;
    r.N2 = n2;
    r.N4 = n4;
    return io(&r, value);
}

/* One queued message: [what happened, interface type, errno, text]. */
static int print_message(HVALUE messages, unsigned index) {
    HVALUE message = 0, part[4] = {0, 0, 0, 0};
    int32_t number[3] = {0, 0, 0};
    const char* text = NULL;
    unsigned k;
    int ok = hvGetElement(messages, index, &message);
    for (k = 0; k < 4; ++k)
        ok = ok && hvGetElement(message, k, &part[k]) && (k == 3 || hvGetInt(part[k], &number[k]));
    ok = ok && hvGetString(part[3], &text);
    if (ok)
        printf("message: %d %d %d %s\n", number[0], number[1], number[2], text);
    for (k = 0; k < 4; ++k)
        hvRelease(part[k]);
    hvRelease(message);
    return ok;
}

int main(int argc, char** argv) {
    drvGetDriverName_t name;
    drvSetSettingsHandle_t settings;
    drvStartComm_t start;
    drvStopComm_t stop;
    drvIO_t io;
    HVALUE record, text, number, none, messages;
    void* driver;
    int i;
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: host-c OUTPUT [DRIVER]\n");
        return 2;
    }
    driver = dlopen(argc > 2 ? argv[2] : "libprandle.so.2", RTLD_NOW | RTLD_LOCAL);
    if (driver == NULL) {
        fprintf(stderr, "host-c: %s\n", dlerror());
        return 1;
    }
    CHECK(resolve(driver, "drvGetDriverName", &name, sizeof name) &&
              resolve(driver, "drvSetSettingsHandle", &settings, sizeof settings) &&
              resolve(driver, "drvStartComm", &start, sizeof start) &&
              resolve(driver, "drvStopComm", &stop, sizeof stop) &&
              resolve(driver, "drvIO", &io, sizeof io),
          "finding the driver's exports");
    printf("driver: %s\n", name());

    record = hvCreate();
    CHECK(record != 0, "hvCreate");
    settings(record); /* an empty record is filled with the defaults */
    CHECK(set_property(record, "IO.Type", "File") && set_property(record, "IO.File.Path", argv[1]) &&
              set_property(record, "Zebra.ConfigFile", kTemplates),
          "setting the properties");
    CHECK(start(0, 0, 0, 0) == 1, "drvStartComm");

    text = hvCreate();
    number = hvCreate();
    none = hvCreate();
    messages = hvCreate();
    CHECK(text != 0 && number != 0 && none != 0 && messages != 0, "hvCreate");
    hvSetString(text, "Hex bolt M8x40");
    hvSetInt(number, 250);
    CHECK(request(io, IO_OP_WRITE, 0, 0, 0, 1, text) == 1, "writing variable 0");
    CHECK(request(io, IO_OP_WRITE, 0, 1, 0, 1, number) == 1, "writing variable 1");
    CHECK(request(io, IO_OP_WRITE, 1, 0, 0, 1, none) == 1, "printing template 0");
    /* The message queue is the special block read N1 65535, N4 1, of four elements. */
    CHECK(request(io, IO_OP_READ_BLOCK, IO_N1_SPECIAL, 0, 1, 4, messages) == 1,
          "reading the message queue");
    for (i = 0; i < hvGetCount(messages); ++i)
        CHECK(print_message(messages, (unsigned)i), "reading a message");
    CHECK(stop(0, 0, 0, 0) == 1, "drvStopComm");

    hvRelease(text);
    hvRelease(number);
    hvRelease(none);
    hvRelease(messages);
    hvRelease(record);
    CHECK(hvLiveCount() == 0, "releasing every value");
    printf("printed template 0 to %s\n", argv[1]);
    return 0;
}
