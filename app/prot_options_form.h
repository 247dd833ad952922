#pragma once
// "File transfer protocol options": the general, Kermit, ZMODEM and ASCII
// options. Loads every control from the values given; Values() reads them
// back, with a number edit that holds no number taking its usual value.

#include "app/app_dialog.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
struct ProgramSettings;

// The values the dialog edits (as the settings keep them).
struct TProtOptionValues {
    bool HonorDirectory = false, IncludeDirectory = false, RTSLowForWrite = false, AbortNoCarrier = false;
    int WriteFailAction = 3;
    bool ZmodemOptionOverride = false, ZmodemSkipNoFile = false, ZmodemRecover = false, Zmodem8K = false;
    int ZmodemFileOption = 4;
    int KermitMaxLen = 94, KermitMaxWindows = 0, KermitTimeoutSecs = 5;
    int AsciiCharDelay = 0, AsciiLineDelay = 0, AsciiCRTranslation = 0, AsciiLFTranslation = 0,
        AsciiEOFTimeout = 5;
    bool AutoZmodem = true, LaunchApp = false;

    static TProtOptionValues From(const ProgramSettings& settings);
    void StoreIn(ProgramSettings& settings) const;
};

class TProtOptions : public TAppDialog {
    Q_OBJECT
public:
    TProtOptions(QWidget* parent, const TProtOptionValues& values, bool showHints);
    TProtOptionValues Values() const;

    QComboBox *gWriteFail, *zFileManagment, *sCRTrans, *sLFTrans;
    QCheckBox *gHonorDirectory, *gIncludeDirectory, *gRTSLowForWrite, *gAbortNoCarrier, *Launch1, *zOptionOverride,
        *zSkipNoFile, *zRecover, *z8K, *Autoz;
    QLineEdit *kBlockLen, *kWindows, *kTimeout, *sInterCharDelay, *sInterLineDelay, *sEOFTimeout;

private:
    void DoHints(bool show);
};
