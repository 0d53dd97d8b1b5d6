/* A host of libfauxprint in plain C99 with POSIX threads: the public header
 * compiles as C, and the functions can be driven from C alone.
 *
 * Runs in a directory of its own under $TMPDIR with the hosts' printers.xml,
 * queues requests before initialising, waits for the first update cycle and
 * compares the documents byte for byte. */
#define _POSIX_C_SOURCE 200809L
#include "fauxprint.h"
#include "scratchdir.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* Adjacent string literals are joined at compile time, so each expected document below is a single
   literal that checkText can compare whole. */
#define DECLARATION "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
/* Bounds both arrays of the inbox. The run expects 2 announcements and 3 answers, so a few surplus
   documents still fit and show up in the counts. */
#define MAX_DOCUMENTS 8
#define ANSWER_TIMEOUT_SECONDS 30

/* Meeting point of two threads: the library's update thread fills it through keep, and main waits
   on it and reads it. The mutex guards the lists, the counts and badLength. Entries below a count
   are heap copies owned by the inbox; main frees them at the end. */
struct inbox {
    pthread_mutex_t mutex;
    pthread_cond_t changed;
    char *announcements[MAX_DOCUMENTS];
    int announcementCount;
    char *answers[MAX_DOCUMENTS]; /* information and log file, in arrival order */
    int answerCount;
    /* Stays set once any delivery had a wrong length, so main can report it later and the callback
       needs no output of its own. */
    int badLength;
};

/* The static initialisers make the mutex and condition usable before the first subscription, and
   the null pointers let main free unused slots. */
static struct inbox inbox = { PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER,
                              { 0 }, 0, { 0 }, 0, 0 };
static int failures;

static void check(int ok, const char *what)
{
    if (!ok) {
        printf("FAIL: %s\n", what);
        ++failures;
    }
}

/* A slot that was never filled is null; it counts as a failure and prints as "(none)" and never
   reaches strcmp. */
static void checkText(const char *actual, const char *expected, const char *what)
{
    if (!actual || strcmp(actual, expected) != 0) {
        printf("FAIL: %s\n   actual: %s\n expected: %s\n", what, actual ? actual : "(none)",
               expected);
        ++failures;
    }
}

/* Runs on the library's update thread: copy and return. */
static void keep(void *userData, char **list, int *count, const char *document,
                 unsigned long length)
{
    struct inbox *box = userData;
    pthread_mutex_lock(&box->mutex);
    /* The length is in bytes, without the terminator: the \xc3\xa9 in an alert counts as two. */
    if (strlen(document) != length)
        box->badLength = 1;
    /* A document beyond the limit is dropped and not counted, but the waiter is still woken. */
    if (*count < MAX_DOCUMENTS) {
        /* The extra byte takes the terminator along, which strcmp in checkText relies on. */
        list[*count] = malloc(length + 1);
        memcpy(list[*count], document, length + 1);
        ++*count;
    }
    pthread_cond_broadcast(&box->changed);
    pthread_mutex_unlock(&box->mutex);
}

/* This callback type passes an int length where the other passes unsigned long; the cast lets both
   share keep. */
static void onNewPrinter(void *userData, const char *document, int length)
{
    struct inbox *box = userData;
    keep(box, box->announcements, &box->announcementCount, document, (unsigned long)length);
}

/* Serves both the information and the log-file subscription, so one list shows the order across
   the two kinds. */
static void onAnswer(void *userData, const char *document, unsigned long length)
{
    struct inbox *box = userData;
    keep(box, box->answers, &box->answerCount, document, length);
}

/* Waits until the counts are reached; returns 0 on timeout. */
static int waitFor(int announcements, int answers)
{
    struct timespec deadline;
    int reached;
    /* pthread_cond_timedwait takes an absolute time, by default on the realtime clock, so repeated
       wake-ups do not extend the 30 seconds. */
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += ANSWER_TIMEOUT_SECONDS;
    pthread_mutex_lock(&inbox.mutex);
    /* Each delivery wakes the waiter, so the counts are tested again under the mutex: 2
       announcements with 1 answer keep it waiting for (2, 3). */
    while (!(reached = inbox.announcementCount >= announcements && inbox.answerCount >= answers)) {
        if (pthread_cond_timedwait(&inbox.changed, &inbox.mutex, &deadline) != 0)
            break;
    }
    pthread_mutex_unlock(&inbox.mutex);
    return reached;
}

