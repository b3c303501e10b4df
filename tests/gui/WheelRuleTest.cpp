// The mouse wheel over the program's value widgets: on every page of every
// page set, in the dialogs the pages open and in the editors of their item
// views, a wheel turns a value only while its widget holds a focus the user
// gave it by a click or the Tab key; the option-byte page's RDP field
// survives a passing wheel with its CSV file unchanged; a page switch, a
// closed dialog or the window's activation leaves no value widget with the
// focus and gives none the wheel; and the focus frame shows wherever one
// has the focus.
#include <functional>
#include <memory>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaProperty>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QWheelEvent>
#include <QtTest>
#include <QtTest/qtestspontaneevent.h>

#include "CentralWidget.h"
#include "GuiTestSession.h"
#include "LogDialog.h"
#include "MainWindow.h"
#include "PageTestCase.h"
#include "SettingsDialog.h"
#include "pages/certifgenda/CertifGenDA.h"
#include "pages/hsm/HsmPage.h"
#include "pages/imagegen/ImageGenPage.h"
#include "pages/kpv/AddressDialog.h"
#include "pages/kpv/KpvPage.h"
#include "pages/kpvob/KpvObPage.h"
#include "pages/kpvx/ExtFirAddInfoDialog.h"
#include "pages/kpvx/KpvxPage.h"
#include "pages/license/LicenseGeneration.h"
#include "pages/orx/OrxPage.h"
#include "pages/sign/SignPage.h"
#include "pages/ulk/UlkPage.h"
#include "pages/yqt/YqtPage.h"
#include "pages/zvl/ZvlPage.h"

namespace {

// Set on a widget once the walk has tried it.
const char kWalked[] = "wheelWalked";
// The option-byte page's entry of the VelmoP8.
constexpr int kVelmoP8 = 6;

// The kinds whose value a wheel turns, as the test knows them; a scroll
// bar scrolls its view.
bool turnsValue(const QWidget* widget)
{
    return !qobject_cast<const QScrollBar*>(widget) &&
           (qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
            qobject_cast<const QAbstractSlider*>(widget));
}

// A widget whose value a person changes: its user property, a combo box's
// index, a slider's position.
QVariantList valueOf(const QWidget& widget)
{
    QVariantList value;
    const QMetaProperty user = widget.metaObject()->userProperty();
    if (user.isValid())
        value << user.read(&widget);
    if (const auto* combo = qobject_cast<const QComboBox*>(&widget))
        value << combo->currentIndex();
    if (const auto* slider = qobject_cast<const QAbstractSlider*>(&widget))
        value << slider->value();
    return value;
}

void restore(QWidget& widget, const QVariantList& value)
{
    if (auto* combo = qobject_cast<QComboBox*>(&widget))
        combo->setCurrentIndex(value.last().toInt());
    else if (auto* slider = qobject_cast<QAbstractSlider*>(&widget))
        slider->setValue(value.last().toInt());
    else if (widget.metaObject()->userProperty().isValid())
        widget.metaObject()->userProperty().write(&widget, value.first());
}

// Whether a wheel has anything to turn: enabled, editable, more than one
// entry or value.
bool changeable(const QWidget& widget)
{
    if (!widget.isEnabled())
        return false;
    if (const auto* combo = qobject_cast<const QComboBox*>(&widget))
        return combo->count() > 1;
    if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(&widget)) {
        if (spin->isReadOnly())
            return false;
        if (const auto* edit = qobject_cast<const QDateTimeEdit*>(spin))
            return edit->minimumDateTime() < edit->maximumDateTime();
    }
    const QVariant minimum = widget.property("minimum");
    const QVariant maximum = widget.property("maximum");
    return !minimum.isValid() || !maximum.isValid() || minimum.toDouble() < maximum.toDouble();
}

