// The stop line in the graphical program. A request to end it that work on
// files recorded (TerminationRequests) wakes the event loop once that work
// has returned: the program then writes the line to standard error, as a
// request at any other moment does, and ends with the signal's
// conventional status. A box that a page shows meanwhile (the failure of
// the write the request stopped, or the success of the set it let finish)
// says that line in its place, as the command line says it alone: the
// sets of files the run wrote and what each holds now.
//
// The run of the stop line is the job at hand: once the program waits for
// its user again (its main event loop about to wait, no file being
// written, no request recorded), the sets it wrote are forgotten, so that a
// later stop never speaks of files written by an earlier job, which may
// have changed since.
#pragma once

#include <QObject>
#include <QSocketNotifier>

class QApplication;

class StoppedRunLine : public QObject {
public:
    // Installs the notifier, the boxes' rule and the forgetting in
    // `application`, for its lifetime.
    explicit StoppedRunLine(QApplication& application);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QSocketNotifier requests_;
};
