/*
 * Serves calls from other programs on the session bus by acting on the main window and its port.
 * Publish registers the object and takes the name; until it succeeds, connection_ and
 * clientWatcher_ stay null. Slots that can fail run their work in Guarded, which turns an
 * exception into the call's error reply. Calls that wait for a transfer are kept in waiting_ and
 * answered by AnswerWaiting, either when the window reports the end or when this object is
 * destroyed.
 */
#include "app/automation.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>

#include "app/core/automation_registration.h"
#include "app/core/automation_words.h"
#include "app/core/path_helpers.h"
#include "app/main_form.h"
#include "app/window_helpers.h"
#include "platform/qt/ui_text.h"
#include "ports/core/error_codes.h"
#include "ports/core/exceptions.h"
#include "terminal/cp437.h"
#include "vexa_app_adaptor.h"

namespace {

const QString kErrorPrefix = QStringLiteral("com.orvmicro.Vexa.Error.");
const QString kFailed = QStringLiteral("org.freedesktop.DBus.Error.Failed");

// The exception's own class name ("ECommNotOpen"), demangled from its type.
QString ClassNameOf(const std::exception& e) {
    int status = 0;
    // The demangler returns a malloc buffer, hence std::free as the deleter. For a global class
    // the raw name carries its length, as in "12ECommNotOpen"; that raw form is used only if
    // demangling fails.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status),
                                                std::free);
    return UiText(status == 0 && name ? name.get() : typeid(e).name());
}


}  // namespace

// Converts one character at a time, so that the first one without a byte can be named. On failure
// `bytes` holds just the part before it, so callers must not use it.
bool ScreenBytesOf(const QString& text, std::string& bytes, QString& bad) {
    bytes.clear();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        // A character beyond the 16-bit range takes two units. They are joined so that `bad`
        // receives the whole character and not half of it, and the index then skips the second
        // unit.
        const bool pair = QChar::isHighSurrogate(unit) && i + 1 < text.size();
        const std::u16string one = pair ? std::u16string{unit, text[i + 1].unicode()} : std::u16string(1, unit);
        const std::string byte = Utf16ToCp437(one);
        if (byte.size() != 1) {
            bad = QString::fromStdU16String(one);
            return false;
        }
        bytes += byte;
        if (pair) ++i;
    }
    return true;
}

TVexaApp::TVexaApp(TMainform* mainform) : main_(mainform) {
    // As a child of this object the adaptor is found by ExportAdaptors in Publish, and is deleted
    // along with it.
    new VexaAppAdaptor(this);
    main_->OnTransferFinished = [this](int code) { TransferFinished(code); };
}

TVexaApp::~TVexaApp() {
    // main_ is a QPointer and reads null if the window went first. Otherwise the callback must be
    // cleared, since it captures this object.
    if (main_) main_->OnTransferFinished = nullptr;
    // Clients still waiting get an error instead of silence. This has to come before connection_
    // is deleted, because the replies go out through it.
    AnswerWaiting(QStringLiteral("The program is closing"));
    delete connection_;
}

bool TVexaApp::Publish(const QDBusConnection& connection) {
    if (!connection.isConnected()) {
        main_->Log1.WriteLine("Automation not available");
        return false;
    }
    QDBusConnection bus(connection);
    // The object is registered before the name is requested, so a client that sees the name
    // already finds the object behind it.
    if (!bus.registerObject(kAutomationObjectPath, this, QDBusConnection::ExportAdaptors)) {
        main_->Log1.WriteLine("Automation not available: the object cannot be registered");
        return false;
    }
    // Never queued behind another program: a second one runs without the name.
    const auto reply = bus.interface()->registerService(kAutomationBusName, QDBusConnectionInterface::DontQueueService,
                                                        QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        // Without the name the object is withdrawn again, so a failed Publish leaves nothing
        // exported.
        bus.unregisterObject(kAutomationObjectPath);
        main_->Log1.WriteLine(std::string("Automation not available: ") + kAutomationBusName +
                              " is held by another program");
        return false;
    }
    connection_ = new QDBusConnection(bus);
    // Each client's protocol name goes when the client leaves the bus.
    clientWatcher_ = new QDBusServiceWatcher(this);
    clientWatcher_->setConnection(bus);
    clientWatcher_->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(clientWatcher_, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString& client) {
        fileProtocols_.remove(client);
        // The bus does not hand a unique name out again, so the watch has no further use.
        clientWatcher_->removeWatchedService(client);
    });
    main_->Log1.WriteLine(std::string("Automation server on ") + kAutomationBusName);
    return true;
}

