// The "Log" window: the messages received during the run, oldest first.
#pragma once

#include <QDialog>
#include <QStringList>

class QTextEdit;

class LogDialog : public QDialog {
    Q_OBJECT

public:
    explicit LogDialog(QWidget* parent = nullptr);
    ~LogDialog() override;

    // Appends every entry of `logs` to the view, one paragraph each.
    void ReadLogs();

    // Every message of the run as "hh:mm:ss:zzz" + " " + text, in order of
    // arrival; filled by the display callback, never emptied.
    static QStringList logs;

    QTextEdit* textView = nullptr;
};
