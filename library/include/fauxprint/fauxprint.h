/* fauxprint: printer discovery simulator, client interface.
 *
 * Load libfauxprint.so.1, call OrvDiscoveryInit in a working directory that
 * holds printers.xml, subscribe to the events you want and queue requests.
 * Every answer arrives as a small UTF-8 XML document through a callback.
 *
 * Environment, read by every OrvDiscoveryInit: FAUXPRINT_PRINTERS names the
 * definition file (default ./printers.xml), FAUXPRINT_LOG_DIR the directory
 * of the log files (default ./logs), and FAUXPRINT_QUIET=1 silences every
 * line the library writes to standard output (read at load time as well).
 *
 * Threads: the library runs one update thread of its own, started when the
 * library is loaded. Every callback runs on that thread, one at a time, with
 * no lock of the library's held. Every function may be called from any
 * thread at any moment, callbacks included, and none of them waits for a
 * callback: a subscription counts from the next delivery on, a request is
 * answered in the next update cycle, OrvDiscoveryInit reloads (the cycle in
 * progress finishes from the table it already took), and
 * OrvDiscoveryTerminate called from a callback returns at once (the thread
 * ends when that callback returns).
 */
#ifndef FAUXPRINT_H
#define FAUXPRINT_H

#include <stddef.h>

#ifndef FAUXPRINT_API
#  define FAUXPRINT_API __attribute__((visibility("default")))
#endif

#include "fauxprintversion.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A document is NUL-terminated UTF-8; length counts its bytes without the
 * NUL. The document belongs to the library and is valid only during the
 * call: copy what you keep, never pass it to OrvDiscoveryDeleteBuffer.
 * userData is the pointer given at subscription, handed back unchanged. */
typedef void (*OrvNewPrinterCallback)(void *userData, const char *document, int length);
typedef void (*OrvPrinterInformationCallback)(void *userData, const char *document,
                                              unsigned long length);
typedef void (*OrvPrinterLogFileCallback)(void *userData, const char *document,
                                          unsigned long length);

/* Loads ./printers.xml into the shared printer table and starts the update
 * cycles. Returns 0 on success, 1 when the file is missing or malformed or the
 * shared memory is unavailable (the call may be repeated). Called again after
 * a success, it reloads the file and republishes the table. Called after
 * OrvDiscoveryTerminate, it starts the library again: the file loaded again,
 * the requests the last run left queued dropped (those made since Terminate
 * are answered by the new run), a new update thread (subscribe anew); from
 * a callback that start is refused with 1. Every start, the first included,
 * takes the shared memory's keys from the TMPDIR of that call.
 *
 * Life cycle: load, Init, Terminate, Init again, ..., unload. Test runners
 * that start and stop a client in every test can keep the library loaded. */
FAUXPRINT_API int OrvDiscoveryInit(void);

/* One subscriber per event kind. Returns 0 when accepted, 1 when the kind
 * already has a subscriber (the first one stays). A null callback is accepted
 * and leaves the kind without subscriber. Works before OrvDiscoveryInit. */
FAUXPRINT_API int OrvDiscoverySubscribe(OrvNewPrinterCallback callback, void *userData);
FAUXPRINT_API int OrvPrinterInformationSubscribe(OrvPrinterInformationCallback callback,
                                                 void *userData);
FAUXPRINT_API int OrvPrinterLogFileSubscribe(OrvPrinterLogFileCallback callback,
                                             void *userData);

/* Queue a request; the answer comes from the next update cycle through the
 * matching callback. The texts are UTF-8 and copied. Returns 0 when queued,
 * 1 when a pointer is null, when 100,000 requests of that kind are waiting
 * already, or when the texts cannot be copied (out of memory). Never waits
 * for an update cycle. */
FAUXPRINT_API int OrvDiscoveryGetPrinterInformation(const char *ip, const char *hostname,
                                                    const char *modelname);
FAUXPRINT_API int OrvDiscoveryGetPrinterLogFile(const char *ip, const char *hostname,
                                                const char *modelname);

/* Frees a buffer that the library allocated for the caller and sets *buffer
 * to null. Returns 0. buffer itself may be null. */
FAUXPRINT_API int OrvDiscoveryDeleteBuffer(char **buffer);

/* Stops the update thread: nothing is delivered once it has been called,
 * and the three subscribers are gone. Ends the sleep in progress and waits
 * until the thread has ended, except when called from a callback or while a
 * callback runs: then it returns at once and the thread ends when that
 * callback returns. Once the thread has ended, the shared memory goes too,
 * unless another process holds it. Returns 0; a second call returns 0 as
 * well. OrvDiscoveryInit starts the library again. */
FAUXPRINT_API int OrvDiscoveryTerminate(void);

#ifdef __cplusplus
}
#endif

#endif /* FAUXPRINT_H */