int main(void)
{
    char *buffer = NULL;
    int i;

    if (!enterScratchDirectory("tst_chost")) {
        printf("FAIL: cannot prepare a directory with printers.xml\n");
        return 1;
    }

    check(OrvDiscoverySubscribe(onNewPrinter, &inbox) == 0, "new-printer subscription accepted");
    check(OrvPrinterInformationSubscribe(onAnswer, &inbox) == 0,
          "information subscription accepted");
    check(OrvPrinterLogFileSubscribe(onAnswer, &inbox) == 0, "log-file subscription accepted");
    /* A refused request must bring no answer: the three answers expected below belong to the three
       requests accepted after this one. */
    check(OrvDiscoveryGetPrinterInformation("192.168.10.11", NULL, "Orv Plotter A1") == 1,
          "a null text is rejected");

    /* Queued before initialisation: the first cycle answers them in order. */
    check(OrvDiscoveryGetPrinterInformation("192.168.10.11", "plotter-a1", "Orv Plotter A1") == 0,
          "information request queued");
    check(OrvDiscoveryGetPrinterInformation("192.168.10.13", "sheetfeed-c3", "Orv Sheetfeed C3")
              == 0,
          "information request for a missing printer queued");
    check(OrvDiscoveryGetPrinterLogFile("192.168.10.13", "sheetfeed-c3", "Orv Sheetfeed C3") == 0,
          "log-file request for a missing printer queued");
    check(OrvDiscoveryInit() == 0, "initialised");

    /* Two printers are announced and three requests were queued. After a timeout the comparisons
       still run and show which documents are absent. */
    check(waitFor(2, 3), "announcements and answers arrive");
    /* The update thread has not been terminated yet, so the lists are read under the lock. */
    pthread_mutex_lock(&inbox.mutex);
    check(!inbox.badLength, "every length counts the document's bytes");
    checkText(inbox.announcements[0],
              DECLARATION "<Printer hostname=\"plotter-a1\" ip=\"192.168.10.11\""
                          " modelname=\"Orv Plotter A1\"/>",
              "first announcement");
    checkText(inbox.announcements[1],
              DECLARATION "<Printer hostname=\"plotter-b2\" ip=\"192.168.10.12\""
                          " modelname=\"Orv Plotter B2\"/>",
              "second announcement");
    checkText(inbox.answers[0],
              DECLARATION "<PrinterInformation hostname= \"plotter-a1\"> <status>Awake</status>"
                          " <firmwareVersion>3.4.1</firmwareVersion>"
                          " <partNumber>PA1-0001</partNumber>"
                          " <printerType>Printer LP1</printerType>"
                          "<Alerts><Alert>Cyan ink low</Alert><Alert>Bac 2 vid\xc3\xa9"
                          "</Alert></Alerts></PrinterInformation>",
              "information on a printer in the table");
    checkText(inbox.answers[1],
              DECLARATION "<PrinterInformation hostname= \"sheetfeed-c3\">"
                          " <status>Unreachable</status></PrinterInformation>",
              "information on a missing printer");
    checkText(inbox.answers[2],
              DECLARATION "<PrinterLogFileInformation hostname=\"sheetfeed-c3\">"
                          " <status>PRINTER_NOT_FOUND</status></PrinterLogFileInformation>",
              "log file of a missing printer");
    pthread_mutex_unlock(&inbox.mutex);

    check(OrvDiscoveryTerminate() == 0, "terminated");
    /* waitFor accepts larger counts; here they must match exactly, so a third announcement or a
       fourth answer fails. */
    check(inbox.announcementCount == 2 && inbox.answerCount == 3,
          "nothing else arrives before the update thread ends");
    check(OrvDiscoveryDeleteBuffer(&buffer) == 0 && buffer == NULL,
          "deleting a null buffer leaves it null");

    for (i = 0; i < MAX_DOCUMENTS; ++i) {
        free(inbox.announcements[i]);
        free(inbox.answers[i]);
    }
    printf("tst_chost: %s\n", failures ? "failed" : "passed");
    return failures ? 1 : 0;
}
