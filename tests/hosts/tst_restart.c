/* A C host that starts and stops the library many times in one process, as
 * a test runner does that starts a client in every test. One mode per run:
 *
 *   rounds [N]   N rounds (default 1000) of subscribe, Init, requests, a
 *                callback that queues one more, every answer of the round
 *                received, then Terminate with requests still in flight;
 *                no answer of one round reaches another, and threads and
 *                descriptors come back to their count after every round
 *   restart      the ways to start again: after Terminate, after Terminate
 *                twice, with new subscribers (the old ones are gone), from
 *                another thread, and from a callback (refused with 1); the
 *                journal file's last run shows init, then terminate;
 *                requests made between Terminate and Init are answered by
 *                the new run, and what the run before left queued is
 *                dropped and counted in init
 *   tmpdir       a start after Terminate in another TMPDIR (the second
 *                directory of segmentdirrun): the simulator runs there and
 *                not in the first, whose segments and semaphores went at
 *                Terminate
 *   tmpdir-first the TMPDIR set after load, before the first Init, holds
 *
 * Update cycles run every millisecond (FAUXPRINT_DELAYS, set by the test).
 * Each mode ends with status 0 when it passes. */
#define _POSIX_C_SOURCE 200809L
#include "fauxprint.h"
#include "scratchdir.h"

#include <dirent.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>

#define WAIT_SECONDS 30
#define REQUESTS 3   /* a round's tagged requests, besides one that matches */

static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static int round_;               /* the round whose answers are welcome */
static int information, logFiles, found, strays;
static int fromCallback = -1;    /* OrvDiscoveryInit's result inside a callback */
static int terminateInCallback;  /* the next answer terminates, then inits */
static int failures;

static void check(int ok, const char *what)
{
    if (!ok) {
        printf("FAIL: %s\n", what);
        fflush(stdout);
        ++failures;
    }
}

/* The round a document's host name carries ("round-N"), or -1. */
static int roundOf(const char *document)
{
    const char *tag = strstr(document, "round-");
    return tag ? atoi(tag + 6) : -1;
}

static void onNewPrinter(void *userData, const char *document, int length)
{
    (void)userData;
    (void)document;
    (void)length;
}

static void onInformation(void *userData, const char *document, unsigned long length)
{
    char ip[32];
    int queueLogFile = 0;
    (void)userData;
    (void)length;
    pthread_mutex_lock(&mutex);
    if (strstr(document, "plotter-a1")) {
        ++found;
        check(strstr(document, "<status>Awake</status>") != NULL, "the printer's answer");
    } else if (roundOf(document) != round_) {
        ++strays;
    } else {
        queueLogFile = ++information == 1;
    }
    if (terminateInCallback) {
        terminateInCallback = 0;
        check(OrvDiscoveryTerminate() == 0, "Terminate in a callback returns 0");
        fromCallback = OrvDiscoveryInit();
    }
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&mutex);
    /* Back into the library from its own thread, with no lock held. */
    if (queueLogFile) {
        snprintf(ip, sizeof ip, "10.0.%d.1", round_ % 250);
        {
            char host[32];
            snprintf(host, sizeof host, "round-%d", round_);
            check(OrvDiscoveryGetPrinterLogFile(ip, host, "Nothing") == 0, "a request from a callback");
        }
    }
}

static void onLogFile(void *userData, const char *document, unsigned long length)
{
    (void)userData;
    (void)length;
    pthread_mutex_lock(&mutex);
    if (roundOf(document) == round_)
        ++logFiles;
    else
        ++strays;
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&mutex);
}

static void subscribe(void)
{
    check(OrvDiscoverySubscribe(onNewPrinter, NULL) == 0, "subscribe to new printers");
    check(OrvPrinterInformationSubscribe(onInformation, NULL) == 0, "subscribe to information");
    check(OrvPrinterLogFileSubscribe(onLogFile, NULL) == 0, "subscribe to log files");
}

