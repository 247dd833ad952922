#pragma once
// "Comport parameters": the line settings of the direct-connect road (speed,
// parity, data and stop bits, flow control, XON/XOFF codes and the modem
// initialisation string), as a plain form over one value record.

#include <string>

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QLineEdit;

struct TComportParams {
    int Baud = 7;      // index into the baud-rate list
    int DataBits = 0;  // 0 = 8 bits ... 3 = 5 bits
    int StopBits = 0;  // 0 = 1 bit, 1 = 2 bits
    int Parity = 0;    // none, odd, even, mark, space
    bool DtrDsr = false, RtsCts = true, SoftwareTransmit = false, SoftwareReceive = false;
    std::string Xon = "17", Xoff = "19", Init = "ATZ";
};

class TComportParamsDialog : public QDialog {
    Q_OBJECT
public:
    explicit TComportParamsDialog(const TComportParams& values, QWidget* parent = nullptr);
    TComportParams Values() const;

    QButtonGroup *BaudGroup, *DataGroup, *StopGroup, *ParityGroup;
    QCheckBox *DtrDsrBox, *RtsCtsBox, *TransmitBox, *ReceiveBox;
    QLineEdit *XonEdit, *XoffEdit, *InitEdit;
};
