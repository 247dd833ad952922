#pragma once
// A pseudo-terminal pair for tests that need a real line: the program opens the
// slave by its path (through VEXA_COM<n>), the test talks on the master.

#include <cstdint>
#include <string>

class PtyPair {
public:
    PtyPair();  // both ends raw; the slave end is not held open
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int Master() const { return master_; }
    const std::string& SlavePath() const { return slavePath_; }
    // Points COM<n> at the slave for the port component.
    void MapComNumber(int n) const;

    // Closes the test's end, as a far end that goes away does.
    void CloseMaster();

    // Writes everything (waiting up to timeoutMs for room); false on error or time-out.
    bool WriteAll(const std::string& bytes, int timeoutMs = 10000);
    // Reads until `count` bytes arrived or timeoutMs passed without any progress.
    std::string ReadCount(size_t count, int timeoutMs = 10000);

private:
    int master_ = -1;
    int slaveKeep_ = -1;
    std::string slavePath_;
};