// One notch of the wheel with the pointer over the middle of `widget`,
// delivered to the widget under that point through the application: as
// from the window system (spontaneous, handed on to the parents, and
// giving the focus by the wheel-focus policy) or as sent by a program.
void turnWheel(QWidget& widget, int delta, bool spontaneous)
{
    const QPoint centre = widget.rect().center();
    QWidget* under = widget.childAt(centre);
    if (!under)
        under = &widget;
    QWheelEvent event(under->mapFrom(&widget, centre), widget.mapToGlobal(centre), QPoint(), QPoint(0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false, Qt::MouseEventNotSynthesized);
    if (spontaneous) {
        QSpontaneKeyEvent::setSpontaneous(&event);
        QApplication::instance()->notify(under, &event);
    } else {
        QApplication::sendEvent(under, &event);
    }
}

void dropFocus()
{
    if (QWidget* focus = QApplication::focusWidget())
        focus->clearFocus();
}

QString describe(const QWidget& widget)
{
    QString text = QString::fromLatin1(widget.metaObject()->className());
    if (!widget.objectName().isEmpty())
        text += QLatin1Char('#') + widget.objectName();
    if (const auto* combo = qobject_cast<const QComboBox*>(&widget))
        text += QStringLiteral(" [%1]").arg(combo->currentText().left(24));
    else if (!widget.toolTip().isEmpty())
        text += QStringLiteral(" \"%1\"").arg(widget.toolTip().simplified().left(24));
    return text;
}

bool insideValueWidget(QWidget* widget)
{
    for (; widget; widget = widget->parentWidget())
        if (turnsValue(widget))
            return true;
    return false;
}

// Pixels of the outer three-pixel ring of `widget` that differ between its
// picture with the focus and without, per thousand of the ring.
int focusRingDifference(QWidget& widget)
{
    dropFocus();
    const QImage without = widget.grab().toImage();
    widget.setFocus(Qt::MouseFocusReason);
    const QImage with = widget.grab().toImage();
    dropFocus();
    if (with.size() != without.size() || with.width() < 8 || with.height() < 8)
        return 0;
    int ring = 0;
    int differ = 0;
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x) {
            if (x >= 3 && y >= 3 && x < with.width() - 3 && y < with.height() - 3)
                continue;
            ++ring;
            differ += with.pixel(x, y) != without.pixel(x, y);
        }
    return differ * 1000 / ring;
}

} // namespace

class WheelRuleTest : public PageTestCase<KpvObPage> {
    Q_OBJECT

private:
    struct Row {
        QString scene;
        QString widget;
        QString unfocused;
        QString wheelFocus;
        QString focused;
    };
    QVector<Row> rows;
    QStringList faults;
    // The focused wheel's result per widget of the named cases.
    QHash<const QWidget*, QString> focusedResults;

    void showActive(QWidget& window)
    {
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }

    void fault(const Row& row, const char* what)
    {
        faults << QStringLiteral("%1: %2: %3").arg(row.scene, row.widget, QLatin1String(what));
    }

    // Every wheel the walk gives `widget`: without the focus, from the
    // window system and from a program, each way; with the wheel-focus
    // policy put back after the widget was set up; and with the focus.
    void tryWidget(const QString& scene, QWidget* target)
    {
        QPointer<QWidget> widget(target);
        widget->setProperty(kWalked, true);
        const bool listed = turnsValue(widget);
        Row row{scene, describe(*widget), {}, QStringLiteral("-"), QStringLiteral("-")};
        dropFocus();
        const QVariantList before = valueOf(*widget);
        for (bool spontaneous : {true, false})
            for (int delta : {120, -120, -120, 120})
                if (widget)
                    turnWheel(*widget, delta, spontaneous);
        if (!widget) {
            row.unfocused = QStringLiteral("deleted");
            fault(row, "an unfocused wheel deleted it");
            rows << row;
            return;
        }
        row.unfocused = valueOf(*widget) != before ? QStringLiteral("CHANGED") : QStringLiteral("kept");
        if (row.unfocused != QLatin1String("kept")) {
            fault(row, "an unfocused wheel changed it");
            restore(*widget, before);
        }
        if (widget->hasFocus()) {
            row.unfocused += QStringLiteral(", took focus");
            fault(row, "an unfocused wheel gave it the focus");
        }
        if (!listed) {
            rows << row;
            return;
        }

        dropFocus();
        widget->setFocusPolicy(Qt::WheelFocus);
        for (int delta : {120, -120, -120})
            if (widget)
                turnWheel(*widget, delta, true);
        if (!widget)
            return;
        row.wheelFocus = valueOf(*widget) != before ? QStringLiteral("CHANGED") : QStringLiteral("kept");
        if (row.wheelFocus != QLatin1String("kept")) {
            fault(row, "a wheel that gave it the focus changed it");
            restore(*widget, before);
        }

        dropFocus();
        if (!widget->isVisible() || !changeable(*widget)) {
            row.focused = widget->isVisible() ? QStringLiteral("fixed") : QStringLiteral("hidden");
        } else {
            // As the Tab key gives it.
            widget->setFocus(Qt::TabFocusReason);
            if (!widget->hasFocus()) {
                row.focused = QStringLiteral("no focus");
                fault(row, "it cannot take the focus");
            } else {
                turnWheel(*widget, 120, true);
                if (widget && valueOf(*widget) == before)
                    turnWheel(*widget, -120, true);
                const bool changed = widget && valueOf(*widget) != before;
                row.focused = changed ? QStringLiteral("changed") : QStringLiteral("KEPT");
                if (!changed)
                    fault(row, "a wheel with the focus did not change it");
                focusedResults.insert(target, row.focused);
                if (widget)
                    restore(*widget, before);
            }
        }
        dropFocus();
        rows << row;
    }

