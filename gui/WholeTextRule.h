// The program's one rule for the room of a text: a label, push button, check
// box or radio button is never laid out narrower than its whole text needs
// in the font, style sheet and scale it is shown with. A width that the
// program fixes in pixels (a cap on a label, the look's 80-pixel buttons)
// was chosen under one font; a desktop's theme (GTK's larger font, say), a
// scale factor or a longer text can need more, and a layout would then cut
// the text's end. The rule raises such a widget's minimum and maximum width
// to what its text needs, never lowers them, and leaves a widget whose
// limits already leave that room as it is. It looks at each widget once its
// style sheet and font are in place, and again whenever its layout is asked
// to change (a new text, font, style sheet or shown row). Widgets inside an
// item view are the view's: their room is the column's. Installed once on
// the application, it holds for every page, dialog and box, those built
// later included.
#pragma once

#include <QObject>

class QWidget;

class WholeTextRule : public QObject {
    Q_OBJECT

public:
    // Puts the rule on the running application; a second call finds it in
    // place and does nothing.
    static void install();
    // The width in which `widget` shows its whole text in its present font
    // and style, or 0 for a widget the rule leaves alone (no text, not a
    // label or button of text, or inside an item view).
    static int neededWidth(const QWidget* widget);
    // Raises the minimum and maximum width of `widget` to its needed width
    // where they lie below it.
    static void fit(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit WholeTextRule(QObject* parent);
};
