#include "LogDialog.h"

#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

QStringList LogDialog::logs;

LogDialog::LogDialog(QWidget* parent) : QDialog(parent)
{
    textView = new QTextEdit(this);
    textView->setReadOnly(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(textView);
    setWindowTitle(QStringLiteral("Log"));
    setFixedSize(400, 480);
}

LogDialog::~LogDialog() = default;

void LogDialog::ReadLogs()
{
    // Inserted as plain text: a message that quotes markup must show as it
    // was raised.
    QTextCursor cursor(textView->document());
    cursor.movePosition(QTextCursor::End);
    for (const QString& entry : logs) {
        if (!textView->document()->isEmpty())
            cursor.insertBlock();
        cursor.insertText(entry);
    }
}
