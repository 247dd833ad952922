#pragma once
// A session's protocol options: the phonebook fields set the protocol's
// properties, and the same values become the program's protocol settings.

#include "app/core/phone_record.h"
#include "app/core/program_settings.h"

class TZidiCustomProtocol;

// Sets the protocol and `settings` from the record's option fields; with
// telephony in use AbortNoCarrier is then forced on.
void ApplySessionProtocolOptions(const PhoneRecord& record, bool tapiInUse, TZidiCustomProtocol& protocol,
                                 ProgramSettings& settings);
