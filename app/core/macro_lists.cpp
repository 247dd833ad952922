/*
 * Loads a macro list and accepts it when it has exactly the expected number of lines; otherwise
 * the caller gets blank lines, and an existing file is backed up before it is removed.
 */
#include "app/core/macro_lists.h"

#include <filesystem>

#include "platform/data_dir.h"

MacroListLoad LoadMacroList(TLineListFile& file, const std::string& dir, const std::string& name) {
    const std::string path = platform::FindFileIgnoreCase(dir + name);
    file.Load(path);
    MacroListLoad result;
    if (static_cast<int>(file.Lines().size()) == kMacroLines) {
        result.state = MacroListState::Loaded;
        result.lines = file.Lines();
        return result;
    }
    result.lines.assign(kMacroLines, "");
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return result;
    result.state = MacroListState::Corrupted;
    const std::string backup = path + ".bak";
    if (std::filesystem::copy_file(path, backup, std::filesystem::copy_options::overwrite_existing, error)) {
        result.backup = backup;
        std::filesystem::remove(path, error);
        // With the file removed, this load empties the file object, so a later save compares with
        // no lines.
        file.Load(path);
    }
    return result;
}
