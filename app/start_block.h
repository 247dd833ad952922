#pragma once
// The program's start: the application title, then the forms in their order
// (the main window first). The caller shows the main window and runs the loop.

#include <string>
#include <vector>

class QWidget;
class TMainform;

struct TProgramForms {
    TMainform* Mainform = nullptr;
    QWidget* MacForm = nullptr;    // "Macros"
    QWidget* Lookform = nullptr;   // "Please Wait"
    QWidget* IMForm = nullptr;     // "Session Icons"
    QWidget* Telnetfrm = nullptr;  // "Telnet firewall properties"
};

// `parameters`: the command line after the program's name.
TProgramForms CreateProgramForms(std::vector<std::string> parameters);
// Frees the forms, the main window first (its components close the port).
void FreeProgramForms(TProgramForms& forms);

// True when a display is there to show the window on.
bool DisplayAvailable();
