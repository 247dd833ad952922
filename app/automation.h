#pragma once
// The automation object on the session bus: other programs drive the running
// program through it (show or hide it, connect a phonebook session, hang up,
// send and receive files, send text, wait for text, read or set the port's
// line settings). It keeps no state of its own beyond each client's
// file-protocol name; everything else is the main window's.
//
// Its interface (resources/IVexaApp.xml) is exported through an adaptor
// generated from that file; each property is also a Get/Set method pair,
// so a put that fails reaches the client as an error.

#include <QDBusContext>
#include <QDBusMessage>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <string>
#include <vector>

class QDBusServiceWatcher;
class TMainform;

class TVexaApp : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_PROPERTY(QString FileProtocol READ GetFileProtocol WRITE SetFileProtocol)
    Q_PROPERTY(bool FileInProgress READ GetFileInProgress)
    Q_PROPERTY(bool Connected READ GetConnected)
    Q_PROPERTY(QString DownloadDir READ GetDownloadDir WRITE SetDownloadDir)
    Q_PROPERTY(bool Yield READ GetYield WRITE SetYield)
    Q_PROPERTY(int Comport READ GetComport WRITE SetComport)
    Q_PROPERTY(QString Parity READ GetParity WRITE SetParity)
    Q_PROPERTY(QString FlowControl READ GetFlowControl WRITE SetFlowControl)
    Q_PROPERTY(int DataBits READ GetDataBits WRITE SetDataBits)
    Q_PROPERTY(int StopBits READ GetStopBits WRITE SetStopBits)

public:
    explicit TVexaApp(TMainform* mainform);
    ~TVexaApp() override;

    // Registers the object and takes the bus name on `connection`. False (with
    // the reason logged) when there is no bus or another program holds the
    // name: the program then runs without automation.
    bool Publish(const QDBusConnection& connection);

    // The transfer started by a waiting SendFile or Receive has ended.
    void TransferFinished(int code);

public Q_SLOTS:
    void Hide();
    void Show();
    void Connect(const QString& session);
    void Disconnect();
    QString GetFileProtocol();
    void SetFileProtocol(const QString& value);
    void SendFile(const QString& Filename);
    bool GetFileInProgress();
    bool GetConnected();
    void Receive(const QString& Filename);
    QString GetDownloadDir();
    void SetDownloadDir(const QString& value);
    bool GetYield();
    void SetYield(bool value);
    void SendBinary(const QString& Filename);
    int GetComport();
    void SetComport(int value);
    QString GetParity();
    void SetParity(const QString& value);
    QString GetFlowControl();
    void SetFlowControl(const QString& value);
    int GetDataBits();
    void SetDataBits(int value);
    int GetStopBits();
    void SetStopBits(int value);
    void Open();
    void Close();
    void Send(const QString& data);
    bool WaitForString(const QString& data, int ticks);

private:
    // Runs `body`; an exception becomes the call's error reply (when called
    // over the bus) and `false` is returned.
    bool Guarded(const std::function<void()>& body);
    void ReplyError(const QString& name, const QString& text);
    // The calling client's unique name ("" when not called over the bus).
    QString Caller() const;
    // The transfer type of the caller's FileProtocol; an error reply and 0
    // when it names no protocol the interface knows.
    int CallerProtocolType();
    // With Yield False, keeps the call's reply until the transfer ends.
    void AwaitTransferEnd();
    void AnswerWaiting(const QString& error);
    // The window's protocol or the binary send is running.
    bool TransferRunning() const;

    QPointer<TMainform> main_;
    QHash<QString, QString> fileProtocols_;  // per client
    QDBusServiceWatcher* clientWatcher_ = nullptr;
    std::vector<QDBusMessage> waiting_;  // SendFile/Receive calls answered at the transfer's end
    QDBusConnection* connection_ = nullptr;
};

// Characters of `text` as the bytes of the screen's character set; false (and
// the first character that has none in `bad`) when one cannot be sent.
bool ScreenBytesOf(const QString& text, std::string& bytes, QString& bad);