// ---- plumbing ----

bool TVexaApp::Guarded(const std::function<void()>& body) {
    // Exception is itself a std::exception, so its handler must come first; otherwise the client
    // would get the generic error name instead of one built from the class. Nothing thrown by the
    // body leaves this method.
    try {
        body();
        return true;
    } catch (const Exception& e) {
        ReplyError(kErrorPrefix + ClassNameOf(e), UiText(e.what()));
    } catch (const std::exception& e) {
        ReplyError(kFailed, UiText(e.what()));
    } catch (...) {
        ReplyError(kFailed, QStringLiteral("Unknown error"));
    }
    return false;
}

void TVexaApp::ReplyError(const QString& name, const QString& text) {
    // An error reply needs a bus message to answer. When a slot is called from inside the program,
    // the error is dropped here.
    if (calledFromDBus()) sendErrorReply(name, text);
}

QString TVexaApp::Caller() const { return calledFromDBus() ? message().service() : QString(); }

// ---- window ----

void TVexaApp::Hide() {
    Guarded([this] { main_->hide(); });
}

void TVexaApp::Show() {
    Guarded([this] {
        // showNormal also brings back a minimized window, which show would leave minimized.
        main_->showNormal();
        main_->raise();
        main_->activateWindow();
    });
}

// ---- session ----

void TVexaApp::Connect(const QString& session) {
    Guarded([this, &session] {
        const std::string name = UiBytes(session);
        // A name the phonebook lacks dials nothing: an empty record would make
        // a telnet server on no address.
        if (!main_->PDB.KeyExists(name)) throw ERecordNotFound(ecRecordNotFound);
        if (!main_->LoadSession(name)) throw ERecordNotFound(ecRecordNotFound);
        main_->DoDialer();
        main_->AfterSessionDial();
    });
}

void TVexaApp::Disconnect() {
    Guarded([this] { main_->HangUpKeepingProgram(); });
}

bool TVexaApp::GetConnected() { return main_->Connection.Online; }

// ---- per-client protocol name ----

QString TVexaApp::GetFileProtocol() { return fileProtocols_.value(Caller()); }

// The name is stored as given; it is checked only when CallerProtocolType looks it up for a
// transfer.
void TVexaApp::SetFileProtocol(const QString& value) {
    const QString client = Caller();
    // A client is watched from its first put only, so later puts add no second watch. Calls from
    // inside the program have an empty caller name and are not watched.
    if (!client.isEmpty() && clientWatcher_ && !fileProtocols_.contains(client))
        clientWatcher_->addWatchedService(client);
    fileProtocols_.insert(client, value);
}

// ---- settings of the window ----

QString TVexaApp::GetDownloadDir() { return FileNameText(main_->Settings.Download); }

void TVexaApp::SetDownloadDir(const QString& value) {
    Guarded([this, &value] { main_->Settings.Download = FileNameBytes(value); });
}

bool TVexaApp::GetYield() { return main_->Yield; }

void TVexaApp::SetYield(bool value) { main_->Yield = value; }

// ---- the port ----

int TVexaApp::GetComport() { return main_->Comport.ComNumber(); }

void TVexaApp::SetComport(int value) {
    Guarded([this, value] { main_->Comport.SetComNumber(value); });
}

QString TVexaApp::GetParity() { return UiText(ParityWord(main_->Comport.Parity())); }

void TVexaApp::SetParity(const QString& value) {
    Guarded([this, &value] { main_->Comport.SetParity(ParityOfWord(UiBytes(value))); });
}

