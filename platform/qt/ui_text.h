#pragma once
// Text crossing into Qt and back. The program's own text (string tables,
// captions, settings, the phonebook, scripts, what the automation interface
// carries) is 8-bit Windows-1252 and converts through UiText and UiBytes; every
// byte comes back unchanged.
//
// File and folder names are different: they are the file system's bytes, so a
// name shown in or taken from a dialog, a drop or the command line converts
// through FileNameText and FileNameBytes (the file system's own encoding), and
// a file with a non-ASCII name opens by the name the user picked.

#include <string>
#include <string_view>

#include <QString>

QString UiText(std::string_view bytes);
// A character with no Windows-1252 byte becomes '?'.
std::string UiBytes(const QString& text);

QString FileNameText(std::string_view name);
std::string FileNameBytes(const QString& name);
