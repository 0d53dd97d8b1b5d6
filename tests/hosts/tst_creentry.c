/* A C host whose callbacks call back into the library, and hosts that end
 * while a callback is still running. One mode per run (the library's state
 * is one per process):
 *
 *   reentry          callbacks subscribe, queue requests, reload and finally
 *                    terminate, with update cycles back to back; every log
 *                    file exists by the time its answer arrives
 *   exit-blocked     a callback blocks for good; the main thread terminates
 *                    and returns from main
 *   exit-in-callback a callback calls exit()
 *   huge-request     a request text too large to copy is refused with 1
 *   cancelled-client client threads cancelled one by one while they queue
 *                    requests (with a journal file, whose write is a
 *                    cancellation point) end alone; the host goes on
 *
 * Each mode ends with status 0 when it passes. Without the fix for a mode
 * it hangs, and the test's timeout fails it. */
#define _POSIX_C_SOURCE 200809L
#include "fauxprint.h"
#include "scratchdir.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#define WAIT_SECONDS 30
#define RELOADS 2

static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static int announcements, informationAnswers, logFileAnswers, reloads;
static int terminated;      /* set once a callback has called OrvDiscoveryTerminate */
static int afterTerminate;  /* deliveries that began after it */
static int failures;

static void check(int ok, const char *what)
{
    if (!ok) {
        pthread_mutex_lock(&mutex);
        printf("FAIL: %s\n", what);
        fflush(stdout);
        ++failures;
        pthread_mutex_unlock(&mutex);
    }
}

/* Counts one delivery; returns the new value of *counter. */
static int count(int *counter)
{
    int value;
    pthread_mutex_lock(&mutex);
    if (terminated)
        ++afterTerminate;
    value = ++*counter;
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&mutex);
    return value;
}

/* Waits until *flag is set; returns 0 on timeout. */
static int waitFor(const int *flag)
{
    struct timespec deadline;
    int reached;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += WAIT_SECONDS;
    pthread_mutex_lock(&mutex);
    while (!(reached = *flag) && pthread_cond_timedwait(&changed, &mutex, &deadline) == 0) {
    }
    pthread_mutex_unlock(&mutex);
    return reached;
}

/* Back-to-back update cycles: both delays 0 in the shared table's header. */
static void noDelays(void)
{
    check(system(FAUXPRINT_CTL " delays 0 0 >/dev/null") == 0, "delays set to 0");
}

static void onLogFile(void *userData, const char *document, unsigned long length)
{
    /* The answer names a file that the library has already written. */
    const char *name = strstr(document, "<filename>");
    (void)userData;
    (void)length;
    count(&logFileAnswers);
    if (name) {
        char path[512];
        const char *end = strstr(name, "</filename>");
        int size = end ? (int)(end - name) - 10 : 0;
        snprintf(path, sizeof path, "logs/%.*s", size, name + 10);
        check(access(path, F_OK) == 0, "the log file exists when its answer arrives");
    }
}

static void onInformation(void *userData, const char *document, unsigned long length)
{
    (void)userData;
    (void)document;
    (void)length;
    count(&informationAnswers);
    check(OrvPrinterInformationSubscribe(onInformation, NULL) == 1,
          "a second subscription from a callback is refused");
}

static void onNewPrinter(void *userData, const char *document, int length)
{
    int n = count(&announcements);
    (void)userData;
    (void)document;
    (void)length;
    if (n == 1) {
        /* Counts from the next delivery on: the log-file request below is
         * answered in the next cycle. */
        check(OrvPrinterLogFileSubscribe(onLogFile, NULL) == 0,
              "subscribing from a callback is accepted");
    }
    check(OrvDiscoverySubscribe(onNewPrinter, NULL) == 1, "a second subscription is refused");
    check(OrvDiscoveryGetPrinterInformation("192.168.10.11", "plotter-a1", "Orv Plotter A1") == 0,
          "an information request from a callback is queued");
    check(OrvDiscoveryGetPrinterLogFile("192.168.10.11", "plotter-a1", "Orv Plotter A1") == 0,
          "a log-file request from a callback is queued");

    /* The fixture has two printers: every second announcement ends a cycle's
     * announcements. A reload marks both new again for the next cycle. */
    if (n % 2 == 0) {
        int answered;
        pthread_mutex_lock(&mutex);
        answered = informationAnswers > 0 && logFileAnswers > 0;
        pthread_mutex_unlock(&mutex);
        if (reloads < RELOADS || !answered) {
            check(OrvDiscoveryInit() == 0, "a reload from a callback succeeds");
            noDelays(); /* a reload restores the delays of a fresh table */
            ++reloads;
        } else {
            check(OrvDiscoveryTerminate() == 0, "terminating from a callback returns 0");
            pthread_mutex_lock(&mutex);
            terminated = 1;
            pthread_cond_broadcast(&changed);
            pthread_mutex_unlock(&mutex);
        }
    }
}

static int reentry(void)
{
    int delivered;
    check(OrvDiscoverySubscribe(onNewPrinter, NULL) == 0, "subscribed");
    check(OrvPrinterInformationSubscribe(onInformation, NULL) == 0, "subscribed");
    check(OrvDiscoveryInit() == 0, "initialised");
    noDelays();
    check(waitFor(&terminated), "the callbacks reload and terminate");

    pthread_mutex_lock(&mutex);
    delivered = announcements + informationAnswers + logFileAnswers;
    pthread_mutex_unlock(&mutex);
    check(OrvDiscoveryTerminate() == 0, "a second terminate returns 0");
    pthread_mutex_lock(&mutex);
    check(afterTerminate == 0 && delivered == announcements + informationAnswers + logFileAnswers,
          "nothing is delivered after terminate");
    check(reloads == RELOADS && announcements >= 2 * (RELOADS + 1),
          "every reload announces the printers again");
    printf("announcements %d, information %d, log files %d\n", announcements, informationAnswers,
           logFileAnswers);
    pthread_mutex_unlock(&mutex);
    return failures;
}

