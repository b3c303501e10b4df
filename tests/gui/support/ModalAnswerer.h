// Answers every dialog that a test causes, so that no modal box or file
// dialog can wait for a person: while an object of this class lives, each
// dialog that is shown is recorded (class, title, text, modality, parent) and
// then answered from the scripted answers, or with a harmless default.
#pragma once

#include <functional>

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVector>

class QDialog;

struct ShownDialog {
    QString className;
    QString title;
    // A message box's text; empty for other dialogs.
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::TextFormat textFormat = Qt::AutoText;
    bool modal = false;
    bool hasIconPixmap = false;
    QWidget* parent = nullptr;
    // A file dialog's start folder and accepted modes.
    QString directory;
};

class ModalAnswerer : public QObject {
    Q_OBJECT

public:
    ModalAnswerer();
    ~ModalAnswerer() override;

    // Buttons for the next message boxes, in order. Without one a box gets
    // OK, else No, else Cancel, else its first button.
    void answerBoxes(const QList<QMessageBox::StandardButton>& buttons);
    // Paths for the next file dialogs, in order; an empty path cancels.
    // Without one a file dialog is cancelled.
    void answerFileDialogs(const QStringList& paths);
    // Called with every dialog before it is answered, while it is shown.
    void setInspector(std::function<void(QDialog*)> inspector);

    const QVector<ShownDialog>& shown() const { return shown_; }
    // The shown message boxes' "title: text", in order.
    QStringList boxSummaries() const;
    void clear() { shown_.clear(); }

    // Delivers pending events until every answer has been given.
    static void settle();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void answer(QPointer<QDialog> dialog);

    QVector<ShownDialog> shown_;
    QList<QMessageBox::StandardButton> boxAnswers_;
    QStringList fileAnswers_;
    std::function<void(QDialog*)> inspector_;
    // Shown and not yet answered; guarded, as their owners may delete them.
    QVector<QPointer<QDialog>> pending_;
};
