// The program's one rule for the room of a text: a width that the program
// fixes in pixels never cuts the text of a label, push button, check box or
// radio button in the font, style sheet and scale it is shown with. Such a
// width (a cap on a label, the look's 80-pixel buttons) was chosen under
// one font; a desktop's theme (GTK's larger font, say), a scale factor or a
// longer text can need more, and a layout would then cut the text's end.
// The rule raises a maximum width below what the text needs to it; it
// raises the minimum width too where the widget's width is fixed (minimum
// and maximum alike) or its size hint falls short of its text (a style
// sheet's width), since a layout would cut the text there even with room
// to spare. A minimum of the widget's own below a text that its size hint
// holds stays: it is the floor down to which the page lets the layout
// narrow the widget where the room is short (a template's title of any
// length is then cut), and raising it would push the widgets beside it
// out of the page. The rule never lowers a limit, and leaves a widget
// whose limits already leave its text the room as it is. It looks at each
// widget once its style sheet and font are in place, and again whenever
// its layout is asked to change (a new text, font, style sheet or shown
// row). Widgets inside an item view are the view's: their room is the
// column's. Installed once on the application, it holds for every page,
// dialog and box, those built later included.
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
    // Raises the maximum width of `widget` to its needed width where it lies
    // below it, and the minimum width where the widget's width is fixed or
    // its size hint lies below it.
    static void fit(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit WholeTextRule(QObject* parent);
};
