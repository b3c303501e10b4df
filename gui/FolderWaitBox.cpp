#include "FolderWaitBox.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QTime>
#include <QTimer>

#include "DisplayMessage.h"
#include "FolderLocks.h"
#include "LogDialog.h"
#include "TerminationRequests.h"

const char* const FolderWaitBox::kTitle = "Waiting";
const char* const FolderWaitBox::kGiveUp = "Give up";

void FolderWaitBox::install()
{
    FolderLocks::setWaiter(&FolderWaitBox::wait);
}

bool FolderWaitBox::wait(const QString& folder, const std::function<bool()>& tryLock)
{
    const QString text = QStringLiteral("Waiting for another run writing into the folder ") + folder;
    // The log keeps the wait as it keeps the command line's line.
    LogDialog::logs.append(logEntry(QTime::currentTime(), QStringLiteral("Warning: ") + text));

    QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kTitle), text, QMessageBox::Cancel);
    // A folder's name is never markup.
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(QStringLiteral("The files are written as soon as that run is done. Give up to write "
                                          "nothing and keep the earlier files."));
    box.button(QMessageBox::Cancel)->setText(QString::fromLatin1(kGiveUp));
    box.setWindowModality(Qt::ApplicationModal);

    bool locked = false;
    bool givenUp = false;
    QTimer poll;
    poll.setInterval(100);
    QObject::connect(&poll, &QTimer::timeout, &box, [&] {
        if (locked || !tryLock())
            return;
        locked = true;
        poll.stop();
        box.hide();
    });
    // The button, Escape or the box's window closed.
    QObject::connect(&box, &QMessageBox::finished, &box, [&] { givenUp = !locked; });
    box.show();
    poll.start();
    // Events handled here rather than in an event loop of the box's own:
    // such a loop ends at once while the application is quitting, which
    // would give up a wait nobody gave up. A request to end the program
    // wakes this loop through the program's notifier of the request.
    while (!locked && !givenUp && TerminationRequests::pending() == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return locked;
}
