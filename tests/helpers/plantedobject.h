// A System V object planted at one of the library's keys before a simulator
// starts: what another local user can leave in a shared TMPDIR (mode 1777,
// like /tmp) to read or steer a simulator started there.
#ifndef FAUXPRINT_TESTS_PLANTEDOBJECT_H
#define FAUXPRINT_TESTS_PLANTEDOBJECT_H

#include <cstddef>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

class PlantedObject
{
public:
    enum Kind { Segment, Lock };

    // Plants at key, with mode, a segment of size bytes that the planting
    // process stays attached to (as a user reading it would), or a
    // semaphore of value 1 (Lock). As the user nobody when stranger is set
    // (root only), else as this process's user.
    PlantedObject(Kind kind, key_t key, std::size_t size, bool stranger, int mode) : kind_(kind)
    {
        const passwd *nobody = stranger ? getpwnam("nobody") : nullptr;
        if (stranger && !nobody)
            return;
        const uid_t uid = nobody ? nobody->pw_uid : 0;
        const gid_t gid = nobody ? nobody->pw_gid : 0;
        int ready[2];
        if (pipe(ready) != 0)
            return;
        planter_ = fork();
        if (planter_ == 0) {
            // System calls only: the test process may have threads.
            close(ready[0]);
            int id = -1;
            if (!stranger || (setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0)) {
                if (kind == Segment) {
                    id = shmget(key, size, IPC_CREAT | IPC_EXCL | mode);
                    if (id != -1 && shmat(id, nullptr, 0) == reinterpret_cast<void *>(-1))
                        id = -1;
                } else {
                    id = semget(key, 1, IPC_CREAT | IPC_EXCL | mode);
                    if (id != -1 && semctl(id, 0, SETVAL, 1) != 0)
                        id = -1;
                }
            }
            if (write(ready[1], &id, sizeof id) != ssize_t(sizeof id))
                _exit(1);
            for (;;)
                pause();
        }
        close(ready[1]);
        if (planter_ > 0 && read(ready[0], &id_, sizeof id_) != ssize_t(sizeof id_))
            id_ = -1;
        close(ready[0]);
    }

    ~PlantedObject()
    {
        if (planter_ > 0) {
            kill(planter_, SIGKILL);
            waitpid(planter_, nullptr, 0);
        }
        if (id_ != -1 && kind_ == Segment)
            shmctl(id_, IPC_RMID, nullptr);
        else if (id_ != -1)
            semctl(id_, 0, IPC_RMID);
    }
    PlantedObject(const PlantedObject &) = delete;
    PlantedObject &operator=(const PlantedObject &) = delete;

    bool isValid() const { return id_ != -1; }

    // Whether nobody but the planter has used the object: no other process
    // attached to the segment or detached from it, no operation on the
    // semaphore (Qt's lock and unlock are such operations).
    bool untouched() const
    {
        if (kind_ == Segment) {
            shmid_ds status;
            return shmctl(id_, IPC_STAT, &status) == 0 && status.shm_lpid == planter_
                   && status.shm_nattch == 1;
        }
        semid_ds status;
        return semctl(id_, 0, IPC_STAT, &status) == 0 && status.sem_otime == 0;
    }

private:
    Kind kind_;
    pid_t planter_ = -1;
    int id_ = -1;
};

#endif // FAUXPRINT_TESTS_PLANTEDOBJECT_H
