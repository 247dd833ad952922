// "Configure device" of the session properties for a direct port: the plain
// line dialog "Comport parameters" on the session's own line fields.

#include <string>

#include "app/comport_params_dialog.h"
#include "app/main_form.h"

namespace {

// Empty text, text with no leading number and a number too large for an int give `fallback`.
// std::stoi stops at the first non-digit, so "9600 x" reads as 9600.
int Number(const std::string& text, int fallback) {
    try {
        return text.empty() ? fallback : std::stoi(text);
    } catch (const std::exception&) {
        return fallback;
    }
}

std::string Flag(bool on) { return on ? "1" : "0"; }

}  // namespace

bool TMainform::EditLineSettings(PhoneRecord& session) {
    TComportParams values;
    // The values a new TComportParams starts with are the fallbacks, so a blank field of the
    // session shows as that starting value in the dialog.
    values.Baud = Number(session["baud"], values.Baud);
    values.DataBits = Number(session["Data"], values.DataBits);
    values.StopBits = Number(session["Stop"], values.StopBits);
    values.Parity = Number(session["Parity"], values.Parity);
    // Exactly "1" counts as on, which is what Flag writes back; "true" or a blank reads as off.
    values.DtrDsr = session["DTRDSR"] == "1";
    values.RtsCts = session["RTSCTS"] == "1";
    values.SoftwareTransmit = session["SWTrans"] == "1";
    values.SoftwareReceive = session["SWRec"] == "1";
    values.Xon = session["Xon"];
    values.Xoff = session["Xoff"];
    values.Init = session["Init"];
    TComportParamsDialog dialog(values, this);
    // A cancelled dialog leaves here, before any chosen value is written to the session's fields.
    if (RunModal(&dialog) != QDialog::Accepted) return false;
    const TComportParams chosen = dialog.Values();
    session["baud"] = std::to_string(chosen.Baud);
    session["Data"] = std::to_string(chosen.DataBits);
    session["Stop"] = std::to_string(chosen.StopBits);
    session["Parity"] = std::to_string(chosen.Parity);
    session["DTRDSR"] = Flag(chosen.DtrDsr);
    session["RTSCTS"] = Flag(chosen.RtsCts);
    session["SWTrans"] = Flag(chosen.SoftwareTransmit);
    session["SWRec"] = Flag(chosen.SoftwareReceive);
    session["Xon"] = chosen.Xon;
    session["Xoff"] = chosen.Xoff;
    session["Init"] = chosen.Init;
    return true;
}
