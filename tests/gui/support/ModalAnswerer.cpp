/*
 * Records and answers each top-level dialog shown while the object lives. An event filter
 * installed on the whole application catches each dialog's Show event, stores a ShownDialog
 * summary, adds the dialog to the pending list and queues a call to answer. The answer therefore
 * runs later, from the event loop that displays the dialog. answer takes the next scripted button
 * or path from the front of the queues filled by answerBoxes and answerFileDialogs, runs the
 * inspector first, and closes every other kind of dialog as Rejected. settle lets queued answers
 * run, and the destructor rejects dialogs whose answer never came.
 */
#include "ModalAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QLabel>

ModalAnswerer::ModalAnswerer()
{
    // A filter on qApp sees events for every object, so dialogs created anywhere in the program
    // are caught without knowing their owners.
    qApp->installEventFilter(this);
}

ModalAnswerer::~ModalAnswerer()
{
    qApp->removeEventFilter(this);
    // Dialogs still waiting for their answer must not outlive the answerer
    // unanswered.
    for (const QPointer<QDialog>& dialog : pending_)
        if (dialog)
            dialog->done(QDialog::Rejected);
}

void ModalAnswerer::answerBoxes(const QList<QMessageBox::StandardButton>& buttons)
{
    // Appending keeps answers from several calls in one queue; each message box that is answered
    // takes one from the front.
    boxAnswers_ += buttons;
}

void ModalAnswerer::answerFileDialogs(const QStringList& paths)
{
    fileAnswers_ += paths;
}

void ModalAnswerer::setInspector(std::function<void(QDialog*)> inspector)
{
    inspector_ = std::move(inspector);
}

QStringList ModalAnswerer::boxSummaries() const
{
    QStringList summaries;
    // Only message boxes are summarised; eventFilter records every QMessageBox subclass under the
    // plain name, so subclasses are included here.
    for (const ShownDialog& dialog : shown_)
        if (dialog.className == QLatin1String("QMessageBox"))
            summaries.append(dialog.title + QStringLiteral(": ") + dialog.text);
    return summaries;
}

void ModalAnswerer::settle()
{
    // Repeated rounds let an answer that shows another dialog have that dialog's queued answer
    // delivered too, within the ten rounds.
    for (int round = 0; round < 10; ++round)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool ModalAnswerer::eventFilter(QObject* watched, QEvent* event)
{
    // Returning false everywhere means the filter never stops an event; it only observes.
    if (event->type() != QEvent::Show)
        return false;
    auto* dialog = qobject_cast<QDialog*>(watched);
    // Dialogs embedded in other widgets are not windows and are skipped; a dialog shown again
    // while its answer is still queued is neither recorded nor queued twice.
    if (!dialog || !dialog->isWindow() || pending_.contains(dialog))
        return false;

    ShownDialog record;
    record.className = QString::fromLatin1(dialog->metaObject()->className());
    record.title = dialog->windowTitle();
    // A dialog counts as modal whether it was made so with setModal or exec, or by setting its
    // window modality directly.
    record.modal = dialog->isModal() || dialog->windowModality() != Qt::NonModal;
    record.parent = dialog->parentWidget();
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
        // Subclasses are recorded under the base class name, so tests and boxSummaries match them
        // whatever their own metaObject name is.
        record.className = QStringLiteral("QMessageBox");
        record.text = box->text();
        record.icon = box->icon();
        record.textFormat = box->textFormat();
        record.hasIconPixmap = !box->iconPixmap().isNull();
    } else if (auto* files = qobject_cast<QFileDialog*>(dialog)) {
        record.className = QStringLiteral("QFileDialog");
        record.directory = files->directory().absolutePath();
    }
    shown_.append(record);

    // Answered from the event loop that shows it (a modal dialog's own
    // loop), never from inside show().
    QPointer<QDialog> guarded(dialog);
    pending_.append(guarded);
    // The queued call runs only when control returns to an event loop, which for exec() is the
    // dialog's own loop; the guarded pointer lets answer notice a dialog deleted in the meantime.
    QMetaObject::invokeMethod(this, [this, guarded] { answer(guarded); }, Qt::QueuedConnection);
    return false;
}

void ModalAnswerer::answer(QPointer<QDialog> dialog)
{
    if (!dialog)
        return;
    // Taken off the pending list before the inspector runs, so the destructor no longer rejects a
    // dialog whose answer has begun.
    pending_.removeAll(dialog);
    if (inspector_)
        inspector_(dialog.data());
    // The inspector may have closed or deleted the dialog; then nothing is clicked and no scripted
    // answer is used up.
    if (!dialog || !dialog->isVisible())
        return;

    if (auto* box = qobject_cast<QMessageBox*>(dialog.data())) {
        QAbstractButton* button = nullptr;
        // The scripted button is used up even when this box lacks it, and the fallbacks then
        // apply: a queued Yes on a box with OK and Cancel finds no Yes, so OK is clicked.
        if (!boxAnswers_.isEmpty())
            button = box->button(boxAnswers_.takeFirst());
        for (QMessageBox::StandardButton fallback : {QMessageBox::Ok, QMessageBox::No, QMessageBox::Cancel})
            if (!button)
                button = box->button(fallback);
        if (!button && !box->buttons().isEmpty())
            button = box->buttons().first();
        if (button)
            button->click();
        // A click that does not close the box, or a box with no buttons at all, still ends as
        // Rejected so no modal loop stays waiting.
        if (dialog && dialog->isVisible())
            dialog->done(QDialog::Rejected);
        return;
    }
    if (auto* files = qobject_cast<QFileDialog*>(dialog.data())) {
        // Both an empty queue and an empty scripted path lead to cancelling the file dialog.
        const QString path = fileAnswers_.isEmpty() ? QString() : fileAnswers_.takeFirst();
        if (path.isEmpty()) {
            dialog->done(QDialog::Rejected);
            return;
        }
        // done is used below because accept() may refuse the path and leave the dialog open.
        files->selectFile(path);
        // done() rather than accept(): accept() may refuse a path and leave
        // the dialog open.
        dialog->done(QDialog::Accepted);
        return;
    }
    // Dialogs of any other kind get no scripted answer and are always rejected.
    dialog->done(QDialog::Rejected);
}
