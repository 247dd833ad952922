/*
 * Keeps the settings choices consistent as they are set and builds log file names. Both file name
 * routines use FileExtension to decide whether a default extension is needed.
 */
#include "kit/core/ini_ctrl.h"

#include "kit/core/sys_info.h"

std::string FileExtension(const std::string& path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "/a.d/log" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return path.substr(dot);
}

void TKitIniCtrl::SetIniFile(const std::string& name) {
    iniFile_ = name;
    if (!IsBlank(name) && FileExtension(name).empty()) iniFile_ += ".INI";
}

void TKitIniCtrl::SetNetUser(bool on) {
    netUser_ = on;
    if (on) User = GetUserName();
}

void TKitIniCtrl::SetAlphaCounter(bool on) {
    alphaCounter_ = on;
    // Lowers the limit only; switching the counter off later does not restore the old value.
    if (on && maxEntries_ > 26) maxEntries_ = 26;
}

void TKitIniCtrl::SetMaxEntries(uint8_t count) {
    if (alphaCounter_ && count > 26) return;
    maxEntries_ = count;
}

std::string TKitIniCtrl::GetUserName() const { return ReadUserName(); }

std::string KitLogFileName(const std::string& name, const std::string& programFileName, TKitPathPrefix prefix) {
    std::string result = name;
    if (IsBlank(result)) {
        std::string ext = FileExtension(programFileName);
        result = programFileName.substr(0, programFileName.size() - ext.size()) + ".LOG";
    } else if (IsBlank(FileExtension(result))) {
        result += ".LOG";
    }
    if (prefix == TKitPathPrefix::ppFixed) return result;
    size_t slash = result.find_last_of('/');
    std::string filePart = slash == std::string::npos ? result : result.substr(slash + 1);
    // The cast relies on TKitPathPrefix following GetPrefixDir's numbering. Any folder in the name
    // is dropped here.
    return GetPrefixDir(int(prefix), true) + filePart;
}
