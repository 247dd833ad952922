/*
 * Sets up a sound file and a switch for each of four events and plays the files on request. The
 * constructor builds the four rows in one loop and gives the controls handlers that write through
 * pointers into the settings, so the settings must outlive the form. PlayFile takes the name from
 * the edit, not from the settings, and one player serves every row.
 */
#include "app/wave_form.h"

#include <filesystem>

#include <QCheckBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/path_helpers.h"
#include "app/core/program_settings.h"
#include "kit/about_dialog.h"
#include "kit/saving_controls.h"
#include "platform/qt/ui_text.h"

TWaveForm::TWaveForm(QWidget* parent, ProgramSettings& settings, TKitWaveComp& player, std::string programDir)
    : TAppDialog(parent, "Wave setup", 27, AltOk | AltHelp, true),
      settings_(settings),
      player_(player),
      programDir_(std::move(programDir)) {
    // The arrays run in parallel, and one index stands for the same event in each: 2 joins
    // OnFileComplete, UseOnFileCompleteWav, "eOnFileComplete" and "OnComp". A change of order has
    // to be made in all of them, in the member assignments after the loop and in PlayFile.
    std::string* files[] = {&settings.OnConnectWav, &settings.OnDisConnectWav, &settings.OnFileComplete,
                            &settings.OnFileFailed};
    bool* switches[] = {&settings.UseOnConnectWav, &settings.UseOnDisConnectWav, &settings.UseOnFileCompleteWav,
                        &settings.UseOnFileErrorWav};
    const char* editNames[] = {"eOnConnect", "eOnDisconnect", "eOnFileComplete", "eOnFileFailed"};
    const char* boxNames[] = {"OnConn", "OnDisConn", "OnComp", "OnFailed"};
    const char* captions[] = {"On Connect", "On Disconnect", "On file transfer complete", "On file transfer failed"};
    TOrvFileEdit* edits[4];
    QCheckBox* boxes[4];
    auto* grid = new QGridLayout;
    for (int i = 0; i < 4; ++i) {
        boxes[i] = new QCheckBox(captions[i], this);
        boxes[i]->setObjectName(boxNames[i]);
        boxes[i]->setChecked(*switches[i]);
        // The handler copies this pointer because the `switches` array is gone once the
        // constructor returns, while the setting it points to stays.
        bool* value = switches[i];
        connect(boxes[i], &QCheckBox::toggled, this, [value](bool on) { *value = on; });
        edits[i] = new TOrvFileEdit(this);
        edits[i]->setObjectName(editNames[i]);
        // The names are kept in the program's settings, so the control's own loading and saving
        // are turned off.
        edits[i]->AutoLoad = edits[i]->AutoSave = false;
        edits[i]->Filemask = "Wave files|*.wav|All Files|*.*";
        edits[i]->SetText(FileNameText(*files[i]));
        std::string* file = files[i];
        // An empty choice is stored as "None", a word that PlayFile treats as no sound.
        edits[i]->OnAfterDirSel = [file](QObject*, QString& chosen) {
            *file = chosen.isEmpty() ? std::string("None") : FileNameBytes(chosen);
        };
        Waves[i] = new QToolButton(this);
        Waves[i]->setObjectName(QString("Wave%1").arg(i + 1));
        Waves[i]->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
        Waves[i]->setToolTip("Play");
        // `i` is captured by value, so each button keeps the number of its own row.
        connect(Waves[i], &QToolButton::clicked, this, [this, i] { PlayFile(i); });
        Stops[i] = new QToolButton(this);
        Stops[i]->setObjectName(QString("Stop%1").arg(i + 1));
        Stops[i]->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
        Stops[i]->setToolTip("Stop");
        connect(Stops[i], &QToolButton::clicked, this, [this] { player_.Stop(); });
        // Each event takes two grid rows, the switch above its file and buttons: i = 3 uses rows 6
        // and 7. The switch spans the three columns below it.
        grid->addWidget(boxes[i], 2 * i, 0, 1, 3);
        grid->addWidget(edits[i], 2 * i + 1, 0);
        grid->addWidget(Waves[i], 2 * i + 1, 1);
        grid->addWidget(Stops[i], 2 * i + 1, 2);
    }
    grid->setColumnStretch(0, 1);
    eOnConnect = edits[0];
    eOnDisconnect = edits[1];
    eOnFileComplete = edits[2];
    eOnFileFailed = edits[3];
    OnConn = boxes[0];
    OnDisConn = boxes[1];
    OnComp = boxes[2];
    OnFailed = boxes[3];
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(ButtonRow(true, false, true));
    resize(460, height());
}

// Nothing changes the process's directory here, so there is nothing to put back.
TWaveForm::~TWaveForm() = default;

// The index is not checked and must be 0 to 3. A false result covers an empty name, "None", a path
// that is no regular file and a file the player cannot load; none of them shows a message.
bool TWaveForm::PlayFile(int index) {
    const TOrvFileEdit* edits[] = {eOnConnect, eOnDisconnect, eOnFileComplete, eOnFileFailed};
    const std::string name = FileNameBytes(edits[index]->Edit()->text());
    if (name.empty() || name == "None") return false;
    const std::string path = FullPathName(name, programDir_);
    // With an error code the check returns false on a file system error, such as a directory that
    // cannot be read, instead of throwing.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return false;
    try {
        player_.LoadFromFile(path);
    } catch (const std::exception&) {
        return false;  // not a sound file: nothing plays
    }
    // Reached only after a successful load, so a failed one never starts playback.
    player_.Play();
    return true;
}
