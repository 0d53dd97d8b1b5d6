// Runs a test program that hosts the library in its own process with a
// SegmentDir as its TMPDIR. The library names its segments' key files when
// it is loaded, before such a program could choose a directory itself.
//
//   segmentdirrun PROGRAM [ARGUMENT...]
//
// With SEGMENTDIR_SECOND in the environment the program gets a second
// SegmentDir too, its path in that variable, for a host that moves to
// another TMPDIR while it runs.
//
// Ends with the program's exit status (1 when it did not exit), after
// removing what it left behind in the directory's segments, also when it
// crashed or was killed. When this process is killed (CTest's timeout), so
// is the program.
#include "segmentdir.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: segmentdirrun PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    SegmentDir dir;
    std::unique_ptr<SegmentDir> second;
    if (qEnvironmentVariableIsSet("SEGMENTDIR_SECOND")) {
        second.reset(new SegmentDir);
        if (!second->isValid()
            || !qputenv("SEGMENTDIR_SECOND", QFile::encodeName(second->path()))) {
            std::fprintf(stderr, "segmentdirrun: cannot make a second segment directory\n");
            return 1;
        }
    }
    if (!dir.useAsTempDir()) {
        std::fprintf(stderr, "segmentdirrun: cannot make a segment directory\n");
        return 1;
    }
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == -1) {
        std::perror("segmentdirrun: fork");
        return 1;
    }
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(1);
        execv(argv[1], argv + 1);
        std::perror("segmentdirrun: cannot run the program");
        _exit(1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) == -1) {
        if (errno != EINTR) {
            std::perror("segmentdirrun: waitpid");
            return 1;
        }
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    std::fprintf(stderr, "segmentdirrun: %s ended by signal %d\n", argv[1], WTERMSIG(status));
    return 1;
}
