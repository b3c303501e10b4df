#include "DisplayMessage.h"

#include <QMessageBox>

#include "DisplayMng.h"
#include "LogDialog.h"

QString logEntry(const QTime& arrival, const QString& text)
{
    return arrival.toString(QStringLiteral("hh:mm:ss:zzz")) + QLatin1Char(' ') + text;
}

void displayMessage(int level, const wchar_t* text)
{
    const QString message = QString::fromWCharArray(text);
    // Logged on arrival, before any box: the entry keeps the time the
    // message was raised, and the log stays in order when a box's event loop
    // delivers further messages.
    LogDialog::logs.append(logEntry(QTime::currentTime(), message));

    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    switch (level) {
    case Detail:
        icon = QMessageBox::Information;
        title = QStringLiteral("Information");
        break;
    case Warning:
        // The package reader's notice that a package has no option-byte area
        // is not worth a box.
        if (message.contains(QLatin1String("Failed to locate")))
            return;
        icon = QMessageBox::Warning;
        title = QStringLiteral("Warning");
        break;
    case Error:
        icon = QMessageBox::Critical;
        title = QStringLiteral("Error");
        break;
    default:
        return;
    }
    QMessageBox box(icon, title, message, QMessageBox::Ok);
    // Messages quote file contents and XML; they are never markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