    // The widgets under `root` that hold a value, tried once each; a widget
    // that a value's change builds anew is tried in the next round.
    void walk(const QString& scene, QWidget* root)
    {
        QVector<QPair<QPointer<QAbstractItemView>, QPersistentModelIndex>> editors = openEditors(root);
        for (int round = 0; round < 4; ++round) {
            QVector<QPointer<QWidget>> pending;
            for (QWidget* widget : root->findChildren<QWidget*>()) {
                if (widget->property(kWalked).toBool() || widget->window() != root->window() ||
                    qobject_cast<QScrollBar*>(widget))
                    continue;
                if (turnsValue(widget) || widget->metaObject()->userProperty().isValid())
                    pending << widget;
            }
            if (pending.isEmpty())
                break;
            for (const QPointer<QWidget>& widget : pending)
                if (widget && !widget->property(kWalked).toBool())
                    tryWidget(scene, widget);
        }
        for (const auto& editor : editors)
            if (editor.first && editor.second.isValid())
                editor.first->closePersistentEditor(editor.second);
    }

    // One editor of each delegate and edit type of every item view under
    // `root`, as a double click opens it.
    QVector<QPair<QPointer<QAbstractItemView>, QPersistentModelIndex>> openEditors(QWidget* root)
    {
        QVector<QPair<QPointer<QAbstractItemView>, QPersistentModelIndex>> opened;
        for (QAbstractItemView* view : root->findChildren<QAbstractItemView*>()) {
            QAbstractItemModel* model = view->model();
            if (!model || view->window() != root->window())
                continue;
            QSet<QPair<QAbstractItemDelegate*, int>> kinds;
            std::function<void(const QModelIndex&)> visit = [&](const QModelIndex& parent) {
                for (int r = 0; r < model->rowCount(parent); ++r)
                    for (int c = 0; c < model->columnCount(parent); ++c) {
                        const QModelIndex index = model->index(r, c, parent);
                        if (c == 0 && model->hasChildren(index))
                            visit(index);
                        if (!(model->flags(index) & Qt::ItemIsEditable) || view->indexWidget(index))
                            continue;
                        const QPair<QAbstractItemDelegate*, int> kind{view->itemDelegate(index),
                                                                      index.data(Qt::EditRole).userType()};
                        if (kinds.contains(kind))
                            continue;
                        kinds.insert(kind);
                        view->openPersistentEditor(index);
                        opened.append({view, index});
                    }
            };
            visit(QModelIndex());
        }
        return opened;
    }

    // The pages filled so that their forms, grids and lists hold their
    // value widgets: the VelmoP8's registers, the sample ULK and MCUboot
    // templates, the K9 certificate template and an ELF file's sections.
    void fillPages()
    {
        const QDir samples(QStringLiteral(TEMPLATE_EXAMPLES));
        for (const QString& name : samples.entryList(QDir::Files))
            QVERIFY(QFile::copy(samples.filePath(name), path(name)));
        QVERIFY(QDir(session->folder()).mkpath(QStringLiteral("keys")));
        QVERIFY(QFile::copy(samples.filePath(QStringLiteral("keys/auth_pub.pem")), path("keys/auth_pub.pem")));
        QVERIFY(QFile::copy(QStringLiteral(ELF_FIXTURES "/firmware.elf"), path("firmware.elf")));

        container->kpvObPage->mcuCombo->setCurrentIndex(kVelmoP8);
        QVERIFY(!container->kpvObPage->obRegHandles.empty());
        session->answerer.answerFileDialogs({path("ulk-template.xml")});
        container->ulkeyPage->openButton->click();
        ModalAnswerer::settle();
        session->answerer.answerFileDialogs({path("mcuboot-template.xml")});
        container->imageGenPage->openButton->click();
        ModalAnswerer::settle();
        container->certifGenDA->mcuCombo->setCurrentIndex(1);
        container->zvlPage->elfEdit->setText(path("firmware.elf"));
        emit container->zvlPage->elfEdit->editingFinished();
        QVERIFY(container->zvlPage->sectionCombo->count() > 1);
        container->InitOrxTab();
    }

