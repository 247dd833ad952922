#pragma once
// Starting programs: a command line run without waiting, and TpvlUrl, which opens
// an address in the user's default web browser.

#include <string>
#include <string_view>
#include <vector>

// Splits a command line into words: blanks separate, double quotes group (and are
// removed), a backslash before a quote or backslash takes it literally.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// The code of a start that failed with errno `error`: 2 (program not found), 3
// (path not found), 5 (access denied) or 11 (not a program); `otherwise` for the rest.
int StartErrorCode(int error, int otherwise);

// True when `program` is an executable file in a directory of PATH.
bool OnPath(const std::string& program);

// Runs a command line without waiting (the child is reaped in the background).
// Above 31 on success; otherwise 0 (no resources or empty command), 2 (program not
// found), 3 (path not found), 5 (access denied) or 11 (not a program).
int WinExec(std::string_view commandLine, int showCode);

enum class TUrlShowCmd {
    ssHide,
    ssMaximize,
    ssMinimize,
    ssRestore,
    ssShow,
    ssShowDefault,
    ssShowMaximized,
    ssShowMinimized,
    ssShowMinNoActivate,
    ssShowNA,
    ssShowNoActivate,
    ssShowNormal
};
int ShowWindowCode(TUrlShowCmd command);

// The browser's command, cut before its file or address placeholder: a quoted
// "%1" (cut before the opening quote), else %1, else the desktop-entry codes %u,
// %U, %f, %F by the same rule. A command without one is returned whole.
std::string CutBrowserCommand(std::string_view command);

// The default web browser's command line: the Exec line of the desktop entry that
// the XDG mimeapps.list files name for x-scheme-handler/http (then text/html);
// "xdg-open "%1"" when none is named and xdg-open is on PATH; empty otherwise.
std::string DefaultBrowserCommand();

class TpvlUrl {
public:
    const std::string& Url() const { return url_; }
    void SetUrl(std::string url) { url_ = std::move(url); }
    TUrlShowCmd UrlShowCommand() const { return showCommand_; }
    void SetUrlShowCommand(TUrlShowCmd command) { showCommand_ = command; }

    // Launches the browser on Url; nothing when no browser is known. Raises
    // Exception "Could not launch default browser" when the launch fails.
    void Open();

private:
    std::string url_;
    TUrlShowCmd showCommand_ = TUrlShowCmd::ssShowDefault;
};
