#pragma once
// Which device a COM number names: VEXA_COM<n> in the environment (tests point
// numbers at ptys), else the settings' Ports section (COM1=/dev/ttyUSB0), else
// /dev/ttyS<n-1>.

#include <functional>
#include <string>

// The settings store answers for its Ports section through this hook (empty:
// no entry). Until the settings exist nothing is configured.
using ComPathLookup = std::function<std::string(int comNumber)>;
void SetComPathLookup(ComPathLookup lookup);

// The device path of a COM number (1-based); empty for 0 or below.
std::string ComDevicePath(int comNumber);
// The COM number whose path is `deviceName` when the name has the form "\\.\COM%d"
// or "COM%d"; 0 otherwise.
int ComNumberFromName(const std::string& deviceName);
// The path for a device name given to a dispatcher: a COM name is mapped, any
// other name is taken as a path.
std::string DevicePathFromName(const std::string& deviceName);

// Why a device path cannot serve as a serial line, found without opening it:
// the system's reason when it cannot be reached, a note when it is not a
// character device, or empty when nothing is wrong that can be seen from outside.
std::string DeviceProblem(const std::string& path);
