// The windows the roads open, as replaceable members that tests answer: the
// phonebook window, the port choice and the host look-up.
#include "app/main_form.h"

#include <QApplication>
#include <QRadioButton>
#include <QDialog>
#include <QLineEdit>

#include "app/dir_com_form.h"
#include "app/look_form.h"
#include "app/phone_form.h"
#include "app/message_box.h"
#include "app/window_helpers.h"
#include "platform/qt/ui_text.h"

namespace {



// Serial or TCP/IP, a COM port, an address and a port.

}  // namespace

void TMainform::InstallStandIns() {
    ShowPhoneBookWindow = [this](std::vector<std::string>& queue) {
        DialQueue.clear();
        TPhone phone(*this, this);
        const int result = RunModal(&phone);
        queue = DialQueue;
        return result;
    };
    SelectComport = [this](ComportChoice& choice) {
        TDirComForm form(this, TapiDevices, Settings);
        (choice.Serial ? form.ComRad : form.TCPIPRad)->setChecked(true);
        form.IP->setText(UiText(choice.Ip));
        form.Port->setText(UiText(choice.Port));
        // The port whose number is the stored one, else the first.
        int chosen = form.Box->Count() > 0 ? 0 : -1;
        for (int i = 0; i < form.Box->Count(); ++i)
            if (form.Box->ItemText(i).mid(3).toInt() == choice.ComNumber) chosen = i;
        if (chosen >= 0) form.Box->SetItemIndex(chosen);
        if (RunModal(&form) != QDialog::Accepted) return false;
        choice.Serial = form.ComRad->isChecked();
        choice.ComNumber = form.Box->ItemIndex() >= 0 ? form.Box->ItemText(form.Box->ItemIndex()).mid(3).toInt() : 0;
        choice.Ip = UiBytes(form.IP->text());
        choice.Port = UiBytes(form.Port->text());
        return true;
    };
    LookupWindow = [this](const std::string& host) {
        if (!Lookform) Lookform = new TLookform(this);
        Lookform->HostName = host;
        const int result = RunModal(Lookform);
        lookupProblem_ = Lookform->Problem();
        Comport.SetWsAddress(Lookform->Address());
        return result != kLookupCancelled;
    };
}

