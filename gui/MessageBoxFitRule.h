// The program's one rule for the size of a message box: no box is taller or
// wider than the available area of its screen, with the frame that the
// window system puts around it. A message box makes itself as tall as its
// text needs (a line that names hundreds of files is thousands of pixels
// tall, its buttons far below the screen's edge) and lets a word wider
// than itself run past its edge. Where a box would not fit the screen or
// cuts its text, its text moves into a scroll area in the text's place, as
// wide as the box gave the text and as tall as the screen leaves room for:
// the buttons stay on the screen and the whole text scrolls into view. A
// box that fits and shows its whole text is left exactly as Qt lays it
// out. The rule acts once a box has given itself its size and its place,
// before the window system shows it, and places it anew where it changed
// its size; from then on the box's size is the rule's. Installed once on
// the application, it holds for every box: the library's messages, the
// pages' own boxes and those built later.
#pragma once

#include <QObject>
#include <QSize>

class QMessageBox;
class QWidget;

class MessageBoxFitRule : public QObject {
    Q_OBJECT

public:
    // Puts the rule on the running application; a second call finds it in
    // place and does nothing.
    static void install();
    // The largest size of `box` (its frame left out) whose window lies
    // within the available area of the screen the box is shown on: the
    // screen of the window it is shown over, else the one under the mouse
    // pointer, as Qt chooses where to place it. The frame is that of the
    // program's windows shown so far, else Qt's own allowance for it (the
    // one by which Qt keeps a dialog on its screen).
    static QSize room(const QWidget* box);
    // Makes the text of `box` scroll where the box does not fit its room or
    // cuts its text, and says whether its size changed; else leaves it
    // alone.
    static bool fit(QMessageBox* box);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit MessageBoxFitRule(QObject* parent);
};