QString TVexaApp::GetFlowControl() {
    return UiText(FlowControlWord({main_->Comport.HWFlowOptions(), main_->Comport.SWFlowOptions()}));
}

void TVexaApp::SetFlowControl(const QString& value) {
    Guarded([this, &value] {
        // Starts from the port's present options, so whatever the word does not change is written
        // back as it was. A word that is refused leaves the port untouched.
        TFlowSetting flow{main_->Comport.HWFlowOptions(), main_->Comport.SWFlowOptions()};
        if (!ApplyFlowControlWord(UiBytes(value), flow)) return;
        main_->Comport.SetHWFlowOptions(flow.hardware);
        main_->Comport.SetSWFlowOptions(flow.software);
    });
}

int TVexaApp::GetDataBits() { return main_->Comport.DataBits(); }

void TVexaApp::SetDataBits(int value) {
    Guarded([this, value] { main_->Comport.SetDataBits(value); });
}

int TVexaApp::GetStopBits() { return main_->Comport.StopBits(); }

void TVexaApp::SetStopBits(int value) {
    Guarded([this, value] { main_->Comport.SetStopBits(value); });
}

void TVexaApp::Open() {
    Guarded([this] { main_->Comport.SetOpen(true); });
}

void TVexaApp::Close() {
    Guarded([this] { main_->Comport.SetOpen(false); });
}

void TVexaApp::Send(const QString& data) {
    Guarded([this, &data] {
        std::string bytes;
        QString bad;
        // The whole text is converted before anything is sent, so one unsuitable character means
        // that no byte goes out.
        if (!ScreenBytesOf(data, bytes, bad))
            throw EBadArgument("\"" + UiBytes(bad) + "\" has no byte in the screen's character set");
        main_->Comport.PutString(bytes);
    });
}

bool TVexaApp::WaitForString(const QString& data, int ticks) {
    // Stays false if the body throws; the client then receives the error reply and not this value.
    bool found = false;
    Guarded([this, &data, ticks, &found] {
        std::string bytes;
        QString bad;
        if (!ScreenBytesOf(data, bytes, bad))
            throw EBadArgument("\"" + UiBytes(bad) + "\" has no byte in the screen's character set");
        // The port's own wait pumps the program's messages while it waits.
        found = main_->Comport.WaitForString(bytes, ticks, true, false);
    });
    return found;
}

// ---- transfers ----

int TVexaApp::CallerProtocolType() {
    // Zero means that the name is not a known protocol. The error reply has gone out by the time
    // this returns, so SendFile and Receive simply stop on 0.
    const int type = ProtocolTypeFromName(UiBytes(GetFileProtocol()));
    if (type == 0)
        ReplyError(kErrorPrefix + "UnknownProtocol",
                   "\"" + GetFileProtocol() + "\" is no file protocol: ASCII, XMODEM, YMODEM, YMODEMG or ZMODEM");
    return type;
}

void TVexaApp::AwaitTransferEnd() {
    // Called after the transfer was started. If it did not start or is already over, the call is
    // answered at once, since a kept reply would then have no end to wait for. Yield set to true
    // also answers at once.
    if (!calledFromDBus() || main_->Yield || !TransferRunning()) return;
    // Keeps Qt from replying when the slot returns; the stored message is what the later reply is
    // built from.
    setDelayedReply(true);
    waiting_.push_back(message());
}

// The result code is not passed on: a waiting client gets a plain reply however the transfer
// ended.
void TVexaApp::TransferFinished(int /*code*/) { AnswerWaiting({}); }

void TVexaApp::AnswerWaiting(const QString& error) {
    std::vector<QDBusMessage> waiting;
    // The list is emptied before any reply goes out, so each call is answered once and a call
    // added meanwhile waits for the next round.
    waiting.swap(waiting_);
    for (const QDBusMessage& call : waiting) {
        const QDBusMessage reply = error.isEmpty() ? call.createReply() : call.createErrorReply(kFailed, error);
        if (connection_) connection_->send(reply);
    }
}
