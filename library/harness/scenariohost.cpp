#include "scenariohost.h"

#include "hostenvironment.h"
#include "scenariogate.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// How long the update thread and Init sleep at most between looks at a
// player that may have died.
constexpr std::int64_t LookMicros = 20000;

bool executable(const std::string &path)
{
    return ::access(path.c_str(), X_OK) == 0;
}

// The tool that plays the host's scenario: FAUXPRINT_CTL, else the one
// beside this library (the build tree), else the one installed with it,
// else the first on PATH.
std::string playerProgram()
{
    if (const char *named = std::getenv("FAUXPRINT_CTL"); named && *named)
        return named;
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void *>(&playerProgram), &info) && info.dli_fname) {
        std::string beside = info.dli_fname;
        const std::size_t slash = beside.rfind('/');
        if (slash != std::string::npos) {
            beside.resize(slash + 1);
            beside += "fauxprint-ctl";
            if (executable(beside))
                return beside;
        }
    }
#ifdef FAUXPRINT_INSTALL_BINDIR
    const std::string installed = FAUXPRINT_INSTALL_BINDIR "/fauxprint-ctl";
    if (executable(installed))
        return installed;
#endif
    return "fauxprint-ctl";
}

// Lets go of a player that has gone, unless another has registered since.
void forget(ControlBlock &block, std::int32_t pid)
{
    block.playerPid.compare_exchange_strong(pid, 0, std::memory_order_acq_rel);
}

} // namespace

void ScenarioHost::hold(ControlBlock &block, std::uint64_t cycle, std::int64_t now,
                        const std::atomic<bool> &stopping)
{
    // No player: one load.
    if (block.playerPid.load(std::memory_order_acquire) == 0)
        return;
    for (;;) {
        const std::int32_t pid = block.playerPid.load(std::memory_order_acquire);
        if (pid == 0 || stopping.load(std::memory_order_acquire))
            return;
        // Whether the player lives costs a look into /proc: asked only when
        // a step is due, not at every cycle of an hour of virtual time.
        if (!playerStepDue(block, cycle, now))
            return;
        if (!playerAlive(block)) {
            forget(block, pid);
            return;
        }
        block.heldMs.store(now, std::memory_order_relaxed);
        block.heldCycle.store(cycle, std::memory_order_relaxed);
        const std::uint32_t asked = block.holdsAsked.fetch_add(1, std::memory_order_acq_rel) + 1;
        wakeWord(block.playerWord);
        const auto since = std::chrono::steady_clock::now();
        bool said = false;
        for (;;) {
            const std::uint32_t done = block.holdsDone.load(std::memory_order_acquire);
            if (std::int32_t(done - asked) >= 0)
                break;
            if (stopping.load(std::memory_order_acquire))
                return;
            if (!playerAlive(block)) {
                forget(block, pid);
                return;
            }
            // A player stopped (Ctrl-Z, a debugger) holds every cycle.
            if (!said && std::chrono::steady_clock::now() - since > std::chrono::seconds(10)) {
                consolePrint(" [SIM] WARNING the update cycle has waited 10 s for the scenario "
                             "player (process %d) to run its steps\n", int(pid));
                said = true;
            }
            futexWait(block.holdsDone, done, LookMicros);
        }
    }
}

std::int64_t ScenarioHost::nextStepMs(const ControlBlock &block)
{
    // A player that has gone is found out by the hold at this instant.
    if (block.playerPid.load(std::memory_order_acquire) == 0)
        return NoDueMs;
    return block.playerDueMs.load(std::memory_order_acquire);
}

bool ScenarioHost::spawn(const char *file)
{
    const std::string program = playerProgram();
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // Nothing of the host's but its standard error: no pipe of a test
    // runner stays open in the player, and its output goes nowhere.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The player starts with no signal blocked and the usual dispositions,
    // whatever the host's thread has.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : { SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGALRM })
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string play = "play";
    std::string hostStart = "--host-start";
    std::string path = file;
    char *arguments[] = { const_cast<char *>(program.c_str()), play.data(), hostStart.data(),
                          path.data(), nullptr };
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, program.c_str(), &actions, &attributes, arguments,
                                   environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        consolePrint(" [SIM] ERROR FAUXPRINT_SCENARIO: cannot run \"%s\": %s (set FAUXPRINT_CTL "
                     "to the tool)\n", program.c_str(), std::strerror(error));
        return false;
    }
    child_ = pid;
    return true;
}

void ScenarioHost::reap()
{
    std::lock_guard<std::mutex> lock(mutex_);
    reapLocked();
}

void ScenarioHost::reapLocked()
{
    if (child_ <= 0)
        return;
    int status = 0;
    const pid_t ended = ::waitpid(child_, &status, WNOHANG);
    if (ended == child_ || (ended < 0 && errno == ECHILD))
        child_ = 0;
}

void ScenarioHost::stop(ControlBlock &block)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (child_ <= 0)
        return;
    wakeWord(block.playerWord);
    // It looks at the host as soon as it wakes; one that is busy with a
    // step is left to end by itself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        reapLocked();
        if (child_ == 0 || std::chrono::steady_clock::now() >= deadline)
            return;
        const timespec slice{ 0, 2 * 1000 * 1000 };
        ::nanosleep(&slice, nullptr);
    }
}

void ScenarioHost::expect(ControlBlock &block)
{
    // This host holds its cycles for a player.
    block.playerGate.store(1, std::memory_order_release);
    const char *file = std::getenv("FAUXPRINT_SCENARIO");
    if (file && *file)
        block.scenarioStarting.store(1, std::memory_order_release);
}

void ScenarioHost::start(ControlBlock &block, std::int64_t now)
{
    const char *file = std::getenv("FAUXPRINT_SCENARIO");
    if (!file || !*file)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Ready from here on, whatever the player does.
    struct Started
    {
        ControlBlock &block;
        ~Started() { block.scenarioStarting.store(0, std::memory_order_release); }
    } started{ block };
    reapLocked();
    if (child_ == 0 && !spawn(file))
        return;
    block.scenarioStartMs.store(now, std::memory_order_relaxed);
    block.scenarioStartCycle.store(block.cycles.load(std::memory_order_acquire),
                                   std::memory_order_relaxed);
    const std::uint32_t starts = block.scenarioStarts.fetch_add(1, std::memory_order_acq_rel) + 1;
    wakeWord(block.playerWord);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const std::uint32_t seen = block.holdsDone.load(std::memory_order_acquire);
        if (block.scenarioStartsPlayed.load(std::memory_order_acquire) == starts)
            return;
        reapLocked();
        if (child_ == 0) {
            consolePrint(" [SIM] ERROR FAUXPRINT_SCENARIO: \"%s\" is not played: its player "
                         "ended (its reason is on standard error)\n", file);
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            consolePrint(" [SIM] WARNING FAUXPRINT_SCENARIO: the player of \"%s\" has not "
                         "started within 10 s; the simulator goes on without waiting\n", file);
            return;
        }
        futexWait(block.holdsDone, seen, LookMicros);
    }
}
