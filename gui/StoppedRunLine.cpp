#include "StoppedRunLine.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QThread>

#include <unistd.h>

#include "SetOutcomes.h"
#include "TerminationRequests.h"

StoppedRunLine::StoppedRunLine(QApplication& application)
    : QObject(&application), requests_(TerminationRequests::wakeDescriptor(), QSocketNotifier::Read)
{
    connect(&requests_, &QSocketNotifier::activated, this, [this] {
        char drained[16];
        while (::read(TerminationRequests::wakeDescriptor(), drained, sizeof drained) > 0) {
        }
        const int signal = TerminationRequests::pending();
        requests_.setEnabled(false);
        TerminationRequests::writeStoppedLine(signal);
        QCoreApplication::exit(128 + signal);
    });
    application.installEventFilter(this);
    // The main loop about to wait: every job runs within one turn of it
    // (its boxes and dialogs in loops of their own, a level deeper), except
    // a wait for another run's folder, which happens while a set is being
    // written.
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this, [] {
        if (QThread::currentThread()->loopLevel() == 1 && !TerminationRequests::guarded()
            && TerminationRequests::pending() == 0)
            SetOutcomes::forget();
    });
}

bool StoppedRunLine::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Show)
        return false;
    const int signal = TerminationRequests::pending();
    if (signal == 0)
        return false;
    if (auto* box = qobject_cast<QMessageBox*>(watched)) {
        box->setWindowTitle(QStringLiteral("Stopped"));
        box->setIcon(QMessageBox::Warning);
        box->setTextFormat(Qt::PlainText);
        box->setText(TerminationRequests::stoppedLine(signal));
        box->setInformativeText(QString());
        box->setDetailedText(QString());
    }
    return false;
}
