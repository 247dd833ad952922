#pragma once
// The protocol status window: every figure of the running transfer, a block
// meter and a Cancel button, shown by the protocol component's status messages.

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <map>
#include <string>

#include "transfer/protocol_partners.h"
#include "transfer/status_snapshot.h"
#include "transfer/ui/zidi_meter.h"

class TStandardDisplay : public QDialog {
public:
    explicit TStandardDisplay(QWidget* parent = nullptr);

    TZidiCustomProtocol* Protocol() const { return protocol_; }
    void SetProtocol(TZidiCustomProtocol* protocol) { protocol_ = protocol; }
    // Fills every value from the snapshot.
    void UpdateValues(const ProtocolStatusSnapshot& snapshot);
    // The value shown beside a label ("Protocol:", ...); empty for an unknown label.
    QString ValueText(const QString& label) const;

    // Centred on the screen each time it is shown (the default), or left where it is.
    void SetCentred(bool on) { centred_ = on; }
    TZidiMeter* Meter() const { return meter_; }
    QPushButton* CancelButton() const { return cancel_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void CancelClick();

    TZidiCustomProtocol* protocol_ = nullptr;
    bool centred_ = true;
    std::map<QString, QLabel*> values_;
    TZidiMeter* meter_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

class TZidiProtocolStatus : public TZidiAbstractStatus {
public:
    explicit TZidiProtocolStatus(QWidget* formParent = nullptr);
    ~TZidiProtocolStatus() override;

    void UpdateDisplay(bool first, bool last) override;
    void Notification(TZidiCustomProtocol* protocol, bool removing) override;
    TStandardDisplay* Display() const { return form_; }

protected:
    void CreateDisplay() override;
    void DestroyDisplay() override;
    void ApplyToDisplay() override;

private:
    QWidget* formParent_;
    TStandardDisplay* form_ = nullptr;
};
