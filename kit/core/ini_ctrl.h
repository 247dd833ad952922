#pragma once
// TKitIniCtrl: a holder of settings-location choices; it reads and writes nothing.

#include <cstdint>
#include <string>

#include "kit/core/kit_object.h"
#include "kit/core/kit_paths.h"

enum class TKitIniTarget { itIniFile, itRegistry, itAuto };
enum class TKitRegRootKey { rpClassesRoot, rpCurrentUser, rpLocalMachine, rpUsers, rpCurrentConfig, rpDynData };

class TKitIniCtrl : public TKitComponent {
public:
    TKitIniTarget Target() const { return target_; }
    // itAuto means the registry.
    TKitIniTarget EffectiveTarget() const { return target_ == TKitIniTarget::itAuto ? TKitIniTarget::itRegistry : target_; }
    void SetTarget(TKitIniTarget target) { target_ = target; }
    const std::string& IniFile() const { return iniFile_; }
    // A name without an extension gets ".INI".
    void SetIniFile(const std::string& name);
    TKitPathPrefix IniPrefix() const { return iniPrefix_; }
    void SetIniPrefix(TKitPathPrefix prefix) { iniPrefix_ = prefix; }
    TKitRegRootKey RegRoot() const { return regRoot_; }
    void SetRegRoot(TKitRegRootKey root) { regRoot_ = root; }
    std::string RegPath, User;
    bool NetUser() const { return netUser_; }
    // On: User becomes the logged-on user's name.
    void SetNetUser(bool on);
    bool Common = true;
    bool AlphaCounter() const { return alphaCounter_; }
    // On: MaxEntries is capped at 26.
    void SetAlphaCounter(bool on);
    uint8_t MaxEntries() const { return maxEntries_; }
    // Refused above 26 while AlphaCounter is on.
    void SetMaxEntries(uint8_t count);

protected:
    virtual std::string GetUserName() const;

private:
    TKitIniTarget target_ = TKitIniTarget::itAuto;
    std::string iniFile_;
    TKitPathPrefix iniPrefix_ = TKitPathPrefix::ppWindows;
    TKitRegRootKey regRoot_ = TKitRegRootKey::rpCurrentUser;
    bool netUser_ = false, alphaCounter_ = false;
    uint8_t maxEntries_ = 16;
};

// The name SetLogFile makes of `name`: a blank name is the program's file name
// with ".LOG" for its extension; a name without an extension gets ".LOG"; with
// ppFixed it is used as given, else the prefix folder and the name's file part.
std::string KitLogFileName(const std::string& name, const std::string& programFileName, TKitPathPrefix prefix);
// The extension of a path's file part, with its dot; "" when none.
std::string FileExtension(const std::string& path);
