/* The public header compiled as C: every function taken with its exact type. */
#include "fauxprint.h"

#include <stdio.h>

/* The header's version is the project's. */
typedef char versionMatches[FAUXPRINT_VERSION_MAJOR == PROJECT_MAJOR
                            && FAUXPRINT_VERSION_MINOR == PROJECT_MINOR
                            && FAUXPRINT_VERSION_PATCH == PROJECT_PATCH ? 1 : -1];

static void onNewPrinter(void *userData, const char *document, int length)
{
    (void)userData;
    (void)document;
    (void)length;
}

int main(void)
{
    /* These assignments test the declarations: a parameter or return type that differs from the
       one written here is a mismatch the compiler has to diagnose. */
    int (*init)(void) = OrvDiscoveryInit;
    int (*subscribe)(OrvNewPrinterCallback, void *) = OrvDiscoverySubscribe;
    int (*informationSubscribe)(OrvPrinterInformationCallback, void *) = OrvPrinterInformationSubscribe;
    int (*logFileSubscribe)(OrvPrinterLogFileCallback, void *) = OrvPrinterLogFileSubscribe;
    int (*information)(const char *, const char *, const char *) = OrvDiscoveryGetPrinterInformation;
    int (*logFile)(const char *, const char *, const char *) = OrvDiscoveryGetPrinterLogFile;
    int (*deleteBuffer)(char **) = OrvDiscoveryDeleteBuffer;
    int (*terminate)(void) = OrvDiscoveryTerminate;
    char *buffer = NULL;
    int failures = 0;

    (void)init;
    /* Nothing here calls init, so this call and the ones below run with the library not started,
       and the results compared are those expected in that state. */
    failures += subscribe(onNewPrinter, NULL) != 0;
    failures += informationSubscribe(NULL, NULL) != 0;
    failures += logFileSubscribe(NULL, NULL) != 0;
    failures += information("192.168.10.11", "plotter-a1", "Orv Plotter A1") != 0;
    /* A null address is the one refusal checked: the call has to return 1, not 0. */
    failures += logFile(NULL, "plotter-a1", "Orv Plotter A1") != 1;
    /* A buffer that is already null has to be accepted and stay null. */
    failures += deleteBuffer(&buffer) != 0 || buffer != NULL;
    failures += terminate() != 0;
    printf("%d failures\n", failures);
    return failures;
}
