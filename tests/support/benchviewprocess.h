// Runs the built benchview as a child process on a simulated-board root and port offset of the
// test's own. The child is killed and reaped when the object goes, whatever the test's outcome,
// and dies with the thread that started it when the test process ends another way (a signal, a
// time-out's kill).
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

class BenchviewProcess {
public:
    struct Options {
        std::vector<std::string> args;         // after the program name
        std::string root;                      // BENCHVIEW_SIMROOT
        int portOffset = 0;                    // BENCHVIEW_PORT_OFFSET
        std::vector<std::string> environment;  // more "NAME=value"; each replaces the inherited NAME
        // Standard output and error go into this file (truncated), standard input is /dev/null.
        std::string logPath;
        // Standard output goes into a pipe read by takeStdout() (for short runs only).
        bool captureStdout = false;

        // Without a display (Qt offscreen, software rendering), its output in <root>/benchview.log.
        static Options headless(const std::string& root, int portOffset);
    };

    BenchviewProcess() = default;
    BenchviewProcess(const BenchviewProcess&) = delete;
    BenchviewProcess& operator=(const BenchviewProcess&) = delete;
    ~BenchviewProcess() { kill(); }

    // False when the spawn failed.
    bool start(const std::string& executable, const Options& options);

    // True once the child has ended (its wait status in *status); false at the time-out.
    bool waitExit(std::chrono::milliseconds timeout, int* status);
    bool running();
    // How the child ended: "" while it runs (or before a start), else "exit status N" or
    // "signal N (name)". A program that crashed during a case shows to a client only as a
    // connection that ended.
    std::string ending();
    pid_t pid() const { return pid_; }
    void kill();

    std::string takeStdout();
    // What the child wrote to its log file so far.
    std::string log() const;

    // Ids of the child's threads with that kernel name (the controller names the threads it starts).
    std::vector<std::string> threads(const std::string& name) const;
    // True once the child has a thread of that name; false when it ends first or at the time-out.
    bool waitForThread(const std::string& name, std::chrono::milliseconds timeout);
    // User and system time of one thread, in clock ticks.
    long threadCpuTicks(const std::string& tid) const;

    // True once the host path exists; false when the child ends first or at the time-out.
    bool waitForPath(const std::string& path, std::chrono::milliseconds timeout);

    // How the child's main thread spent its life, read as it ended (valid once the end was seen):
    // from start() to the end, on a processor, and runnable but kept waiting for a processor
    // (the host's load). Its own time is the rest: what the program took with a processor at hand.
    struct Life {
        bool known = false;  // the kernel gave the figures
        double seconds = 0;
        double onCpu = 0;
        double waitingForCpu = 0;
        double own() const { return seconds - waitingForCpu; }
    };
    Life life() const { return life_; }

private:
    bool exited();

    pid_t pid_ = -1;
    int status_ = 0;
    bool reaped_ = false;
    std::chrono::steady_clock::time_point started_;
    Life life_;
    int stdoutFd_ = -1;
    std::string logPath_;
};

// A built program's standard output for one argument (its version answer), run on an empty root
// of the test's; *status its exit status (-1 when it did not end within the hang bound).
std::string programOutput(const std::string& executable, const std::string& argument, int* status);

// The test process's writes to a peer that went away (a client the program dropped, a child
// that ended) fail with EPIPE instead of ending the process, which hid its other cases. Caught,
// not ignored: a program it starts begins with the default action, as an exec resets it. The
// test binaries' mains call it first.
void surviveBrokenPipes();

// Qt's user folders (its compiled QML cache, settings, data and runtime folder) of the test
// process go beside the test binary instead of the host's home: a run touches nothing of the
// host, and two build trees tested side by side share no cache. The mains call it before Qt starts.
void keepQtUserFoldersBesideTheBinary();
