#pragma once
// Edit masks as forms store them, "mask;save;blank", made into what a
// QLineEdit enforces. The mask field:
//   L l  letter, required / optional      A a  letter or digit
//   C c  any character                    0 9  digit, required / optional
//   #    digit or sign, optional          > <  upper / lower case from here
//   <>   case left alone from here        \x   x as a literal
//   _    a blank in the text              : /  time and date separators
//   !    accepted; the value keeps the blanks where they stand
// anything else is a literal. The save field "0" keeps the literals out of
// the value; anything else, or none, keeps them in. The blank field's first
// character shows an empty position ('_' when none is given).

#include <QString>
#include <vector>

struct TKitEditMask {
    // Qt's input mask with its blank character; empty: no mask.
    QString InputMask;
    QChar Blank = '_';
    bool SaveLiterals = true;
    // One entry per position of the shown text: true where a character is typed.
    std::vector<bool> Editable;
};

TKitEditMask ParseEditMask(const QString& editMask);

// The value of a masked edit from its shown text: empty positions become
// spaces, literals stay only when saved. Without a mask, the text itself.
QString MaskedValue(const TKitEditMask& mask, const QString& shownText);