    // A click as a person gives it, over the middle of `widget` on the
    // widget under that point; the list that the press opens on a combo box
    // is closed again.
    static void clickOn(QWidget& widget)
    {
        const QPoint centre = widget.rect().center();
        QWidget* under = widget.childAt(centre);
        if (!under)
            under = &widget;
        QTest::mouseClick(under, Qt::LeftButton, Qt::NoModifier, under->mapFrom(&widget, centre));
        if (auto* combo = qobject_cast<QComboBox*>(&widget)) {
            closeList(*combo);
            return;
        }
        ModalAnswerer::settle();
    }
    // Closes the list that a click opened on `combo`. The offscreen platform
    // activates a pop-up's window with a delay; that activation is handed
    // over while the list is open, when the application ignores it.
    static void closeList(QComboBox& combo)
    {
        QCoreApplication::processEvents();
        combo.hidePopup();
        ModalAnswerer::settle();
    }
    // Whether a notch one way or the other over `widget` turns its value;
    // the value is put back.
    static bool wheelTurns(QWidget& widget)
    {
        const QVariantList before = valueOf(widget);
        turnWheelOver(widget, 120);
        if (valueOf(widget) == before)
            turnWheelOver(widget, -120);
        const bool turned = valueOf(widget) != before;
        restore(widget, before);
        return turned;
    }
    // Gives `widget` the focus by the Tab key from the widget before it in
    // the focus chain, or by Backtab from the one after it when the one
    // before is a view or text field that keeps the key for itself.
    static bool tabTo(QWidget& widget)
    {
        const auto takesTab = [&widget](QWidget* other) {
            return other != &widget && !widget.isAncestorOf(other) && other->window() == widget.window() &&
                   other->isVisible() && other->isEnabled() && (other->focusPolicy() & Qt::TabFocus);
        };
        QWidget* before = widget.previousInFocusChain();
        while (before != &widget && !takesTab(before))
            before = before->previousInFocusChain();
        if (before != &widget && !qobject_cast<QAbstractScrollArea*>(before)) {
            before->setFocus();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        } else {
            QWidget* after = widget.nextInFocusChain();
            while (after != &widget && !takesTab(after))
                after = after->nextInFocusChain();
            after->setFocus();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        }
        return widget.hasFocus();
    }
    // The first value widget of `page` that a wheel can turn, scrolled into
    // view where a scroll area holds it.
    static QWidget* firstValueWidget(QWidget& page)
    {
        for (QWidget* widget : page.findChildren<QWidget*>()) {
            if (!turnsValue(widget) || !widget->isVisible() || !changeable(*widget))
                continue;
            for (QWidget* holder = widget->parentWidget(); holder != &page; holder = holder->parentWidget())
                if (auto* area = qobject_cast<QScrollArea*>(holder))
                    area->ensureWidgetVisible(widget);
            ModalAnswerer::settle();
            if (widget->visibleRegion().boundingRect() == widget->rect())
                return widget;
        }
        return nullptr;
    }
    QString focusText() const
    {
        QWidget* focus = QApplication::focusWidget();
        return focus ? describe(*focus) : QStringLiteral("nothing");
    }
    // Activates the container's window again, as the window manager does
    // when a dialog over it has closed or the user comes back to it.
    void activateAgain()
    {
        ModalAnswerer::settle();
        container->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(container.get()));
        ModalAnswerer::settle();
    }
    // Clicks the tab of `page` on the container's tab bar.
    void clickTab(QWidget* shown)
    {
        QTabBar& bar = *container->mainTabWidget->tabBar();
        QTest::mouseClick(&bar, Qt::LeftButton, Qt::NoModifier,
                          bar.tabRect(container->mainTabWidget->indexOf(shown)).center());
        ModalAnswerer::settle();
        QCOMPARE(container->mainTabWidget->currentWidget(), shown);
    }

    QComboBox* rdpCombo() const
    {
        for (const obRegHandle& reg : page->obRegHandles)
            for (const kpvObFieldComboBox_t& field : reg.comboBoxes)
                if (reg.regName == "OPT_USER" && field.field.fieldName == "RDP")
                    return field.comboBox;
        return nullptr;
    }
    void generateOb(const QString& name)
    {
        page->pathEdit->setText(path(name));
        page->generateButton->click();
        ModalAnswerer::settle();
    }

