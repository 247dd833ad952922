/*
 * Resolves a source mask and a destination against the names on disk, then decides and copies one
 * file at a time. CopyFiles splits both paths, lists the matching names, compares the facts of
 * each source and target in ShouldCopy, and hands the accepted pairs to CopyOne, which expands the
 * file through libmspack or copies its bytes. One decompressor serves a whole CopyFiles call and
 * is passed down by reference; ExpandedName makes its own for a single header.
 */
#include "script/file_copy.h"

#include <mspack.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <vector>

#include "platform/file_mask.h"
#include "platform/data_dir.h"
#include "script/script_parser.h"

namespace fs = std::filesystem;

namespace {

// Owns one libmspack decompressor for the length of a scope. Creation can give null, so d is
// tested before use. Pass it by reference: a copy would destroy the same decompressor twice.
struct SzddDecompressor {
    msszdd_decompressor* d = mspack_create_szdd_decompressor(nullptr);
    ~SzddDecompressor() {
        if (d) mspack_destroy_szdd_decompressor(d);
    }
};

struct FileFacts {
    bool exists = false;
    int64_t size = 0;
    int64_t mtime = 0;  // seconds
};

// Anything but a regular file, a directory included, gives the default facts and so counts as
// missing. Times are whole seconds, so two writes within one second look equally old.
FileFacts FactsOf(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return {true, static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtime)};
}

// The header's stored last character, or 0 when the file is not SZDD or has none.
bool ReadSzddHeader(SzddDecompressor& szdd, const std::string& path, char& missingChar) {
    if (!szdd.d) return false;
    msszddd_header* header = szdd.d->open(szdd.d, path.c_str());
    // A null header is the normal answer for a file that is not compressed; CopyOne then falls
    // back to the plain copy.
    if (!header) return false;
    missingChar = header->missing_char;
    szdd.d->close(szdd.d, header);
    return true;
}

bool PlainCopy(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) return false;
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << in.rdbuf();
    // An empty source leaves rdbuf copying nothing, which sets failbit on `out`.
    if (FactsOf(from).size == 0) out.clear();
    // Closing flushes the last buffered bytes, so a write error that appears only then, such as a
    // full disk, still reaches the fail() test below.
    out.close();
    return !out.fail();
}

bool CopyOne(SzddDecompressor& szdd, const std::string& from, const std::string& to) {
    char missing = 0;
    if (ReadSzddHeader(szdd, from, missing))
        return szdd.d->decompress(szdd.d, from.c_str(), to.c_str()) == MSPACK_ERR_OK;
    return PlainCopy(from, to);
}

bool ShouldCopy(TFileCopyMode mode, const FileFacts& source, const FileFacts& target) {
    // A missing target is copied before the mode is looked at. For NEWER, a target at second 99 is
    // replaced by a source at 100, but one at 100 is kept.
    if (!target.exists) return true;
    switch (mode) {
    case fcmAbsent: return false;
    case fcmNewer: return target.mtime < source.mtime;
    case fcmDifferent: return target.mtime != source.mtime || target.size != source.size;
    case fcmAlways: return true;
    case fcmNone: break;
    }
    return false;
}

// The directory and name parts of a script path ("\" or "/" separated).
void SplitPath(const std::string& path, std::string& dir, std::string& name) {
    std::string forward = platform::ToForwardSlashes(path);
    size_t slash = forward.rfind('/');
    dir = slash == std::string::npos ? std::string() : forward.substr(0, slash + 1);
    name = slash == std::string::npos ? forward : forward.substr(slash + 1);
}

// Regular files of `dir` that match the mask, in name order.
std::vector<std::string> MatchingFiles(const std::string& dir, const std::string& mask) {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code, a directory that cannot be opened yields an empty list instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(dir.empty() ? "." : dir, error)) {
        std::string name = entry.path().filename().string();
        if (entry.is_regular_file(error) && platform::MatchesFileMask(name, mask)) names.push_back(name);
    }
    // Directory order is unspecified. Sorting makes it predictable which files were already copied
    // when CopyFiles stops at a failure.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TFileCopyMode FileCopyModeOf(const std::string& upperWord) {
    if (upperWord == "ABSCENT") return fcmAbsent;
    if (upperWord == "NEWER") return fcmNewer;
    if (upperWord == "DIFFERENT") return fcmDifferent;
    if (upperWord == "ALWAYS") return fcmAlways;
    return fcmNone;
}

std::string ExpandedName(const std::string& path, const std::string& name) {
    SzddDecompressor szdd;
    char missing = 0;
    // Only a name ending in "_" is changed: "README.TX_" with a stored "T" becomes "README.TXT".
    if (!ReadSzddHeader(szdd, path, missing) || missing == 0 || name.empty() || name.back() != '_') return name;
    return name.substr(0, name.size() - 1) + missing;
}

int CopyFiles(const std::string& sourceMask, const std::string& destination, TFileCopyMode mode) {
    if (mode == fcmNone) return 0;
    std::string sourceDir, mask, destDir, destName;
    SplitPath(sourceMask, sourceDir, mask);
    SplitPath(destination, destDir, destName);
    sourceDir = sourceDir.empty() ? std::string() : platform::FindFileIgnoreCase(sourceDir);
    if (!sourceDir.empty() && sourceDir.back() != '/') sourceDir += '/';
    std::string foundDest = platform::FindFileIgnoreCase(destDir + destName);
    if (!destName.empty() && fs::is_directory(foundDest)) {  // a directory named without a final "/"
        destDir = foundDest + "/";
        // An empty name makes each file keep its own upper-cased name inside that directory.
        destName.clear();
    } else if (!destDir.empty()) {
        destDir = platform::FindFileIgnoreCase(destDir);
        if (destDir.back() != '/') destDir += '/';
    }
    SzddDecompressor szdd;
    int written = 0;
    for (const std::string& found : MatchingFiles(sourceDir, mask)) {
        std::string source = sourceDir + found;
        bool renamed = UpperAscii(found) != UpperAscii(ExpandedName(source, found));
        std::string target = destDir + (renamed || destName.empty() ? UpperAscii(found) : destName);
        target = platform::FindFileIgnoreCase(target);
        if (!ShouldCopy(mode, FactsOf(source), FactsOf(target))) continue;
        if (!CopyOne(szdd, source, target)) break;
        ++written;
    }
    return written;
}
