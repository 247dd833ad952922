/*
 * Turns telephony reports into the lines of the progress display. Report gets the text, then
 * either adds a line through AddLine or rewrites the newest one while a repeating report goes on.
 * count_ runs on past the nine slots, so it tells both where the next line goes and whether the
 * array has to scroll.
 */
#include "ports/tapi/tapi_status_lines.h"

#include "ports/core/error_text.h"
#include "ports/core/string_resource.h"
#include "ports/tapi/tapi_texts.h"

namespace {

constexpr uint32_t kCallStateProceeding = 0x200;
constexpr uint32_t kOwnWaitRetry = 8;
constexpr int kStateDialing = 3;
constexpr int kStateWaitRetry = 4;
constexpr int kStateAnswering = 7;

}  // namespace

std::string TTapiStatusLines::ReportText(uint32_t message, uint32_t param1) {
    std::string text = ErrorStrings().GetString(TapiStatusTextId(message, param1));
    // Our own reports with a bit that names nothing are still state changes.
    return text.empty() ? ErrorStrings().GetString(kTapiStateChangeText) : text;
}

bool TTapiStatusLines::IsRepeating(uint32_t message, uint32_t param1, int deviceState) {
    // The message is compared too: a line-device report with the same bit
    // (line opened) is not a proceeding call.
    if (message == kTapiCallState && param1 == kCallStateProceeding)
        return deviceState == kStateDialing || deviceState == kStateAnswering;
    if (message == kTapiOwnState && param1 == kOwnWaitRetry) return deviceState == kStateWaitRetry;
    return false;
}

void TTapiStatusLines::Report(uint32_t message, uint32_t param1, int deviceState, int seconds) {
    const std::string text = ReportText(message, param1);
    if (!IsRepeating(message, param1, deviceState)) {
        repeating_ = false;
        AddLine(text);
        return;
    }
    // The first report of a run adds its line without a seconds count, so that later ones have a
    // line to rewrite.
    if (!repeating_) {
        repeating_ = true;
        AddLine(text);
        return;
    }
    // count_ can exceed the array, so it is capped before use: with count_ 3 the newest slot is 2,
    // with count_ 12 it is 8.
    const int newest = (count_ < kLineCount ? count_ : kLineCount) - 1;
    lines_[newest] = text + "[elapsed seconds: " + std::to_string(seconds) + "]";
}

void TTapiStatusLines::Clear() {
    lines_.fill(std::string());
    count_ = 0;
    repeating_ = false;
}

void TTapiStatusLines::AddLine(const std::string& text) {
    ++count_;
    if (count_ <= kLineCount) {
        lines_[count_ - 1] = text;
        return;
    }
    // Slots 1 to 8 move down to 0 to 7, which frees slot 8 for the new text.
    for (int i = 0; i + 1 < kLineCount; ++i) lines_[i] = std::move(lines_[i + 1]);
    lines_[kLineCount - 1] = text;
}
