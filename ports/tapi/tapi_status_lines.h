#pragma once
// The status lines of the call-progress display: each report's text, at most
// nine lines with the oldest scrolled out, and a report that repeats
// (proceeding while dialing or answering, waiting before a retry) renewing its
// own line with the seconds counted so far instead of adding lines.

#include <array>
#include <cstdint>
#include <string>

class TTapiStatusLines {
public:
    static constexpr int kLineCount = 9;

    // Adds the report's line, or renews the newest line when the report
    // continues a run of repeating ones. `deviceState` is the device's state
    // number (0-10), `seconds` its seconds counter.
    void Report(uint32_t message, uint32_t param1, int deviceState, int seconds);
    void Clear();

    const std::array<std::string, kLineCount>& Lines() const { return lines_; }
    // Lines added since the last Clear (more than nine when lines scrolled out).
    int Count() const { return count_; }

    // The text of a report: the error table's text of its number, or the
    // general "state change" text for a number the table lacks.
    static std::string ReportText(uint32_t message, uint32_t param1);
    // True for the reports that renew their line: a proceeding call state
    // while dialing (3) or answering (7), our own "waiting for retry" while
    // waiting (4).
    static bool IsRepeating(uint32_t message, uint32_t param1, int deviceState);

private:
    void AddLine(const std::string& text);

    std::array<std::string, kLineCount> lines_{};
    int count_ = 0;
    bool repeating_ = false;
};
