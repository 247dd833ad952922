#pragma once
// The session's connection state: which road it is on (the connection mode),
// whether it is online, and the flags the roads and the port events share.
// Plain data with the dial queue's rules, so tables of events can drive it
// without a window.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The connection modes.
enum TConnectionMode : int {
    cmNone = 0,             // no connection
    cmDialOut = 1,          // serial line, modem or telephony dial
    cmAutoAnswer = 2,       // modem or telephony waiting for calls
    cmWinsockClient = 3,
    cmWinsockServer = 4,
    cmDirect = 5,           // command line "-OPEN" or the direct-connect road
};

// The sessions chosen together in the phonebook, dialled in turn until one
// connects or the rounds run out.
class TDialQueue {
public:
    // A new dial: `names` from the first, with `rounds` more rounds after the
    // first when there is more than one name. Nothing of an earlier queue is kept.
    void Start(std::vector<std::string> names, int rounds);
    // The next name to dial after a failure, or none when the queue is done
    // (dialling then stops).
    std::optional<std::string> Next();
    // Stops queue dialling (a connection stands, or the queue ran out).
    void Stop() { dialling_ = false; }

    bool Dialling() const { return dialling_; }
    const std::vector<std::string>& Names() const { return names_; }
    std::vector<std::string>& Names() { return names_; }
    size_t Index() const { return index_; }
    int RoundsLeft() const { return roundsLeft_; }

private:
    std::vector<std::string> names_;
    size_t index_ = 0;
    int roundsLeft_ = 0;
    bool dialling_ = false;
};

struct TConnectionState {
    int Mode = cmNone;
    bool Online = false;
    bool TapiInUse = false;
    // The protocol's AbortNoCarrier, kept while a direct or Winsock connection
    // runs with it cleared.
    bool SavedAbortNoCarrier = false;
    TDialQueue Queue;
    // The dial and telephony attempts ("Retries") that a queue forces to one,
    // given back when the queue ends; unset while no queue holds them.
    std::optional<int> SavedRetries;
    // The dial-progress window is running, and a next-queue dial waits for its end.
    bool DialerRunning = false;
    bool DialNextDeferred = false;
    // A hang-up command was sent to the modem; its response ends the connection.
    bool PendingHangup = false;
    // Set by each processed modem command; the modem initialisation waits on it.
    bool CommandDone = false;
    // The real destination while the telnet firewall is the port's address.
    std::string FirewallAddress, FirewallPort;
    bool UsingFirewall = false;
    // The disconnect sound plays on the first telephony port close of a run only.
    bool TapiClosedBefore = false;

    // Modes 3, 4 and 5 close at once on hang-up; the others hang up a line.
    bool ClosesAtOnce() const { return Mode == cmWinsockClient || Mode == cmWinsockServer || Mode == cmDirect; }
    // A phonebook session is live (its record's "Last" is the one to stamp).
    bool PhonebookSession() const { return Mode == cmDialOut || Mode == cmAutoAnswer; }
};
