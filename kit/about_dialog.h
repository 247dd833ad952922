#pragma once
// The about dialog, built at run time (icon, name in large type, version,
// description, copyright, a link line and a small system summary) or as the
// platform's own about box; and the wave sound component.

#include <QDialog>
#include <QIcon>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "kit/core/wave.h"
#include "kit/kit_controls.h"

enum TKitDlgEffect { deNone, deExplode, deExplodeExt };
enum TKitAboutStyle { bsStandard, bsKit };
enum TKitAboutIconStyle { isNone, isStandard, isExtended };

class TKitAboutDlg {
public:
    QString CaptionTitle, CustomButton, Appname, Copyright, Description, Jump, Version;
    TKitDlgEffect Effect = deNone;
    bool ShowHints = true, CaptionFill = false, UseDefault = false;
    QStringList Hints;
    int Colors = 32, AppNameSize = 22;
    TKitAboutStyle Style = bsKit;
    TKitAboutIconStyle IconStyle = isExtended;
    std::function<void(QDialog*)> OnCustomize;
    std::function<void()> OnCustomClick;

    void SetIcon(const QIcon& icon) { icon_ = icon; }
    // With a list set, the dialog's background is the image it chooses.
    TKitImageListLink& ImageLink() { return imageLink_; }
    // Builds and shows the dialog modally, centred on the screen; true when shown.
    bool Execute();
    // The bsKit dialog as Execute shows it, without showing it.
    std::unique_ptr<QDialog> Build() const;

    // Replace the modal run and the opening effect (tests).
    std::function<int(QDialog*)> Runner;
    std::function<void(QDialog*, TKitDlgEffect)> Exploder;

private:
    QString Name() const;
    QPixmap FramedIcon() const;
    QIcon icon_;
    TKitImageListLink imageLink_;
};

// Holds one wave and plays it.
class TKitWaveComp {
public:
    TKitWave& Wave() { return wave_; }
    void SetWave(const TKitWave& wave) { wave_.Assign(&wave); }
    bool Play() const { return wave_.Play(); }
    void Stop() const { TKitWave::Stop(); }
    void LoadFromFile(const std::string& fileName) { wave_.LoadFromFile(fileName); }
    void SaveToFile(const std::string& fileName) const { wave_.SaveToFile(fileName); }

private:
    TKitWave wave_;
};

// A RIFF file of a short tone (8-bit mono, 11025 Hz) with a fade-out.
std::vector<uint8_t> KitToneWave(int hertz, int milliseconds);
