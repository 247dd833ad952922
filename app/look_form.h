#pragma once
// "Please Wait": resolves a host name to an IPv4 address on a worker thread
// while the user may cancel. The worker is never stopped from outside: it
// hands its answer back as a message, and an answer that comes after Cancel
// (or after a later look-up began) is ignored, so Cancel's "0.0.0.0" stays.

#include <functional>
#include <memory>
#include <string>

#include "app/app_dialog.h"
#include "platform/message_window.h"

class QLabel;

// The message the worker's answer comes with (wParam: the look-up's number).
constexpr uint32_t kMsgLookupDone = 0x591;
// The dialog's results: resolved, cancelled.
constexpr int kLookupResolved = 1, kLookupCancelled = 2;

// The IPv4 address of `host` as dotted text, or "0.0.0.0" with `problem` saying
// why (emptied on success).
std::string ResolveHostAddress(const std::string& host, std::string& problem);

class TLookform : public TAppDialog {
    Q_OBJECT
public:
    explicit TLookform(QWidget* parent = nullptr);
    ~TLookform() override;

    // The name to resolve; set before showing.
    std::string HostName;
    // Runs on the worker thread (tests put in a slow one).
    std::function<std::string(const std::string& host, std::string& problem)> Resolver = ResolveHostAddress;
    // Shows "Cannot create thread" in place of starting it (tests).
    bool FailThreadStart = false;

    // The dotted address after the dialog ends ("0.0.0.0" when none), and why none.
    const std::string& Address() const { return address_; }
    const std::string& Problem() const { return problem_; }
    // The name actually looked up (the first "@" removed).
    const std::string& LookedUp() const { return lookedUp_; }
    platform::Hwnd Handle() const { return handle_; }
    QLabel* Label1;

    // Resolves `host`: shows the window modally until the answer or Cancel.
    int Execute(const std::string& host);

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    struct Answer;
    void Start();
    platform::LResult WndProc(uint32_t msg, platform::WParam wParam, platform::LParam lParam);
    platform::Hwnd handle_ = 0;
    uint64_t lookup_ = 0;  // the running look-up's number; answers for others are stale
    std::shared_ptr<Answer> answer_;
    std::string address_ = "0.0.0.0", problem_, lookedUp_;
};