private slots:
    void initTestCase() { MainWindow::setUpApplication(*qApp); }
    void init() { startCase(); }
    void cleanup() { endCase(); }

    void everyValueWidgetTakesTheWheelOnlyWithTheFocus()
    {
        fillPages();
        container->resize(1500, 850);
        showActive(*container);
        const struct {
            TabSet set;
            const char* name;
        } sets[] = {{TabSet::KpvSet, "KPV"}, {TabSet::YqtSet, "YQT"}, {TabSet::J2Set, "J2"}, {TabSet::K9Set, "K9"}};
        QTabWidget& tabs = *container->mainTabWidget;
        for (const auto& set : sets) {
            container->showTabSet(set.set);
            for (int i = 0; i < tabs.count(); ++i) {
                tabs.setCurrentIndex(i);
                QWidget* shown = tabs.widget(i);
                walk(QStringLiteral("%1/%2").arg(QLatin1String(set.name), tabs.tabText(i)), shown);
                // A page shown in several sets is tried in each.
                for (QWidget* widget : shown->findChildren<QWidget*>())
                    widget->setProperty(kWalked, QVariant());
            }
        }
        tabs.addTab(container->orxPage, QStringLiteral("ORX"));
        tabs.setCurrentWidget(container->orxPage);
        walk(QStringLiteral("ORX"), container->orxPage);

        // The dialogs that the pages and the main window open.
        const std::pair<const char*, std::function<QDialog*()>> dialogs[] = {
            {"AddressDialog", [] { return new AddressDialog(QStringLiteral("image.bin")); }},
            {"ExtFirAddInfoDialog",
             [] { return new ExtFirAddInfoDialog(QStringLiteral("external.hex"), QStringLiteral("0x90000000")); }},
            {"SettingsDialog", [] { return new SettingsDialog; }},
            {"LogDialog", [] { return new LogDialog; }},
        };
        for (const auto& entry : dialogs) {
            std::unique_ptr<QDialog> dialog(entry.second());
            // Tried while its own loop shows it, before the answerer closes it.
            session->answerer.setInspector([&](QDialog* shown) {
                if (shown != dialog.get())
                    return;
                shown->activateWindow();
                if (QTest::qWaitForWindowActive(shown))
                    walk(QLatin1String(entry.first), shown);
                else
                    faults << QLatin1String(entry.first) + QStringLiteral(": never active");
            });
            dialog->exec();
            session->answerer.setInspector({});
        }

        for (const Row& row : rows)
            qInfo().noquote() << QStringLiteral("%1 | %2 | unfocused: %3 | wheel focus: %4 | focused: %5")
                                     .arg(row.scene, -22)
                                     .arg(row.widget, -52)
                                     .arg(row.unfocused, row.wheelFocus, row.focused);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        // The walk reached the value widgets that a wheel once changed.
        const QWidget* named[] = {container->kpvPage->versionSpin, container->signPage->versionSpin,
                                  container->zvlPage->sectionCombo, container->hsmPage->maximumSpin,
                                  container->hsmPage->slotSpin, container->certifGenDA->mcuCombo, rdpCombo()};
        for (const QWidget* widget : named)
            QCOMPARE(focusedResults.value(widget), QStringLiteral("changed"));
        int dialogValues = 0;
        for (const Row& row : rows)
            dialogValues += row.scene == QLatin1String("ExtFirAddInfoDialog") && row.focused == QLatin1String("changed");
        QCOMPARE(dialogValues, 2);
    }

    // Two notches over the RDP field of the VelmoP8's OPT_USER, its focus
    // elsewhere, change nothing in the option-byte file.
    void rdpFieldIgnoresAPassingWheel()
    {
        container->mainTabWidget->setCurrentWidget(page);
        page->mcuCombo->setCurrentIndex(kVelmoP8);
        container->resize(1500, 850);
        showActive(*container);
        generateOb(QStringLiteral("plain.csv"));
        QComboBox* rdp = rdpCombo();
        QVERIFY(rdp);
        const QString before = rdp->currentText();
        QVERIFY2(before.startsWith(QLatin1String("0xAA")), qPrintable(before));
        QTreeWidget* tree = page->registerTree;
        QTreeWidgetItem* reg = nullptr;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (tree->itemWidget(tree->topLevelItem(i), 1)->isAncestorOf(rdp))
                reg = tree->topLevelItem(i);
        QVERIFY(reg);
        page->pathEdit->setFocus();
        // Each notch with the pointer over the field, which the tree's
        // scrolling by the notch before moved away.
        for (int notch = 0; notch < 2; ++notch) {
            tree->scrollToItem(reg, QAbstractItemView::PositionAtTop);
            QCoreApplication::processEvents();
            const int position = tree->verticalScrollBar()->value();
            QWidget* under = turnWheelOver(*rdp, -120);
            QVERIFY2(under == rdp || rdp->isAncestorOf(under), "the pointer is not over the RDP field");
            QCOMPARE(rdp->currentText(), before);
            QVERIFY(!rdp->hasFocus());
            QVERIFY2(tree->verticalScrollBar()->value() > position, "the register tree did not scroll");
        }
        generateOb(QStringLiteral("wheeled.csv"));
        const QString success = QStringLiteral("Information: CSV Ob file generated successfully.");
        QCOMPARE(boxes(), (QStringList{success, success}));
        const QByteArray plain = read(QStringLiteral("plain.csv"));
        QVERIFY(plain.contains("\nOPT_USER,0x") || plain.startsWith("OPT_USER,0x"));
        QCOMPARE(read(QStringLiteral("wheeled.csv")), plain);
    }

    // A click on a tab moves the focus into the new page when the old one
    // held it; it never lands on a value widget there. A value widget that
    // has the focus shows it by its frame, whatever gave it the focus.
    void pageSwitchFocusAndItsFrame()
    {
        container->resize(1500, 850);
        showActive(*container);
        QTabWidget& tabs = *container->mainTabWidget;
        QTabBar& bar = *tabs.tabBar();
        for (TabSet set : {TabSet::KpvSet, TabSet::YqtSet, TabSet::K9Set}) {
            container->showTabSet(set);
            for (int i = 0; i < tabs.count(); ++i) {
                tabs.setCurrentIndex(i);
                QWidget* value = nullptr;
                for (QWidget* widget : tabs.widget(i)->findChildren<QWidget*>())
                    if (!value && turnsValue(widget) && widget->isVisible() && widget->isEnabled())
                        value = widget;
                // A page without one (the ULkey page before a template) has the
                // focus on its first field or button.
                for (QWidget* widget : tabs.widget(i)->findChildren<QWidget*>())
                    if (!value && widget->focusPolicy() == Qt::StrongFocus && widget->isVisible() &&
                        widget->isEnabled())
                        value = widget;
                QVERIFY2(value, qPrintable(tabs.tabText(i)));
                value->setFocus(Qt::MouseFocusReason);
                QVERIFY(value->hasFocus());
                const int next = (i + 1) % tabs.count();
                QTest::mouseClick(&bar, Qt::LeftButton, Qt::NoModifier, bar.tabRect(next).center());
                QCOMPARE(tabs.currentIndex(), next);
                QWidget* focus = QApplication::focusWidget();
                QVERIFY2(!insideValueWidget(focus),
                         qPrintable(tabs.tabText(next) + QStringLiteral(": ") + describe(*focus)));
            }
        }
        tabs.setCurrentWidget(container->certifGenDA);

        // The frame of each kind, first on the certificate page.
        QVERIFY2(focusRingDifference(*container->certifGenDA->mcuCombo) >= 500, "no focus frame");
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        auto* combo = new QComboBox;
        combo->addItems({QStringLiteral("first"), QStringLiteral("second")});
        QWidget* const kinds[] = {combo, new QSpinBox, new QDoubleSpinBox, new QDateTimeEdit,
                                  new QSlider(Qt::Horizontal)};
        for (QWidget* kind : kinds)
            layout->addWidget(kind);
        showActive(window);
        for (QWidget* kind : kinds)
            QVERIFY2(focusRingDifference(*kind) >= 500, kind->metaObject()->className());
    }

    // On every page a value widget is clicked, then a dialog of the page is
    // opened and closed while the widget holds the focus, as a key opens
    // it, and the page is left and shown again. Neither leaves the focus on
    // a value widget or lets a wheel without a click turn one; a click on
    // it or the Tab key to it gives the wheel back.
    void focusHandedBackGivesNoWheel()
    {
        fillPages();
        container->resize(1500, 850);
        showActive(*container);
        QTabWidget& tabs = *container->mainTabWidget;
        // A file dialog of each page, cancelled by the answerer.
        const QHash<QWidget*, QPushButton*> opens = {
            {container->kpvPage, container->kpvPage->keyOpen},
            {container->kpvxPage, container->kpvxPage->keyOpen},
            {container->kpvObPage, container->kpvObPage->browseButton},
            {container->hsmPage, container->hsmPage->keyOpen},
            {container->zvlPage, container->zvlPage->keyOpen},
            {container->yqtPage, container->yqtPage->keyOpen},
            {container->signPage, container->signPage->keyOpen},
            {container->ulkeyPage, container->ulkeyPage->selectPathButton},
            {container->imageGenPage, container->imageGenPage->selectPathButton},
            {container->licenseGeneration, container->licenseGeneration->licensePubKeyOpenButton},
            {container->certifGenDA, container->certifGenDA->browseButton},
            {container->orxPage, container->orxPage->orxKeyOpenButton},
        };
        QSet<QWidget*> tried;
        const auto tryPage = [&](QWidget* shown) {
            tried.insert(shown);
            clickTab(shown);
            QWidget* value = firstValueWidget(*shown);
            const QString scene = tabs.tabText(tabs.indexOf(shown));
            if (!value) {
                // The Image Gen page holds none.
                for (QWidget* widget : shown->findChildren<QWidget*>())
                    QVERIFY2(!turnsValue(widget) || !widget->isVisible(), qPrintable(scene + describe(*widget)));
                return;
            }
            QVERIFY2(opens.value(shown), qPrintable(scene + QStringLiteral(": no dialog to open")));
            const QString named = scene + QStringLiteral(": ") + describe(*value) + QStringLiteral(": ");

            clickOn(*value);
            QVERIFY2(value->hasFocus(), qPrintable(named + focusText()));
            QVERIFY2(wheelTurns(*value), qPrintable(named + QStringLiteral("a click gave no wheel")));
            const int dialogs = session->answerer.shown().size();
            opens.value(shown)->click();
            activateAgain();
            QVERIFY2(session->answerer.shown().size() > dialogs, qPrintable(named + QStringLiteral("no dialog")));
            QVERIFY2(!insideValueWidget(QApplication::focusWidget()), qPrintable(named + focusText()));
            QVERIFY2(!wheelTurns(*value), qPrintable(named + QStringLiteral("turned after the dialog")));

            clickOn(*value);
            QVERIFY2(wheelTurns(*value), qPrintable(named + QStringLiteral("a click gave no wheel")));
            // A page alone in its set (the signing page) has no switch.
            if (tabs.count() > 1) {
                clickTab(tabs.widget((tabs.indexOf(shown) + 1) % tabs.count()));
                clickTab(shown);
                QVERIFY2(!insideValueWidget(QApplication::focusWidget()), qPrintable(named + focusText()));
                QVERIFY2(!wheelTurns(*value), qPrintable(named + QStringLiteral("turned after a page switch")));
            }

            QVERIFY2(tabTo(*value), qPrintable(named + QStringLiteral("Tab gave the focus to ") + focusText()));
            QVERIFY2(wheelTurns(*value), qPrintable(named + QStringLiteral("the Tab key gave no wheel")));
        };
        for (TabSet set : {TabSet::KpvSet, TabSet::YqtSet, TabSet::J2Set, TabSet::K9Set}) {
            container->showTabSet(set);
            for (int i = 0; i < tabs.count(); ++i)
                if (!tried.contains(tabs.widget(i))) {
                    tryPage(tabs.widget(i));
                    if (QTest::currentTestFailed())
                        return;
                }
        }
        // The ORX page, in no page set, is connected as a container that
        // offers it connects it.
        tabs.addTab(container->orxPage, QStringLiteral("ORX"));
        connect(container->orxPage->orxKeyOpenButton, &QPushButton::clicked, container.get(),
                &CentralWidget::OpenOrxKey);
        tryPage(container->orxPage);
        QCOMPARE(tried.size(), opens.size());
    }

    // RDP set to 0x55 by clicks, then the KPV page's key "Open" dialog used
    // and the option-byte page shown again: the focus is not on RDP, a notch
    // toward 0xCC leaves it at 0x55, and the CSV file is as before.
    void rdpKeepsItsValueAfterTheKpvKeyDialog()
    {
        container->mainTabWidget->setCurrentWidget(page);
        page->mcuCombo->setCurrentIndex(kVelmoP8);
        container->resize(1500, 850);
        showActive(*container);
        QComboBox* rdp = rdpCombo();
        QVERIFY(rdp);
        QTreeWidget* tree = page->registerTree;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (tree->itemWidget(tree->topLevelItem(i), 1)->isAncestorOf(rdp))
                tree->scrollToItem(tree->topLevelItem(i), QAbstractItemView::PositionAtTop);
        ModalAnswerer::settle();
        const int chosen = rdp->findText(QStringLiteral("0x55"));
        QVERIFY(chosen > 0);
        QTest::mouseClick(rdp, Qt::LeftButton, Qt::NoModifier, rdp->rect().center());
        QVERIFY(rdp->view()->isVisible());
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        const QRect item = rdp->view()->visualRect(rdp->view()->model()->index(chosen, 0));
        QTest::mouseClick(rdp->view()->viewport(), Qt::LeftButton, Qt::NoModifier, item.center());
        ModalAnswerer::settle();
        QCOMPARE(rdp->currentIndex(), chosen);
        QVERIFY(rdp->hasFocus());
        generateOb(QStringLiteral("chosen.csv"));

        clickTab(container->kpvPage);
        QTest::mouseClick(container->kpvPage->keyOpen, Qt::LeftButton);
        ModalAnswerer::settle();
        // The click on the tab comes before the window is active again.
        clickTab(page);
        activateAgain();
        QVERIFY2(!insideValueWidget(QApplication::focusWidget()), qPrintable(focusText()));
        turnWheelOver(*rdp, -120);
        QCOMPARE(rdp->currentIndex(), chosen);
        generateOb(QStringLiteral("wheeled.csv"));
        QCOMPARE(read(QStringLiteral("wheeled.csv")), read(QStringLiteral("chosen.csv")));
        QVERIFY(read(QStringLiteral("chosen.csv")) != QByteArray());
    }

    // After the KPV page's start-address dialog, a click on the KPVx tab
    // leaves the focus off its Microcontroller box, and a notch picks no chip.
    void kpvxChipAfterTheStartAddressDialog()
    {
        write(QStringLiteral("image.bin"), QByteArray(64, '\x5a'));
        container->resize(1500, 850);
        showActive(*container);
        clickTab(container->kpvPage);
        session->answerer.answerFileDialogs({path("image.bin")});
        QTest::mouseClick(container->kpvPage->firmwareAdd, Qt::LeftButton);
        ModalAnswerer::settle();
        QStringList shown;
        for (const ShownDialog& dialog : session->answerer.shown())
            shown << dialog.className;
        QCOMPARE(shown, (QStringList{QStringLiteral("QFileDialog"), QStringLiteral("AddressDialog")}));
        clickTab(container->kpvxPage);
        activateAgain();
        QVERIFY2(!insideValueWidget(QApplication::focusWidget()), qPrintable(focusText()));
        QComboBox* chip = container->kpvxPage->mcuCombo;
        QVERIFY(!wheelTurns(*chip));
        clickOn(*chip);
        QVERIFY(wheelTurns(*chip));
    }

    // A window without tabs holding a value widget, a message box over it,
    // and the user's going to another window and back: the focus each hands
    // back moves off the value widget, to the window, and gives no wheel.
    // (The answerer closes every dialog as it shows, so the window is not one.)
    void focusHandedBackInAWindowGivesNoWheel()
    {
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        auto* spin = new QSpinBox;
        spin->setRange(0, 9);
        layout->addWidget(spin);
        layout->addWidget(new QPushButton(QStringLiteral("OK")));
        showActive(window);
        QWidget other;
        other.resize(200, 100);
        const std::pair<const char*, std::function<void()>> handBacks[] = {
            {"message box",
             [&] {
                 QMessageBox::information(&window, QStringLiteral("Information"), QStringLiteral("Shown."));
                 ModalAnswerer::settle();
             }},
            {"other window", [&] { showActive(other); }},
        };
        for (const auto& handBack : handBacks) {
            clickOn(*spin);
            QVERIFY(spin->hasFocus());
            QVERIFY(wheelTurns(*spin));
            handBack.second();
            window.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&window));
            ModalAnswerer::settle();
            QVERIFY2(QApplication::focusWidget() == &window,
                     qPrintable(handBack.first + QStringLiteral(": ") + focusText()));
            QVERIFY2(!wheelTurns(*spin), handBack.first);
            QVERIFY(tabTo(*spin));
            QVERIFY2(wheelTurns(*spin), handBack.first);
        }
    }
};

QTEST_MAIN(WheelRuleTest)
#include "WheelRuleTest.moc"
