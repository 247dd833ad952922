/*
 * Separates the script from the concrete protocol and terminal components with two abstract
 * classes and one forwarding adapter for each. A call on a link goes to the adapter, which passes
 * it to the component it refers to; the adapters hold no settings of their own, so reads show the
 * component's current state. Events work differently: the link hands out a reference to the
 * handler itself, which the script can save, replace and put back.
 */
#pragma once
// What the script needs of its partners, as small interfaces: the protocol
// component and the terminal component.
// Adapters over the real components live here too; tests put recording
// stand-ins in their place.

#include <string>

#include "terminal/terminal_component.h"
#include "transfer/protocol_component.h"

// The interfaces only pass pointers to the port, so its full definition is not needed here.
class TZidiCustomComPort;

class ScriptProtocolLink {
public:
    // The script owns its adapter through a pointer to this base class, so deleting it needs a
    // virtual destructor.
    virtual ~ScriptProtocolLink() = default;
    virtual void SetComPort(TZidiCustomComPort* port) = 0;
    virtual void SetProtocolType(TProtocolType type) = 0;
    virtual void SetDestinationDirectory(const std::string& dir) = 0;
    virtual std::string FileMask() const = 0;
    virtual void SetFileMask(const std::string& mask) = 0;
    virtual std::string FileName() const = 0;
    virtual void SetFileName(const std::string& name) = 0;
    virtual void SetWriteFailAction(TWriteFailAction action) = 0;
    virtual void SetZmodemFileOption(TZmodemFileOptions option) = 0;
    virtual void SetZmodemSkipNoFile(bool on) = 0;
    virtual void SetAbortNoCarrier(bool on) = 0;
    virtual void StartTransmit() = 0;
    virtual void StartReceive() = 0;
    // The two events the script borrows during a transfer.
    virtual TProtocolFinishEvent& FinishEvent() = 0;
    // An implementation must return a handler that outlives the call, not a temporary, because
    // assigning through the reference is how the script installs its own.
    virtual TProtocolNextFileEvent& NextFileEvent() = 0;
};

class ScriptTerminalLink {
public:
    // Virtual for the same reason as in the protocol link: the terminal adapter is also owned
    // through its base.
    virtual ~ScriptTerminalLink() = default;
    virtual bool Active() const = 0;
    virtual void SetActive(bool on) = 0;
    virtual void WriteString(const std::string& text) = 0;
    virtual void FlushDisplay() = 0;
    virtual void SetCapture(TCaptureMode mode) = 0;
    virtual void SetCaptureFile(const std::string& name) = 0;
    // The terminal shows a port the script made (its window becomes a user of it).
    virtual void AttachPort(TZidiCustomComPort* port) = 0;
    // The counterpart of AttachPort, called with the port that is to be let go.
    virtual void DetachPort(TZidiCustomComPort* port) = 0;
};

// Refers to a component it does not own, so the component must live at least as long as the
// adapter. The reference cannot be redirected; another protocol needs a new adapter.
class ProtocolComponentLink : public ScriptProtocolLink {
public:
    explicit ProtocolComponentLink(TZidiCustomProtocol& protocol) : p_(protocol) {}
    TZidiCustomProtocol& Component() const { return p_; }
    void SetComPort(TZidiCustomComPort* port) override { p_.SetComPort(port); }
    void SetProtocolType(TProtocolType type) override { p_.SetProtocolType(type); }
    void SetDestinationDirectory(const std::string& dir) override { p_.SetDestinationDirectory(dir); }
    std::string FileMask() const override { return p_.FileMask(); }
    void SetFileMask(const std::string& mask) override { p_.SetFileMask(mask); }
    std::string FileName() const override { return p_.FileName(); }
    void SetFileName(const std::string& name) override { p_.SetFileName(name); }
    void SetWriteFailAction(TWriteFailAction action) override { p_.SetWriteFailAction(action); }
    void SetZmodemFileOption(TZmodemFileOptions option) override { p_.SetZmodemFileOption(option); }
    void SetZmodemSkipNoFile(bool on) override { p_.SetZmodemSkipNoFile(on); }
    void SetAbortNoCarrier(bool on) override { p_.SetAbortNoCarrier(on); }
    void StartTransmit() override { p_.StartTransmit(); }
    void StartReceive() override { p_.StartReceive(); }
    // Returns the component's own member, so an assignment through it takes effect there at once
    // and drops the earlier handler unless it was saved first.
    TProtocolFinishEvent& FinishEvent() override { return p_.OnProtocolFinish; }
    TProtocolNextFileEvent& NextFileEvent() override { return p_.OnProtocolNextFile; }

private:
    TZidiCustomProtocol& p_;
};

// Follows the same lifetime rule as the protocol adapter. Active and the writing calls act
// directly on the terminal, with nothing buffered in between.
class TerminalComponentLink : public ScriptTerminalLink {
public:
    explicit TerminalComponentLink(TZidiCustomTerminal& terminal) : t_(terminal) {}
    TZidiCustomTerminal& Component() const { return t_; }
    bool Active() const override { return t_.Active(); }
    void SetActive(bool on) override { t_.SetActive(on); }
    void WriteString(const std::string& text) override { t_.WriteString(text); }
    void FlushDisplay() override { t_.FlushDisplay(); }
    void SetCapture(TCaptureMode mode) override { t_.SetCapture(mode); }
    void SetCaptureFile(const std::string& name) override { t_.SetCaptureFile(name); }
    // Attaching and detaching are only declared here, unlike the one-line forwards above.
    void AttachPort(TZidiCustomComPort* port) override;
    void DetachPort(TZidiCustomComPort* port) override;

private:
    TZidiCustomTerminal& t_;
};
