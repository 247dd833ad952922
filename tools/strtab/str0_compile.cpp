// Compiles string-table sources into STR0 tables inside one C++ source file.
//
//   str0_compile <output.cpp> <NAME>=<source.txt> ...
//
// A source line is `id<TAB>text` (UTF-8); empty lines and lines starting with
// '#' are skipped. In the text, \t \n \r and \\ stand for tab, line feed,
// carriage return and backslash. Ids must be unique.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Failure {
    std::string message;
};

std::string Unescape(const std::string& text, const std::string& where) {
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            result += text[i];
            continue;
        }
        if (++i == text.size()) throw Failure{where + ": backslash at end of text"};
        switch (text[i]) {
        case 't': result += '\t'; break;
        case 'n': result += '\n'; break;
        case 'r': result += '\r'; break;
        case '\\': result += '\\'; break;
        default: throw Failure{where + ": unknown escape \\" + text[i]};
        }
    }
    return result;
}

std::u16string Utf8ToUtf16(const std::string& text, const std::string& where) {
    std::u16string result;
    for (size_t i = 0; i < text.size();) {
        auto lead = static_cast<unsigned char>(text[i]);
        int extra = lead < 0x80 ? 0 : (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : -1;
        if (extra < 0 || i + size_t(extra) >= text.size())
            throw Failure{where + ": invalid UTF-8"};
        uint32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) throw Failure{where + ": invalid UTF-8"};
            code = code << 6 | (next & 0x3F);
        }
        i += extra + 1;
        if (code >= 0x10000) {
            code -= 0x10000;
            result += char16_t(0xD800 + (code >> 10));
            result += char16_t(0xDC00 + (code & 0x3FF));
        } else {
            result += char16_t(code);
        }
    }
    return result;
}

std::map<uint32_t, std::u16string> ReadSource(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure{path + ": cannot open"};
    std::map<uint32_t, std::u16string> texts;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::string where = path + ":" + std::to_string(number);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        size_t tab = line.find('\t');
        if (tab == std::string::npos || tab == 0) throw Failure{where + ": expected id<TAB>text"};
        std::string idText = line.substr(0, tab);
        if (idText.find_first_not_of("0123456789") != std::string::npos || idText.size() > 9)
            throw Failure{where + ": bad id '" + idText + "'"};
        uint32_t id = uint32_t(std::stoul(idText));
        if (!texts.emplace(id, Utf8ToUtf16(Unescape(line.substr(tab + 1), where), where)).second)
            throw Failure{where + ": duplicate id " + idText};
    }
    return texts;
}

void PutU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(value >> shift));
}

std::vector<uint8_t> BuildTable(const std::map<uint32_t, std::u16string>& texts) {
    std::vector<uint8_t> out{'S', 'T', 'R', '0'};
    PutU32(out, uint32_t(texts.size()));
    uint32_t offset = uint32_t(8 + 12 * texts.size());
    for (const auto& [id, text] : texts) {
        PutU32(out, id);
        PutU32(out, offset);
        PutU32(out, uint32_t(text.size()));
        offset += uint32_t(2 * text.size());
    }
    for (const auto& entry : texts)
        for (char16_t unit : entry.second) {
            out.push_back(uint8_t(unit));
            out.push_back(uint8_t(unit >> 8));
        }
    return out;
}

std::string CppArray(const std::string& symbol, const std::vector<uint8_t>& bytes) {
    std::ostringstream out;
    out << "const uint8_t " << symbol << "[] = {";
    for (size_t i = 0; i < bytes.size(); ++i) out << (i % 16 ? " " : "\n    ") << unsigned(bytes[i]) << ",";
    out << "\n};\n\n";
    return out.str();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: str0_compile <output.cpp> <NAME>=<source.txt> ...\n";
        return 2;
    }
    try {
        std::ostringstream arrays, entries;
        for (int i = 2; i < argc; ++i) {
            std::string argument = argv[i];
            size_t equals = argument.find('=');
            if (equals == std::string::npos || equals == 0) throw Failure{"bad argument " + argument};
            std::string name = argument.substr(0, equals);
            std::string symbol = "kTable" + std::to_string(i - 2);
            arrays << CppArray(symbol, BuildTable(ReadSource(argument.substr(equals + 1))));
            entries << "    {\"" << name << "\", " << symbol << "},\n";
        }
        std::ofstream out(argv[1], std::ios::binary);
        out << "// Generated by str0_compile from resources/strings; do not edit.\n"
               "#include \"resources/string_tables.h\"\n\nnamespace {\n\n"
            << arrays.str() << "const BuiltInStringTable kTables[] = {\n" << entries.str()
            << "};\n\n} // namespace\n\n"
               "std::span<const BuiltInStringTable> BuiltInStringTables() { return kTables; }\n";
        if (!out) throw Failure{std::string(argv[1]) + ": cannot write"};
    } catch (const Failure& failure) {
        std::cerr << "str0_compile: " << failure.message << "\n";
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "str0_compile: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
