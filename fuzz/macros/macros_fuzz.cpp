// Macro text from the macro files and text typed into the recorder: any bytes
// decode without fault, a text macro never grows, and every recorded Send line
// is one the script language reads back as the bytes typed.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/core/macro_text.h"
#include "app/core/phone_record.h"
#include "app/core/script_recorder.h"
#include "fuzz/fuzz_input.h"
#include "script/script_node.h"
#include "script/script_parser.h"

namespace {

void CheckRecorder(fuzz::Input& in) {
    TScriptRecorder recorder;
    std::string typed, line;
    const std::string row = in.Bytes(in.Byte());
    while (!in.Empty()) {
        const char c = static_cast<char>(in.Byte());
        recorder.Typed(c, [&] { return row; });
        if (c != '\r') {
            if (c != '\'') line += c;
            continue;
        }
        typed += line + "\r";
        line.clear();
    }
    std::string sent;
    for (const std::string& text : recorder.ScriptLines()) {
        ScriptLineTokens tokens;
        if (TokeniseScriptLine(text, tokens) != 0) std::abort();
        if (tokens.word != "SEND") continue;
        std::string bytes;
        if (tokens.params[0].size() > kScriptMaxToken || ExpandCarets(tokens.params[0], bytes) != 0) std::abort();
        sent += bytes;
    }
    if (sent != typed) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const MacroAction action = DecodeMacro(text);
    if (action.text.size() > text.size()) std::abort();
    PhoneNameProblem(text);
    RecorderPrompt(text);
    fuzz::Input in(data, size);
    CheckRecorder(in);
    return 0;
}
