#pragma once
// Starts a program from a command line, optionally waiting for it to end.
//
// The command line is split into words (no shell); the program gets /dev/null
// as standard input, inherits standard output and errors, and no other
// descriptor. Priority is a nice value (idle 19; high and real-time only
// where the system permits). WindowStyle is kept for callers and has no
// effect here. Associate opens a document with xdg-open when the command
// line is not a program. A failure keeps the error as its Windows number
// (2 not found, 3 path not found, 5 access denied, 11 not a program).

#include <functional>
#include <string>
#include <sys/types.h>

#include "platform/message_window.h"

enum TPriorityClass { pcNormal, pcIdle, pcHigh, pcRealTime };
enum TWaitStyle { wRegular, wSuspend };
enum TWindowStyle { wsNorm, wsMinimize, wsMaximize, wsHide, wsMinNoActivate, wsShowNoActivate };

class TExecFile {
public:
    TExecFile() = default;
    ~TExecFile();
    TExecFile(const TExecFile&) = delete;
    TExecFile& operator=(const TExecFile&) = delete;

    // Both are cut at 255 characters.
    const std::string& CommandLine() const { return commandLine_; }
    void SetCommandLine(const std::string& v) { commandLine_ = v.substr(0, 255); }
    const std::string& Parameters() const { return parameters_; }
    void SetParameters(const std::string& v) { parameters_ = v.substr(0, 255); }
    bool Associate() const { return associate_; }
    void SetAssociate(bool on) { associate_ = on; }
    TPriorityClass Priority() const { return priority_; }
    void SetPriority(TPriorityClass v) { priority_ = v; }
    bool Wait() const { return wait_; }
    void SetWait(bool on) { wait_ = on; }
    TWaitStyle WaitStyle() const { return waitStyle_; }
    void SetWaitStyle(TWaitStyle v) { waitStyle_ = v; }
    TWindowStyle WindowStyle() const { return windowStyle_; }
    void SetWindowStyle(TWindowStyle v) { windowStyle_ = v; }

    // The Windows number of the last failure (0: none).
    int ErrorCode() const { return errorCode_; }
    // The program that opened a document (Associate), or empty.
    const std::string& AssociatedProgram() const { return associatedProgram_; }
    // The last started process (0: none).
    pid_t ProcessId() const { return pid_; }
    bool Waiting() const { return waiting_; }

    // True when started (and, with Wait, ended); false with OnFail fired.
    bool Execute();

    std::function<void(TExecFile* sender)> OnFail;

private:
    bool Spawn(const std::string& commandLine);
    void WaitRegular();
    void WaitSuspended();

    std::string commandLine_, parameters_;
    bool associate_ = false;
    TPriorityClass priority_ = pcNormal;
    bool wait_ = false;
    TWaitStyle waitStyle_ = wRegular;
    TWindowStyle windowStyle_ = wsNorm;
    int errorCode_ = 0;
    std::string associatedProgram_;
    pid_t pid_ = 0;
    bool waiting_ = false;
};
