// vtdump: feeds a byte stream through one emulation and prints the resulting page.
//
// usage: vtdump [-e none|ansi|vt52|vt100|ansibbs|vt220] [-R rows] [-C cols] [-P page]
//               [-a] [-s] [-h|--help] [FILE]
//   -a  also print each row's colours (hex, background then foreground) and attributes
//   -s  also print the scroll-back rows above the page
// Reads stdin without FILE. Bytes outside printable ASCII show as \xHH. The cursor
// (page row and column, 1-based) and the replies to the host (hex) follow the page.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "terminal/emulator.h"
#include "terminal/screen_buffer.h"

namespace {

// A name's position in the list is cast to the enum, so "vt100" gives the value 3; the list must
// stay in the order of TEmulatorType. An unknown name leaves type untouched.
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

// Drops trailing spaces, then escapes what is not printable ASCII. The backslash is escaped too,
// so a \x in the output can't be mistaken for text from the stream: the bytes a\b come out as
// a\x5Cb.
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

// Two digits per byte and no trimming, so the value for column k (from 0) starts at character 2k
// of the line.
std::string Hex(const uint8_t* p, int n) {
    std::string out;
    char hex[4];
    for (int i = 0; i < n; ++i) {
        std::snprintf(hex, sizeof hex, "%02X", p[i]);
        out += hex;
    }
    return out;
}

// row indexes the whole buffer, scroll-back included, while number is just the figure printed;
// main passes different values for page rows.
void PrintRow(const TBuffer& buf, int row, const char* label, int number, bool attrs) {
    std::printf("%s%3d|%s\n", label, number, Printable(buf.RowChars(row), buf.Columns()).c_str());
    if (!attrs) return;
    std::printf("  col|%s\n", Hex(buf.RowColours(row), buf.Columns()).c_str());
    std::printf("  att|%s\n", Hex(buf.RowAttribs(row), buf.Columns()).c_str());
}

constexpr const char* kUsage =
    "usage: vtdump [-e none|ansi|vt52|vt100|ansibbs|vt220] [-R rows] [-C cols] [-P page] [-a] [-s] [FILE]\n"
    "  -e  the emulation (vt100)\n"
    "  -R  buffer rows (200), -C columns (80, at most 133), -P page rows (25)\n"
    "  -a  also print each row's colours and attributes\n"
    "  -s  also print the scroll-back rows above the page\n"
    "  -h, --help  show this text\n"
    "Reads stdin without FILE.\n";

// The result is main's exit status for a usage error; requested help goes to stdout with status 0
// instead.
int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// A whole number for an option, or a message naming the option.
bool ParseCount(char option, const char* text, int& value) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // reject a good number.
    errno = 0;
    const long number = std::strtol(text, &end, 10);
    // end == text catches text without digits, and *end catches a tail, as in "25x". value is
    // written only after all checks pass, so a refused option leaves the default in place.
    if (end == text || *end != '\0' || errno == ERANGE || number < 0 || number > 65535) {
        std::fprintf(stderr, "vtdump: -%c needs a whole number from 0 to 65535, not \"%s\"\n", option, text);
        return false;
    }
    value = static_cast<int>(number);
    return true;
}

// The whole of a file (or stdin for fd 0); false with a message naming it.
bool ReadAll(int fd, const char* name, std::string& data) {
    struct stat info {};
    // Opening a directory read-only succeeds, so main's open does not catch one. If fstat itself
    // fails, the read below reports the error.
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fprintf(stderr, "vtdump: %s: %s\n", name, std::strerror(EISDIR));
        return false;
    }
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n == 0) return true;
        // A signal that interrupts the read is no failure; the same read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::fprintf(stderr, "vtdump: %s: %s\n", name, std::strerror(errno));
            return false;
        }
        data.append(chunk, static_cast<size_t>(n));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Help is looked for before getopt runs, because h is not in its option string. The scan stops
    // at "--", so a file named -h can still be given after it.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) break;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    TEmulatorType type = etVT100;
    int rows = 200, cols = 80, page = 25;
    bool attrs = false, scrollback = false;
    int opt;
    while ((opt = getopt(argc, argv, "e:R:C:P:as")) != -1) {
        switch (opt) {
        case 'e':
            if (!ParseEmulation(optarg, type)) {
                std::fprintf(stderr, "vtdump: -e needs none, ansi, vt52, vt100, ansibbs or vt220, not \"%s\"\n",
                             optarg);
                return 2;
            }
            break;
        case 'R': if (!ParseCount('R', optarg, rows)) return 2; break;
        case 'C': if (!ParseCount('C', optarg, cols)) return 2; break;
        case 'P': if (!ParseCount('P', optarg, page)) return 2; break;
        case 'a': attrs = true; break;
        case 's': scrollback = true; break;
        // getopt has already printed its own message for an unknown option or a missing value; the
        // usage text follows it.
        default: return Usage();
        }
    }
    std::string data;
    if (optind < argc) {
        const int fd = ::open(argv[optind], O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "vtdump: %s: %s\n", argv[optind], std::strerror(errno));
            return 1;
        }
        const bool read = ReadAll(fd, argv[optind], data);
        ::close(fd);
        if (!read) return 1;
    } else if (!ReadAll(0, "standard input", data)) {
        return 1;
    }
    TBuffer buf(200, 80);
    // ParseCount checks one number at a time, so limits that involve several are left to Resize:
    // -R 600 -C 133 passes there, but 79800 cells exceed 65535. A nonzero result means the size
    // was refused.
    if (buf.Resize(rows, cols, page) != 0) {
        std::fprintf(stderr,
                     "vtdump: size refused: -R %d -C %d -P %d (columns 1 to 133, page rows 1 to the rows, "
                     "rows x columns at most 65535)\n",
                     rows, cols, page);
        return 1;
    }
    auto emu = CreateEmulator();
    emu->EmuType = type;
    // The buffer gets a plain pointer while emu keeps ownership, so emu has to live through
    // ProcessBlock.
    buf.SetEmulator(emu.get());
    std::string replies;
    // Must be set before ProcessBlock, as the replies arise while the input is processed. They are
    // gathered here and printed after the page.
    buf.ReplySink = [&](const uint8_t* p, size_t n) { replies.append(reinterpret_cast<const char*>(p), n); };
    buf.ProcessBlock(reinterpret_cast<const uint8_t*>(data.data()), data.size());

    if (scrollback) {
        // Rows 0 to PageTop() - 1 lie above the page; they are numbered from 1 and marked "s" to
        // tell them from page rows.
        for (int r = 0; r < buf.PageTop(); ++r) PrintRow(buf, r, "s", r + 1, attrs);
    }
    for (int r = 0; r < buf.PageHeight(); ++r) PrintRow(buf, buf.PageTop() + r, "", r + 1, attrs);
    // CursorRow counts from the top of the buffer, so PageTop is taken off first: buffer row 180
    // with the page at 175 prints as 6.
    std::printf("cursor %d %d\n", buf.CursorRow() - buf.PageTop() + 1, buf.CursorCol() + 1);
    std::printf("replies %s\n",
                Printable(reinterpret_cast<const uint8_t*>(replies.data()), static_cast<int>(replies.size())).c_str());
    return 0;
}
