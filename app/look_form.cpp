/*
 * Looks up a host's IPv4 address on a detached thread while a modal dialog waits. Showing the
 * dialog starts the look-up; the worker stores its result in a shared Answer and posts a message
 * with the look-up's number. WndProc accepts that message only if the number is current, copies
 * the result and ends the dialog. Cancelling raises the number and lets go of the Answer, so a
 * late message finds nothing to change.
 */
#include "app/look_form.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <mutex>
#include <system_error>
#include <thread>

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/message_box.h"

std::string ResolveHostAddress(const std::string& host, std::string& problem) {
    addrinfo hints{};
    // Asking for IPv4 only is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    problem.clear();
    if (int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0 || found == nullptr) {
        // gai_strerror explains a non-zero code only, so success without a result gets its own
        // text.
        problem = host + ": " + (rc != 0 ? gai_strerror(rc) : "no address");
        return "0.0.0.0";
    }
    char text[INET_ADDRSTRLEN] = "0.0.0.0";
    // The first address is used even if the host has several.
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
    freeaddrinfo(found);
    return text;
}

// What a worker found, shared with it so that it may outlive the window.
struct TLookform::Answer {
    // Guards both strings, which the worker writes and the window's thread reads.
    std::mutex lock;
    std::string address, problem;
};

TLookform::TLookform(QWidget* parent) : TAppDialog(parent, "Please Wait", 0, 0) {
    setObjectName("Lookform");
    Label1 = new QLabel("Looking up address", this);
    Label1->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addLayout(ButtonRow(false, true, false));
    layout->itemAt(1)->layout()->setAlignment(Qt::AlignHCenter);
    resize(260, sizeHint().height());
    // The handler captures this, so the destructor has to destroy the message window along with
    // the dialog.
    handle_ = platform::CreateMessageWindow("TLookform", [this](platform::Hwnd, uint32_t msg, platform::WParam w,
                                                                platform::LParam l) { return WndProc(msg, w, l); });
}

TLookform::~TLookform() { platform::DestroyMessageWindow(handle_); }

int TLookform::Execute(const std::string& host) {
    HostName = host;
    return exec();
}

void TLookform::showEvent(QShowEvent* event) {
    // Each time the dialog is shown a new look-up starts, so HostName must be set by then.
    TAppDialog::showEvent(event);
    Start();
}

void TLookform::Start() {
    lookedUp_ = HostName;
    // Only the character itself goes: "a@b" is looked up as "ab".
    if (const size_t at = lookedUp_.find('@'); at != std::string::npos) lookedUp_.erase(at, 1);
    // Results of an earlier run are reset first, so a failure or Cancel cannot leave an old
    // address behind.
    address_ = "0.0.0.0";
    problem_.clear();
    const uint64_t number = ++lookup_;
    answer_ = std::make_shared<Answer>();
    try {
        if (FailThreadStart) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        // The thread gets copies and a share of the Answer but not this, because it may still be
        // running after the dialog is gone.
        std::thread([answer = answer_, resolver = Resolver, host = lookedUp_, window = handle_, number] {
            std::string problem;
            std::string address = resolver ? resolver(host, problem) : std::string("0.0.0.0");
            {
                // The lock is taken after the resolver returns, so a slow look-up never blocks the
                // window's thread.
                std::lock_guard<std::mutex> hold(answer->lock);
                answer->address = std::move(address);
                answer->problem = std::move(problem);
            }
            // Posted after the result is stored, so whoever handles the message finds it complete.
            platform::Post(window, kMsgLookupDone, number);
        }).detach();
    } catch (const std::system_error&) {
        problem_ = "Cannot create thread";
        ShowMessageBox(this, QMessageBox::Warning, "Cannot create thread");
        // Ended from the loop, as the modal loop may not run yet while the window shows.
        QMetaObject::invokeMethod(this, [this] { done(kLookupCancelled); }, Qt::QueuedConnection);
    }
}

platform::LResult TLookform::WndProc(uint32_t msg, platform::WParam wParam, platform::LParam lParam) {
    if (msg != kMsgLookupDone) return platform::DefWindowProc(handle_, msg, wParam, lParam);
    // Only the running look-up's answer counts, and only while the window waits for it.
    if (wParam != lookup_ || !answer_ || !isVisible()) return 0;
    {
        std::lock_guard<std::mutex> hold(answer_->lock);
        address_ = answer_->address;
        problem_ = answer_->problem;
    }
    // With the Answer dropped, a repeated message for this look-up would be ignored.
    answer_.reset();
    done(kLookupResolved);
    return 0;
}

// Cancel and Esc: the worker runs on, its answer unheard.
void TLookform::reject() {
    answer_.reset();
    // A message already queued with number 5 no longer matches once this is 6.
    ++lookup_;
    address_ = "0.0.0.0";
    problem_ = "the look-up was cancelled";
    done(kLookupCancelled);
}