static int blocked;

static void blockForGood(void *userData, const char *document, int length)
{
    (void)userData;
    (void)document;
    (void)length;
    pthread_mutex_lock(&mutex);
    blocked = 1;
    pthread_cond_broadcast(&changed);
    for (;;)
        pthread_cond_wait(&changed, &mutex);
}

static int exitBlocked(void)
{
    check(OrvDiscoverySubscribe(blockForGood, NULL) == 0, "subscribed");
    check(OrvDiscoveryInit() == 0, "initialised");
    check(waitFor(&blocked), "the callback runs");
    check(OrvDiscoveryTerminate() == 0, "terminate returns while a callback is blocked");
    return failures; /* the library's exit-time cleanup must not wait for good */
}

static void exitFromCallback(void *userData, const char *document, int length)
{
    (void)userData;
    (void)document;
    (void)length;
    fflush(stdout);
    exit(failures);
}

static int exitInCallback(void)
{
    static const int never = 0;
    check(OrvDiscoverySubscribe(exitFromCallback, NULL) == 0, "subscribed");
    check(OrvDiscoveryInit() == 0, "initialised");
    waitFor(&never);
    printf("FAIL: exit() from the callback did not end the process\n");
    return 1;
}

/* The address space is capped just above what the process uses, so that
 * copying a 64 MB text (as 128 MB of UTF-16) fails. */
static int hugeRequest(void)
{
    const size_t size = 64u << 20;
    char *text = malloc(size + 1);
    unsigned long pages = 0;
    FILE *statm = fopen("/proc/self/statm", "r");
    struct rlimit limit;
    if (!text || !statm || fscanf(statm, "%lu", &pages) != 1) {
        printf("FAIL: cannot prepare the text\n");
        return 1;
    }
    fclose(statm);
    memset(text, 'a', size);
    text[size] = '\0';
    limit.rlim_cur = limit.rlim_max = pages * (rlim_t)sysconf(_SC_PAGESIZE) + (32u << 20);
    check(setrlimit(RLIMIT_AS, &limit) == 0, "address space capped");
    check(OrvDiscoveryGetPrinterInformation(text, "h", "m") == 1,
          "the information request is refused");
    check(OrvDiscoveryGetPrinterLogFile("i", text, "m") == 1, "the log-file request is refused");
    check(OrvDiscoveryGetPrinterInformation("i", "h", "m") == 0, "a small request is still queued");
    check(OrvDiscoveryTerminate() == 0, "terminated");
    free(text);
    return failures;
}

static void *queueForever(void *unused)
{
    (void)unused;
    for (;;)
        OrvDiscoveryGetPrinterInformation("192.168.10.11", "plotter-a1", "Orv Plotter A1");
    return NULL;
}

static void onCountedInformation(void *userData, const char *document, unsigned long length)
{
    (void)userData;
    (void)document;
    (void)length;
    pthread_mutex_lock(&mutex);
    ++informationAnswers;
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&mutex);
}

#define CLIENTS 4

static int cancelledClient(void)
{
    pthread_t clients[CLIENTS];
    int c;
    check(setenv("FAUXPRINT_JOURNAL", "journal.jsonl", 1) == 0
              && setenv("FAUXPRINT_DELAYS", "0.001,0.001", 1) == 0,
          "journal file and delays set");
    check(OrvPrinterInformationSubscribe(onCountedInformation, NULL) == 0, "subscribed");
    check(OrvDiscoveryInit() == 0, "initialised");
    for (c = 0; c < CLIENTS; ++c)
        check(pthread_create(&clients[c], NULL, queueForever, NULL) == 0, "client started");
    check(waitFor(&informationAnswers), "answers arrive");
    /* One at a time: a thread cancelled while it links in the others'
     * requests leaves them, and its own, to the ones still running. */
    for (c = 0; c < CLIENTS; ++c) {
        void *result = NULL;
        check(pthread_cancel(clients[c]) == 0, "client cancelled");
        check(pthread_join(clients[c], &result) == 0 && result == PTHREAD_CANCELED,
              "the client ended by its cancellation");
    }
    pthread_mutex_lock(&mutex);
    informationAnswers = 0;
    pthread_mutex_unlock(&mutex);
    check(OrvDiscoveryGetPrinterInformation("192.168.10.11", "plotter-a1", "Orv Plotter A1") == 0,
          "a request is queued after it");
    check(waitFor(&informationAnswers), "and answered");
    check(OrvDiscoveryTerminate() == 0, "terminated");
    return failures;
}

int main(int argc, char **argv)
{
    const char *mode = argc > 1 ? argv[1] : "";
    if (!enterScratchDirectory("tst_creentry")) {
        printf("FAIL: cannot prepare a directory with printers.xml\n");
        return 1;
    }
    if (strcmp(mode, "reentry") == 0)
        return reentry() ? 1 : 0;
    if (strcmp(mode, "exit-blocked") == 0)
        return exitBlocked() ? 1 : 0;
    if (strcmp(mode, "exit-in-callback") == 0)
        return exitInCallback();
    if (strcmp(mode, "huge-request") == 0)
        return hugeRequest() ? 1 : 0;
    if (strcmp(mode, "cancelled-client") == 0)
        return cancelledClient() ? 1 : 0;
    printf("usage: tst_creentry reentry|exit-blocked|exit-in-callback|huge-request|"
           "cancelled-client\n");
    return 2;
}
