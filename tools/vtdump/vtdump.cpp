// vtdump: feeds a byte stream through one emulation and prints the resulting page.
//
// usage: vtdump [-e none|ansi|vt52|vt100|ansibbs|vt220] [-R rows] [-C cols] [-P page]
//               [-a] [-s] [FILE]
//   -a  also print each row's colours (hex, background then foreground) and attributes
//   -s  also print the scroll-back rows above the page
// Reads stdin without FILE. Bytes outside printable ASCII show as \xHH. The cursor
// (page row and column, 1-based) and the replies to the host (hex) follow the page.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "terminal/emulator.h"
#include "terminal/screen_buffer.h"

namespace {

bool ParseEmulation(const std::string& name, TEmulatorType& type) {
    static const char* const names[] = {"none", "ansi", "vt52", "vt100", "ansibbs", "vt220"};
    for (int i = 0; i < 6; ++i) {
        if (name == names[i]) {
            type = static_cast<TEmulatorType>(i);
            return true;
        }
    }
    return false;
}

std::string Printable(const uint8_t* p, int n) {
    while (n > 0 && p[n - 1] == ' ') --n;
    std::string out;
    char hex[8];
    for (int i = 0; i < n; ++i) {
        if (p[i] >= 32 && p[i] < 127 && p[i] != '\\') {
            out += static_cast<char>(p[i]);
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02X", p[i]);
            out += hex;
        }
    }
    return out;
}

std::string Hex(const uint8_t* p, int n) {
    std::string out;
    char hex[4];
    for (int i = 0; i < n; ++i) {
        std::snprintf(hex, sizeof hex, "%02X", p[i]);
        out += hex;
    }
    return out;
}

void PrintRow(const TBuffer& buf, int row, const char* label, int number, bool attrs) {
    std::printf("%s%3d|%s\n", label, number, Printable(buf.RowChars(row), buf.Columns()).c_str());
    if (!attrs) return;
    std::printf("  col|%s\n", Hex(buf.RowColours(row), buf.Columns()).c_str());
    std::printf("  att|%s\n", Hex(buf.RowAttribs(row), buf.Columns()).c_str());
}

int Usage() {
    std::fprintf(stderr, "usage: vtdump [-e none|ansi|vt52|vt100|ansibbs|vt220] [-R rows] [-C cols] "
                         "[-P page] [-a] [-s] [FILE]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    TEmulatorType type = etVT100;
    int rows = 200, cols = 80, page = 25;
    bool attrs = false, scrollback = false;
    int opt;
    while ((opt = getopt(argc, argv, "e:R:C:P:as")) != -1) {
        switch (opt) {
        case 'e':
            if (!ParseEmulation(optarg, type)) return Usage();
            break;
        case 'R': rows = std::atoi(optarg); break;
        case 'C': cols = std::atoi(optarg); break;
        case 'P': page = std::atoi(optarg); break;
        case 'a': attrs = true; break;
        case 's': scrollback = true; break;
        default: return Usage();
        }
    }
    std::string data;
    if (optind < argc) {
        std::ifstream in(argv[optind], std::ios::binary);
        if (!in) {
            std::perror(argv[optind]);
            return 1;
        }
        data.assign(std::istreambuf_iterator<char>(in), {});
    } else {
        data.assign(std::istreambuf_iterator<char>(std::cin), {});
    }
    TBuffer buf(200, 80);
    if (buf.Resize(rows, cols, page) != 0) {
        std::fprintf(stderr, "vtdump: size refused (columns at most 133, rows x columns at most 65535)\n");
        return 1;
    }
    auto emu = CreateEmulator();
    emu->EmuType = type;
    buf.SetEmulator(emu.get());
    std::string replies;
    buf.ReplySink = [&](const uint8_t* p, size_t n) { replies.append(reinterpret_cast<const char*>(p), n); };
    buf.ProcessBlock(reinterpret_cast<const uint8_t*>(data.data()), data.size());

    if (scrollback) {
        for (int r = 0; r < buf.PageTop(); ++r) PrintRow(buf, r, "s", r + 1, attrs);
    }
    for (int r = 0; r < buf.PageHeight(); ++r) PrintRow(buf, buf.PageTop() + r, "", r + 1, attrs);
    std::printf("cursor %d %d\n", buf.CursorRow() - buf.PageTop() + 1, buf.CursorCol() + 1);
    std::printf("replies %s\n",
                Printable(reinterpret_cast<const uint8_t*>(replies.data()), static_cast<int>(replies.size())).c_str());
    return 0;
}
