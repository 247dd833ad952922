#pragma once
// The terminal emulations, numbered as settings and phonebook entries store them.

enum TEmulatorType { etNone = 0, etANSI = 1, etVT52 = 2, etVT100 = 3, etANSIBBS = 4, etVT220 = 5 };
