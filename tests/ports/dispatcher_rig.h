#pragma once
// An open dispatcher over a fake line, with one procedure handler that records
// every message and takes bytes as the test asks. Passes are run by hand, the
// way the dispatch thread runs them.

#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ports/core/dispatcher.h"
#include "ports/serial/fake_line.h"

// Names a table test's instance after its case's Name, with '_' for anything
// but a letter or digit (as test names must be).
struct CaseName {
    template <typename Info>
    std::string operator()(const Info& info) const {
        std::string name = info.param.Name;
        for (char& ch : name) {
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    }
};

struct FiredMessage {
    uint32_t Msg = 0;
    uintptr_t WParam = 0;
    uint16_t Value = 0;     // low word of lParam
    uint16_t Dispatcher = 0;  // high word of lParam
    std::string Taken;      // bytes the handler read
};

// What the recording handler does with the input.
enum class Take {
    Offered,  // an avail message's count; nothing on other messages
    Nothing,
    All,      // everything readable, on avail and data messages
    Flush,    // flushes the input on avail and data messages
};

class DispatcherRig {
public:
    explicit DispatcherRig(uint32_t outSize = 2048)
        : line(std::make_shared<FakeLine>()), d(nullptr, line) {
        EXPECT_EQ(d.InitPort("/dev/fake", 115200, kParityNone, 8, 1, 4096, outSize), 0);
        d.RegisterProcTriggerHandler(
            [this](uint32_t msg, uintptr_t w, intptr_t l) { OnMessage(msg, w, l); });
    }

    // Bytes arrive on the line; the dispatch thread handles the event.
    void Feed(const std::string& bytes) {
        line->Receive(bytes);
        RunEvents();
    }
    void RunEvents() {
        uint32_t events = line->TakeEvents();
        if (events) d.HandleComEvent(events);
    }

    int AddData(const std::string& pattern, bool ignoreCase = false) {
        int handle = d.AddDataTrigger(pattern, ignoreCase);
        names[static_cast<uintptr_t>(handle)] = pattern;
        return handle;
    }

    // The messages as text: "avail:2 data:OK timer:8 status:9/0".
    std::string Log() const {
        std::string out;
        for (const auto& m : fired) {
            if (!out.empty()) out += ' ';
            switch (m.Msg) {
            case kMsgTriggerAvail: out += "avail:" + std::to_string(m.WParam); break;
            case kMsgTriggerData: {
                auto it = names.find(m.WParam);
                out += "data:" + (it != names.end() ? it->second : std::to_string(m.WParam));
                break;
            }
            case kMsgTriggerTimer: out += "timer:" + std::to_string(m.WParam); break;
            case kMsgTriggerStatus:
                out += "status:" + std::to_string(m.WParam) + "/" + std::to_string(m.Value);
                break;
            default: out += "?" + std::to_string(m.Msg);
            }
        }
        return out;
    }

    std::shared_ptr<FakeLine> line;
    TZidiBaseDispatcher d;
    std::vector<FiredMessage> fired;
    std::map<uintptr_t, std::string> names;
    Take take = Take::Offered;
    // Runs inside the handler after the bytes are taken (re-arming, closing...).
    std::function<void(const FiredMessage&)> onFired;

private:
    void OnMessage(uint32_t msg, uintptr_t w, intptr_t l) {
        FiredMessage m{msg, w, static_cast<uint16_t>(l & 0xFFFF), static_cast<uint16_t>(l >> 16), {}};
        bool dataMsg = msg == kMsgTriggerAvail || msg == kMsgTriggerData;
        uint32_t count = 0;
        if (take == Take::Offered && msg == kMsgTriggerAvail) count = static_cast<uint32_t>(w);
        if (take == Take::All && dataMsg) count = d.InBuffUsed();
        for (uint32_t i = 0; i < count; ++i) {
            int c = d.GetChar();
            if (c < 0) break;
            m.Taken += static_cast<char>(c);
        }
        if (take == Take::Flush && dataMsg) d.FlushInBuffer();
        fired.push_back(m);
        if (onFired) onFired(fired.back());
    }
};
