#pragma once
// The modem simulator at the far end of a fake line: the line's writer thread
// hands it our bytes and DTR under `lock`, and what it answers comes back on the line.

#include <mutex>
#include <string_view>

#include "ports/serial/fake_line.h"
#include "tests/peers/hayes_modem.h"

inline void PutSimOnLine(FakeLine& line, hayes::HayesModem& sim, std::mutex& lock) {
    line.SetFarEnd({[&sim, &lock](std::string_view b) {
                        std::lock_guard guard(lock);
                        sim.FromDte(b);
                    },
                    [&sim, &lock](bool on) {
                        std::lock_guard guard(lock);
                        sim.SetDTR(on);
                    }});
    sim.ToDte = [&line](std::string_view b) { line.Receive(b); };
}
