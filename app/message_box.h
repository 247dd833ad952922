#pragma once
// The program's message boxes (answerable by tests): see platform/qt/message_box.h.
#include "platform/qt/message_box.h"
