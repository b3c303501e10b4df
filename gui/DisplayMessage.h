// The graphical program's display callback: information, warnings and errors
// become message boxes, and every message becomes a time-stamped entry of the
// log window's list.
#pragma once

#include <QString>
#include <QTime>

// Installed in the message manager by the page container. `text` is the
// manager's formatted message (with its "Warning: " or "Error: " prefix).
void displayMessage(int level, const wchar_t* text);

// The log entry of `text` received at `arrival`: "hh:mm:ss:zzz", a blank,
// the text.
QString logEntry(const QTime& arrival, const QString& text);