static void request(int tagged)
{
    char host[32];
    int i;
    check(OrvDiscoveryGetPrinterInformation("192.168.10.11", "plotter-a1", "Orv Plotter A1") == 0,
          "a request");
    snprintf(host, sizeof host, "round-%d", round_);
    for (i = 0; i < tagged; ++i)
        check(OrvDiscoveryGetPrinterInformation("10.0.0.1", host, "Nothing") == 0, "a request");
}

/* Waits until the round has its answers; 0 on timeout. */
static int waitForAnswers(int wantFound, int wantInformation, int wantLogFiles)
{
    struct timespec deadline;
    int done;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += WAIT_SECONDS;
    pthread_mutex_lock(&mutex);
    while (!(done = found >= wantFound && information >= wantInformation
                    && logFiles >= wantLogFiles)
           && pthread_cond_timedwait(&changed, &mutex, &deadline) == 0) {
    }
    pthread_mutex_unlock(&mutex);
    return done;
}

static void beginRound(int n)
{
    pthread_mutex_lock(&mutex);
    round_ = n;
    information = logFiles = found = 0;
    pthread_mutex_unlock(&mutex);
}

static int entries(const char *directory)
{
    DIR *dir = opendir(directory);
    struct dirent *entry;
    int n = 0;
    if (!dir)
        return -1;
    while ((entry = readdir(dir)) != NULL)
        n += entry->d_name[0] != '.';
    closedir(dir);
    return n;
}

/* Threads end on their own time after Terminate when it came while a
 * callback ran: waits until the count is back to want. */
static int threadsBackTo(int want)
{
    struct timespec step = { 0, 1000000 };
    int i;
    for (i = 0; i < WAIT_SECONDS * 1000; ++i) {
        if (entries("/proc/self/task") == want)
            return 1;
        nanosleep(&step, NULL);
    }
    return 0;
}

static int rounds(int count)
{
    /* Every thread but the update thread of the load stays: the main one
     * and any of a sanitizer's runtime. */
    const int threads = entries("/proc/self/task") - 1;
    int n, descriptors = -1;
    for (n = 1; n <= count && !failures; ++n) {
        beginRound(n);
        subscribe();
        if (OrvDiscoveryInit() != 0) {
            check(0, "Init");
            break;
        }
        request(REQUESTS);
        if (!waitForAnswers(1, REQUESTS, 1)) {
            printf("round %d: %d found, %d information, %d log files\n", n, found, information,
                   logFiles);
            check(0, "every answer of the round");
        }
        /* Requests in flight at Terminate belong to no round. */
        request(2);
        check(OrvDiscoveryTerminate() == 0, "Terminate");
        if (n == 1)
            descriptors = entries("/proc/self/fd");
        if (!threadsBackTo(threads) || entries("/proc/self/fd") != descriptors) {
            printf("round %d: %d threads, %d descriptors; after round 1: %d, %d\n", n,
                   entries("/proc/self/task"), entries("/proc/self/fd"), threads, descriptors);
            check(0, "threads and descriptors as after the first round");
        }
    }
    check(strays == 0, "no answer of another round");
    printf("%d rounds, %d strays\n", n - 1, strays);
    return failures == 0 ? 0 : 1;
}

static void *initAndTerminate(void *unused)
{
    (void)unused;
    beginRound(4);
    subscribe();
    check(OrvDiscoveryInit() == 0, "Init on another thread");
    request(1);
    check(waitForAnswers(1, 1, 1), "answers after a start on another thread");
    check(OrvDiscoveryTerminate() == 0, "Terminate on another thread");
    return NULL;
}

/* The kinds "init" and "terminate" of the journal file's last run, in
 * order, end with expected. A start is a new run once the thread of the
 * last one has ended; one that came while its last callback still ran goes
 * on with the run before. */
static void checkJournal(const char *expected)
{
    size_t length, tail;
    char kinds[256] = "";
    char line[512];
    FILE *journal = popen(FAUXPRINT_CTL " journal --file=journal.jsonl", "r");
    while (journal && fgets(line, sizeof line, journal)) {
        char kind[64];
        if (sscanf(line, "%*s %*s %63s", kind) == 1
            && (!strcmp(kind, "init") || !strcmp(kind, "terminate"))) {
            strncat(kinds, kind, sizeof kinds - strlen(kinds) - 2);
            strcat(kinds, " ");
        }
    }
    if (journal)
        pclose(journal);
    length = strlen(kinds);
    tail = strlen(expected);
    if (length < tail || strcmp(kinds + length - tail, expected) != 0) {
        printf("journal: \"%s\", expected it to end with \"%s\"\n", kinds, expected);
        check(0, "the journal's init and terminate");
    }
}

