/* For the C hosts: a fresh directory under $TMPDIR, made the working
 * directory, holding the hosts' printers.xml. Returns 0 on failure. */
#ifndef FAUXPRINT_TESTS_SCRATCHDIR_H
#define FAUXPRINT_TESTS_SCRATCHDIR_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static int enterScratchDirectory(const char *name)
{
    const char *tmp = getenv("TMPDIR");
    char dir[4096];
    char bytes[4096];
    size_t n;
    FILE *in, *out;

    snprintf(dir, sizeof dir, "%s/%s-XXXXXX", tmp && *tmp ? tmp : "/tmp", name);
    if (!mkdtemp(dir) || chdir(dir) != 0)
        return 0;
    in = fopen(FAUXPRINT_HOSTS_FIXTURE, "rb");
    out = fopen("printers.xml", "wb");
    if (!in || !out)
        return 0;
    while ((n = fread(bytes, 1, sizeof bytes, in)) > 0)
        fwrite(bytes, 1, n, out);
    fclose(in);
    return fclose(out) == 0;
}

#endif
