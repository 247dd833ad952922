#pragma once
// "Wave setup": the four event sounds and their switches. A file confirmed in a
// browse dialog and each switch are stored in the settings at once (an empty
// name as "None"); the play buttons play through the main window's sound
// player, every stop button stops it.

#include <array>
#include <string>

#include "app/app_dialog.h"

class QCheckBox;
class QToolButton;
class TOrvFileEdit;
class TKitWaveComp;
struct ProgramSettings;

class TWaveForm : public TAppDialog {
    Q_OBJECT
public:
    TWaveForm(QWidget* parent, ProgramSettings& settings, TKitWaveComp& player, std::string programDir);
    ~TWaveForm() override;

    TOrvFileEdit *eOnConnect, *eOnDisconnect, *eOnFileComplete, *eOnFileFailed;
    std::array<QToolButton*, 4> Waves{}, Stops{};  // Wave1-Wave4, Stop1-Stop4
    QCheckBox *OnConn, *OnDisConn, *OnComp, *OnFailed;

    // Plays the file named in edit `index` (0-3) when it exists; false otherwise.
    bool PlayFile(int index);

private:
    ProgramSettings& settings_;
    TKitWaveComp& player_;
    std::string programDir_;
};
