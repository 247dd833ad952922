// Stand-ins for members of the connection roads that the phonebook calls,
// until those land.

#include "app/main_form.h"
#include "app/message_box.h"

bool TMainform::EditLineSettings(PhoneRecord&) {
    ShowMessageBox(this, QMessageBox::Information, "Comport parameters is not available yet.");
    return false;
}
