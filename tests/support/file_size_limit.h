#pragma once
// A full disk for a test: while a FileSizeLimit lives, the process cannot make
// a file larger than the limit; a write past it fails (SIGXFSZ is ignored
// meanwhile) instead of ending the process.

#include <sys/resource.h>

#include <csignal>

namespace test_support {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : previousHandler_(std::signal(SIGXFSZ, SIG_IGN)) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limit{bytes, saved_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    void (*previousHandler_)(int);
    rlimit saved_{};
};

// What `write` returns, run under a limit of `bytes`.
template <typename F>
auto UnderFileSizeLimit(rlim_t bytes, F&& write) {
    FileSizeLimit limit(bytes);
    return write();
}

}  // namespace test_support
