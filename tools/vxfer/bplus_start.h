#pragma once
// B+ in vxfer: the host starts the transfer, so vxfer watches the line as the
// B+ terminal would (ENQ answered, DLE hands the start-up to the protocol
// component) and starts the upload or download the host asks for.

#include "platform/message_window.h"

class TZidiCustomComPort;
class TZidiCustomProtocol;

// Starts watching; the returned window is destroyed by the caller after the loop.
platform::Hwnd StartBPlusWatch(TZidiCustomProtocol& protocol, TZidiCustomComPort& port);
