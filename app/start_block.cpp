/*
 * Creates the program's forms, links them to the main window and frees them again. A QApplication
 * must exist before CreateProgramForms runs, since the kit object is made its child.
 */
#include "app/start_block.h"

#include <cstdlib>

#include <QApplication>
#include <QWidget>

#include "app/icon_form.h"
#include "app/look_form.h"
#include "app/mac_form.h"
#include "app/main_form.h"
#include "app/telnet_form.h"
#include "kit/kit_application.h"

namespace {

// A variable that is set but empty counts as not set.
bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

TProgramForms CreateProgramForms(std::vector<std::string> parameters) {
    QCoreApplication::setApplicationName(kApplicationTitle);
    // The kit's process-wide object comes before any form; the application frees it.
    if (!TKitApplication::Instance()) new TKitApplication();
    TKitApplication::Instance()->setParent(qApp);
    TProgramForms forms;
    // Comes first because the macro and icon forms are built from it.
    forms.Mainform = new TMainform(std::move(parameters));
    forms.MacForm = new TMacForm(forms.Mainform->MacroHost());
    auto* lookform = new TLookform();
    forms.Lookform = lookform;
    auto* icons = new TIMForm(*forms.Mainform);
    forms.IMForm = icons;
    forms.Mainform->IMForm = icons;
    auto* telnetfrm = new TTelnetfrm();
    forms.Telnetfrm = telnetfrm;
    forms.Mainform->MacForm = forms.MacForm;
    forms.Mainform->Lookform = lookform;
    forms.Mainform->Telnetfrm = telnetfrm;
    TKitApplication::Instance()->SetMainForm(forms.Mainform);
    return forms;
}

void FreeProgramForms(TProgramForms& forms) {
    // The other forms are deleted separately, as the main window holds only pointers to them.
    // Clearing the struct afterwards makes a second call harmless, since deleting null does
    // nothing.
    delete forms.Mainform;
    for (QWidget* form : {forms.MacForm, forms.Lookform, forms.IMForm, forms.Telnetfrm}) delete form;
    forms = TProgramForms{};
}

// Looks only at the environment and does not try to connect to a display.
bool DisplayAvailable() { return Set("QT_QPA_PLATFORM") || Set("DISPLAY") || Set("WAYLAND_DISPLAY"); }
