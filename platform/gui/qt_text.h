// Texts at the widget edge: the system's Windows-1252 byte strings to QString and back.
//
// Every byte has a character, so ToQString never fails; FromQString writes a character the code
// page lacks as its best stand-in ("?" at worst). Pure functions.
#pragma once

#include <QString>
#include <string>

QString ToQString(const std::string& Text);
std::string FromQString(const QString& Text);
