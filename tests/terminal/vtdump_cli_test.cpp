// The vtdump tool as a user runs it: odd arguments and unreadable input give a
// message and an exit code, never an abort.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

// Runs the built tool through a shell once per table row, then compares its exit code and the
// start of its merged output with what that row expects.
struct ToolRun {
    int code;
    std::string output;  // stdout and stderr together
};

ToolRun RunVtdump(const std::string& arguments) {
    // The shell parses this string, so a row's arguments may carry redirections such as "<
    // /dev/null", which gives the tool empty input.
    const std::string command = std::string(VEXA_BINARY_DIR) + "/tools/vtdump/vtdump " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    // A code of -1 remains only if the pipe can't be opened.
    ToolRun run{-1, {}};
    if (!pipe) return run;
    char chunk[4096];
    // Reads to end of file before pclose, so a long output can't leave the tool stuck on a full
    // pipe.
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) run.output.append(chunk, n);
    const int status = pclose(pipe);
    // Death by signal maps to 128 plus its number, as shells report it: SIGABRT (6) gives 134,
    // which matches no row.
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

TEST(Vtdump, OddArgumentsAndInputsGiveAMessage) {
    struct Case {
        std::string arguments;
        int code;
        std::string output;  // what the output starts with
    };
    // Bad option values exit with 2, unreadable input or a refused size with 1.
    const Case cases[] = {
        {"--help", 0, "usage: vtdump"},
        {"-h", 0, "usage: vtdump"},
        {"/tmp", 1, "vtdump: /tmp: Is a directory\n"},
        {"/no/such/file", 1, "vtdump: /no/such/file: No such file or directory\n"},
        {"-R abc < /dev/null", 2, "vtdump: -R needs a whole number from 0 to 65535, not \"abc\"\n"},
        {"-C 12x < /dev/null", 2, "vtdump: -C needs a whole number from 0 to 65535, not \"12x\"\n"},
        {"-P -1 < /dev/null", 2, "vtdump: -P needs a whole number from 0 to 65535, not \"-1\"\n"},
        {"-e vt999 < /dev/null", 2, "vtdump: -e needs none, ansi, vt52, vt100, ansibbs or vt220, not \"vt999\"\n"},
        {"-C 134 < /dev/null", 1, "vtdump: size refused: -R 200 -C 134 -P 25"},
        {"-R 3 -P 2 -C 5 < /dev/null", 0, "  1|\n  2|\ncursor 1 1\nreplies \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = RunVtdump(c.arguments);
        EXPECT_EQ(run.code, c.code) << run.output;
        // Output shorter than the expected prefix fails the comparison, since substr stops at its
        // end.
        EXPECT_EQ(run.output.substr(0, c.output.size()), c.output);
    }
}

}  // namespace
