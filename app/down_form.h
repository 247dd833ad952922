#pragma once
// "File Transfer Protocol": the protocol choice. The opener preselects the
// item (protocol type - 1) and reads it back on OK; OK needs a selection, so
// "no protocol" never comes back from it.

#include "app/app_dialog.h"

class TDownForm : public TAppDialog {
    Q_OBJECT
public:
    explicit TDownForm(QWidget* parent);
    TRadioGroup* ProtGroup;
    // The protocol type chosen (item + 1), 0 when none is selected.
    int ProtocolType() const { return ProtGroup->ItemIndex() + 1; }
    void SetProtocolType(int type);

private:
    void UpdateOk();
};