/* fauxprint-ctl with arguments in a TMPDIR: its exit status. */
static int ctlIn(const char *tmpdir, const char *arguments)
{
    char command[8192];
    int status;
    snprintf(command, sizeof command, "TMPDIR='%s' %s %s >/dev/null 2>&1", tmpdir,
             FAUXPRINT_CTL, arguments);
    status = system(command);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* fauxprint-ctl with arguments in the TMPDIR in force. */
static int ctl(const char *arguments)
{
    return ctlIn(getenv("TMPDIR"), arguments);
}

/* The requests that the journal file's last init dropped, or -1. */
static int lastInitDropped(void)
{
    char line[512];
    int dropped = -1;
    FILE *journal = popen(FAUXPRINT_CTL " journal --file=journal.jsonl --kind init 2>/dev/null",
                          "r");
    while (journal && fgets(line, sizeof line, journal)) {
        const char *field = strstr(line, " dropped=");
        dropped = field ? atoi(field + 9) : -1;
    }
    if (journal)
        pclose(journal);
    return dropped;
}

static int restart(void)
{
    pthread_t thread;

    setenv("FAUXPRINT_JOURNAL", "journal.jsonl", 1);
    /* Before a first Init, and twice in a row: both return 0. */
    check(OrvDiscoveryTerminate() == 0, "Terminate before Init");
    check(OrvDiscoveryTerminate() == 0, "a second Terminate");
    beginRound(1);
    subscribe();
    check(OrvDiscoveryInit() == 0, "Init after Terminate");
    request(1);
    check(waitForAnswers(1, 1, 1), "answers after Terminate before Init");
    check(OrvDiscoveryInit() == 0, "a reload");
    beginRound(2);
    request(1);
    check(waitForAnswers(1, 1, 1), "answers after a reload");

    /* The subscribers went with Terminate: new ones are accepted. */
    check(OrvDiscoveryTerminate() == 0, "Terminate");
    check(OrvDiscoveryTerminate() == 0, "Terminate twice");
    beginRound(3);
    subscribe();
    check(OrvDiscoveryInit() == 0, "Init after Terminate twice");
    request(1);
    check(waitForAnswers(1, 1, 1), "answers after Terminate twice");
    check(OrvDiscoveryTerminate() == 0, "Terminate");
    /* The file is read from the start of its last run. */
    checkJournal("init terminate ");

    /* Both from another thread. */
    check(pthread_create(&thread, NULL, initAndTerminate, NULL) == 0, "a thread");
    pthread_join(thread, NULL);

    /* From a callback: Terminate returns 0, the start is refused; the next
     * Init from outside starts again. */
    beginRound(5);
    subscribe();
    check(OrvDiscoveryInit() == 0, "Init");
    pthread_mutex_lock(&mutex);
    terminateInCallback = 1;
    pthread_mutex_unlock(&mutex);
    request(0);
    check(waitForAnswers(1, 0, 0), "the answer that terminates");
    pthread_mutex_lock(&mutex);
    check(fromCallback == 1, "Init in a callback after Terminate returns 1");
    pthread_mutex_unlock(&mutex);
    beginRound(6);
    subscribe();
    check(OrvDiscoveryInit() == 0, "Init after a Terminate in a callback");
    request(1);
    check(waitForAnswers(1, 1, 1), "answers after a Terminate in a callback");
    check(OrvDiscoveryTerminate() == 0, "Terminate");

    /* On the manual clock three requests stay queued at Terminate; the two
     * made between Terminate and Init are the next run's. */
    beginRound(7);
    subscribe();
    check(OrvDiscoveryInit() == 0, "Init");
    check(ctl("clock manual") == 0 && ctl("cycle --wait") == 0, "the manual clock");
    request(2);
    check(OrvDiscoveryTerminate() == 0, "Terminate with requests queued");
    beginRound(8);
    subscribe();
    request(1);
    check(OrvDiscoveryInit() == 0, "Init after requests made for it");
    check(ctl("clock auto") == 0, "the automatic clock");
    check(waitForAnswers(1, 1, 1), "answers to the requests made before Init");
    check(OrvDiscoveryTerminate() == 0, "the last Terminate");
    check(lastInitDropped() == 3, "init counts the three requests left queued");
    check(strays == 0, "no answer of another round");
    return failures == 0 ? 0 : 1;
}

/* 0 when a simulator runs in tmpdir, 3 when none does. */
static int statusIn(const char *tmpdir)
{
    return ctlIn(tmpdir, "status");
}

/* The System V objects at the keys of the key files in tmpdir. */
static int objectsIn(const char *tmpdir)
{
    DIR *dir = opendir(tmpdir);
    struct dirent *entry;
    int n = 0;
    if (!dir)
        return -1;
    while ((entry = readdir(dir)) != NULL) {
        char path[8192];
        key_t key;
        if (strncmp(entry->d_name, "qipc_", 5) != 0)
            continue;
        snprintf(path, sizeof path, "%s/%s", tmpdir, entry->d_name);
        key = ftok(path, 'Q');
        n += key != -1 && shmget(key, 0, 0) != -1;
        n += key != -1 && semget(key, 0, 0) != -1;
    }
    closedir(dir);
    return n;
}

/* One run in the TMPDIR in force: Init, an answer, the tool finds it
 * there and not in other; after Terminate nothing of it is left. On the
 * manual clock the tool runs the cycles, each one of its own. */
static void runIn(const char *tmpdir, const char *other, int n, int manual)
{
    setenv("FAUXPRINT_CLOCK", manual ? "manual" : "auto", 1);
    beginRound(n);
    subscribe();
    check(OrvDiscoveryInit() == 0, "Init");
    request(1);
    if (manual)
        check(ctlIn(tmpdir, "cycle --until-idle --timeout=30") == 0,
              "cycles until one is idle, on the manual clock");
    check(waitForAnswers(1, 1, 1), "answers");
    check(statusIn(tmpdir) == 0, "the tool finds the simulator in the TMPDIR of Init");
    check(statusIn(other) == 3, "and not in the other TMPDIR");
    check(OrvDiscoveryTerminate() == 0, "Terminate");
    check(statusIn(tmpdir) == 3, "no simulator after Terminate");
    check(objectsIn(tmpdir) == 0, "no segment or semaphore left after Terminate");
}

static int moveTmpdir(int first)
{
    char loaded[4096];
    const char *second = getenv("SEGMENTDIR_SECOND");
    if (!second || !*second) {
        fprintf(stderr, "tst_restart: SEGMENTDIR_SECOND names no directory\n");
        return 2;
    }
    snprintf(loaded, sizeof loaded, "%s", getenv("TMPDIR"));
    if (!first)
        runIn(loaded, second, 1, 1);
    setenv("TMPDIR", second, 1);
    runIn(second, loaded, 2, 1);
    if (!first) {
        /* And back: the first directory's keys serve again. */
        setenv("TMPDIR", loaded, 1);
        runIn(loaded, second, 3, 0);
    }
    check(strays == 0, "no answer of another round");
    return failures == 0 ? 0 : 1;
}

int main(int argc, char **argv)
{
    if (argc < 2 || !enterScratchDirectory("tst_restart")) {
        fprintf(stderr, "usage: tst_restart rounds [N] | restart | tmpdir | tmpdir-first\n");
        return 2;
    }
    if (!strcmp(argv[1], "rounds"))
        return rounds(argc > 2 ? atoi(argv[2]) : 1000);
    if (!strcmp(argv[1], "restart"))
        return restart();
    if (!strcmp(argv[1], "tmpdir"))
        return moveTmpdir(0);
    if (!strcmp(argv[1], "tmpdir-first"))
        return moveTmpdir(1);
    fprintf(stderr, "unknown mode %s\n", argv[1]);
    return 2;
}
