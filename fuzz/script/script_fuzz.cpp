// Script compiler: any bytes, cut into lines, either compile or fail with the
// script's own error, whose line and text name a real line and a known code.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "script/script_component.h"

using fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) end = bytes.size();
        std::string line(bytes.substr(start, end - start));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    TZidiScript script;
    try {
        script.CompileLines(lines);
    } catch (const Eerror&) {
        Require(!script.ErrDesc().empty());
        Require(script.ErrLineNum() <= lines.size());
        return 0;
    }
    for (const TZidiScriptNode& node : script.Nodes()) {
        Require(node.command >= scLabel && node.command <= scVar);
        Require(node.Data.size() <= 128 || node.command == scComment);
    }
    return 0;
}
