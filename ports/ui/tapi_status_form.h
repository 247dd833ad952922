#pragma once
// "Call Progress": the window of the telephony device's status reports (who is
// dialled or calling, the line, the attempt, nine status lines and Cancel),
// and the display component that shows each report in it.

#include <array>
#include <string>

#include <QDialog>

#include "ports/tapi/tapi_status.h"
#include "ports/tapi/tapi_status_lines.h"

class QLabel;
class QPushButton;

class TZidiStandardTapiDisplay : public QDialog {
    Q_OBJECT
public:
    explicit TZidiStandardTapiDisplay(QWidget* parent = nullptr);

    TZidiCustomTapiDevice* Device() const { return device_; }
    void SetDevice(TZidiCustomTapiDevice* device) { device_ = device; }
    // Centred on the screen each time it is shown, or left where it is.
    void SetCentred(bool on) { centred_ = on; }
    bool Centred() const { return centred_; }

    // Shows the status lines.
    void ShowLines(const TTapiStatusLines& lines);

    QLabel* dpLabel1;  // "Dialing:" or "Answering -"
    QLabel* dpDialing;
    QLabel* dpUsing;
    QLabel* dpAttempt;
    QLabel* dpTotalAttempts;
    std::array<QLabel*, TTapiStatusLines::kLineCount> dpStat{};
    QPushButton* CancelButton;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void CancelClick();

    TZidiCustomTapiDevice* device_ = nullptr;
    bool centred_ = true;
};

class TZidiTapiStatus : public TZidiAbstractTapiStatus {
public:
    // The form is made at once; `formParent` owns it as a Qt window when given.
    explicit TZidiTapiStatus(TZidiBaseComponent* owner = nullptr, QWidget* formParent = nullptr);
    ~TZidiTapiStatus() override;

    void UpdateDisplay(bool first, bool last, int device, int message, int param1, int param2,
                       int param3) override;
    void CreateDisplay() override;
    void DestroyDisplay() override;

    TZidiStandardTapiDisplay* Display() const { return form_; }
    const TTapiStatusLines& StatusLines() const { return lines_; }

protected:
    bool DisplayExists() const override { return form_ != nullptr; }
    void ApplyToDisplay() override;

private:
    void ShowCallFacts();

    QWidget* formParent_;
    TZidiStandardTapiDisplay* form_ = nullptr;
    TTapiStatusLines lines_;
};
