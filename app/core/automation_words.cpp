/*
 * Translates parity and flow-control settings to words and back. Reading a flow setting is coarser
 * than writing one: several option sets share a word, so applying the word just read can change
 * the setting.
 */
#include "app/core/automation_words.h"

#include <array>
#include <cctype>

namespace {

// The position of a word is its TParity value in both directions, so this order must follow the
// enum.
constexpr std::array<const char*, 5> kParityWords = {"NONE", "ODD", "EVEN", "MARK", "SPACE"};

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A single one of these four bits is enough to read as hardware flow, but writing sets just the
// two in kRtsCts. A setting with only hwfUseDTR reads "HARDWARE" and, applied again, becomes
// RTS/CTS.
constexpr THWFlowOptionSet kAnyHardware = hwfUseDTR | hwfUseRTS | hwfRequireDSR | hwfRequireCTS;
constexpr THWFlowOptionSet kRtsCts = hwfUseRTS | hwfRequireCTS;

}  // namespace

std::string ParityWord(TParity parity) {
    // A value outside the table, a negative one included once cast to size_t, gives "NONE".
    const auto index = static_cast<size_t>(parity);
    return index < kParityWords.size() ? kParityWords[index] : kParityWords[0];
}

TParity ParityOfWord(const std::string& word) {
    const std::string upper = Upper(word);
    for (size_t i = 0; i < kParityWords.size(); ++i)
        if (upper == kParityWords[i]) return static_cast<TParity>(i);
    return pNone;
}

std::string FlowControlWord(const TFlowSetting& flow) {
    const bool hardware = (flow.hardware & kAnyHardware) != 0;
    if (flow.software != swfNone) return hardware ? "BOTH" : "SOFTWARE";
    return hardware ? "HARDWARE" : "NONE";
}

bool ApplyFlowControlWord(const std::string& word, TFlowSetting& flow) {
    const std::string upper = Upper(word);
    if (upper == "NONE") {
        flow = {0, swfNone};
    } else if (upper == "HARDWARE") {
        flow = {kRtsCts, swfNone};
    } else if (upper == "SOFTWARE") {
        flow = {0, swfBoth};
    } else if (upper == "BOTH") {
        flow = {kRtsCts, swfBoth};
    } else {
        return false;
    }
    return true;
}
