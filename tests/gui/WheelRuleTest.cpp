// The mouse wheel over the program's value widgets: on every page of every
// page set, in the dialogs the pages open and in the editors of their item
// views, a wheel turns a value only while its widget holds a focus the user
// gave it by a click or the Tab key, never a focus that Qt moves on its own
// (a button that disables itself as it is clicked hands its focus on) nor
// one kept through another pop-up; the option-byte page's RDP field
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
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QWheelEvent>
#include <QtTest>
#include <QtTest/qtestspontaneevent.h>

#include "CentralWidget.h"
#include "GuiTestSession.h"
#include "IntelHexRecord.h"
#include "LittleEndianFields.h"
#include "PackageDecoder.h"
#include "TestFirmware.h"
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
        QString tabReason = QStringLiteral("-");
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
    // policy put back after the widget was set up; with a focus of the Tab
    // reason that no key gave; and with the focus the user's Tab key or
    // click gave.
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
            rows << row;
            return;
        }
        // The Tab reason alone, as Qt gives it when it moves the focus on
        // its own (a focused button that disables itself): the focus, no
        // wheel.
        widget->setFocus(Qt::TabFocusReason);
        if (widget->hasFocus()) {
            turnWheel(*widget, 120, true);
            if (widget && valueOf(*widget) == before)
                turnWheel(*widget, -120, true);
            if (!widget)
                return;
            row.tabReason = valueOf(*widget) != before ? QStringLiteral("CHANGED") : QStringLiteral("kept");
            if (row.tabReason != QLatin1String("kept")) {
                fault(row, "a wheel after a focus with the Tab reason alone changed it");
                restore(*widget, before);
            }
        }
        dropFocus();
        // The user's Tab key, or a click where the key does not reach it.
        if (!pressTabTo(*widget) && widget) {
            dropFocus();
            clickOn(*widget);
        }
        if (!widget)
            return;
        if (!widget->hasFocus()) {
            row.focused = QStringLiteral("no focus");
            fault(row, "neither the Tab key nor a click gives it the focus");
        } else {
            // A click on a slider's groove moves it.
            const QVariantList given = valueOf(*widget);
            turnWheel(*widget, 120, true);
            if (widget && valueOf(*widget) == given)
                turnWheel(*widget, -120, true);
            const bool changed = widget && valueOf(*widget) != given;
            row.focused = changed ? QStringLiteral("changed") : QStringLiteral("KEPT");
            if (!changed)
                fault(row, "a wheel with the focus the user gave did not change it");
            focusedResults.insert(target, row.focused);
            if (widget)
                restore(*widget, before);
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


    // The files of the pages' runs: a key of the wrong size among them.
    void writeRunFiles()
    {
        write(QStringLiteral("fw.hex"), intelHex(0x08000000, firmware(0x50, 1)));
        write(QStringLiteral("key.bin"), "0123456789ABCDE\n");
        write(QStringLiteral("short.bin"), "0123");
        write(QStringLiteral("nonce.bin"), "0123456789A\n");
        write(QStringLiteral("sv.bin"), "0123456789ABCDE\n");
        write(QStringLiteral("ob.csv"), "OPT_USER,0x1FEFF8AA\nOPT_BOOT0,0x08000080\nOPT_BOOT1,0x0BF90000\n");
        write(QStringLiteral("reloc.zvl"), "ZVLMAGIC" + le32Words({0, 8}) + QByteArray(32, 't') + firmware(8, 9));
        write(QStringLiteral("a.ulk"), le32Words({0x0BF90000, 0x20, 1}) + firmware(0x20, 7));
        write(QStringLiteral("ext.bin"), firmware(0x100, 4));
        QVERIFY(QFile::copy(QStringLiteral(ELF_FIXTURES "/firmware.elf"), path("firmware.elf")));
    }
    // Picks `name` with a list's "Add" and gives the address dialogs that
    // follow their values: a start address, or a raw external file's start,
    // region number, region mode and key address.
    void addFile(QPushButton* add, const QString& name, const QStringList& values = {})
    {
        session->answerer.setInspector([values](QDialog* dialog) {
            if (auto* address = qobject_cast<AddressDialog*>(dialog)) {
                address->addressEdit->setText(values.value(0));
                address->buttons->button(QDialogButtonBox::Ok)->click();
            } else if (auto* described = qobject_cast<ExtFirAddInfoDialog*>(dialog)) {
                described->startEdit->setText(values.value(0));
                described->regionNumberSpin->setValue(values.value(1).toInt());
                described->regionModeSpin->setValue(values.value(2).toInt());
                described->keyEdit->setText(values.value(3));
                described->buttons->button(QDialogButtonBox::Ok)->click();
            }
        });
        session->answerer.answerFileDialogs({path(name)});
        add->click();
        ModalAnswerer::settle();
        session->answerer.setInspector({});
    }
    // A click on row `row` of `list`, which selects it.
    static void clickRow(QAbstractItemView& list, int row)
    {
        const QRect item = list.visualRect(list.model()->index(row, 0));
        QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, item.center());
        ModalAnswerer::settle();
    }

    // A button that disables itself as the user clicks it, and the value
    // widget of its page that Qt hands the focus on to.
    struct SelfDisabling {
        QPushButton* button = nullptr;
        QWidget* value = nullptr;
        // The click shows a box first, whose closing activates the window
        // again.
        bool box = false;
    };
    // Shows the page of the button `name` and fills it so that a click on
    // the button disables it.
    SelfDisabling setUpSelfDisabling(const QString& name)
    {
        KpvPage& kpv = *container->kpvPage;
        KpvxPage& kpvx = *container->kpvxPage;
        if (name.startsWith(QLatin1String("KPV "))) {
            clickTab(&kpv);
            if (name == QLatin1String("KPV firmware Remove")) {
                addFile(kpv.firmwareAdd, QStringLiteral("fw.hex"));
                clickRow(*kpv.firmwareList, 0);
                return {kpv.firmwareRemove, kpv.versionSpin};
            }
            if (name == QLatin1String("KPV ZVL Remove")) {
                kpv.mcuCombo->setCurrentIndex(1);
                addFile(kpv.zvlAdd, QStringLiteral("reloc.zvl"), {QStringLiteral("0x08020000")});
                clickRow(*kpv.zvlList, 0);
                return {kpv.zvlRemove, kpv.versionSpin};
            }
            if (name == QLatin1String("KPV ULK Remove")) {
                kpv.mcuCombo->setCurrentIndex(8);
                addFile(kpv.ulkAdd, QStringLiteral("a.ulk"));
                clickRow(*kpv.ulkList, 0);
                return {kpv.ulkRemove, kpv.versionSpin};
            }
            // "Generate" with a key file of the wrong size: the field is
            // emptied, and the button goes with it.
            kpv.mcuCombo->setCurrentIndex(3);
            addFile(kpv.firmwareAdd, QStringLiteral("fw.hex"));
            kpv.keyEdit->setText(path("short.bin"));
            kpv.nonceEdit->setText(path("nonce.bin"));
            kpv.obEdit->setText(path("ob.csv"));
            kpv.outputEdit->setText(path("out.kpv"));
            return {kpv.generateButton, kpv.versionSpin, true};
        }
        if (name.startsWith(QLatin1String("KPVx "))) {
            clickTab(&kpvx);
            kpvx.mcuCombo->setCurrentIndex(1);
            if (name == QLatin1String("KPVx internal Remove")) {
                addFile(kpvx.internalAdd, QStringLiteral("fw.hex"));
                clickRow(*kpvx.internalList, 0);
                return {kpvx.internalRemove, kpvx.versionSpin};
            }
            const QStringList described{QStringLiteral("0x90000000"), QStringLiteral("3"), QStringLiteral("1"),
                                        QStringLiteral("0x100")};
            if (name == QLatin1String("KPVx external Remove")) {
                addFile(kpvx.externalAdd, QStringLiteral("ext.bin"), described);
                clickRow(*kpvx.externalList, 0);
                return {kpvx.externalRemove, kpvx.versionSpin};
            }
            addFile(kpvx.internalAdd, QStringLiteral("fw.hex"));
            addFile(kpvx.externalAdd, QStringLiteral("ext.bin"), described);
            kpvx.keyEdit->setText(path("short.bin"));
            kpvx.nonceEdit->setText(path("nonce.bin"));
            kpvx.obEdit->setText(path("ob.csv"));
            kpvx.outputEdit->setText(path("out.kpvx"));
            return {kpvx.generateButton, kpvx.versionSpin, true};
        }
        if (name == QLatin1String("ZVL Generate")) {
            ZvlPage& zvl = *container->zvlPage;
            clickTab(&zvl);
            zvl.elfEdit->setText(path("firmware.elf"));
            emit zvl.elfEdit->editingFinished();
            ModalAnswerer::settle();
            zvl.keyEdit->setText(path("short.bin"));
            zvl.nonceEdit->setText(path("nonce.bin"));
            zvl.svEdit->setText(path("sv.bin"));
            zvl.outputEdit->setText(path("out.zvl"));
            zvl.clearEdit->setText(path("clear"));
            return {zvl.generateButton, zvl.sectionCombo, true};
        }
        if (name == QLatin1String("HSM Program")) {
            HsmPage& hsm = *container->hsmPage;
            clickTab(&hsm);
            hsm.identifierEdit->setText(QStringLiteral("ID"));
            hsm.keyEdit->setText(path("short.bin"));
            hsm.nonceEdit->setText(path("nonce.bin"));
            return {hsm.programButton, hsm.slotSpin, true};
        }
        if (name == QLatin1String("YQT Generate")) {
            container->showTabSet(TabSet::YqtSet);
            YqtPage& yqt = *container->yqtPage;
            clickTab(&yqt);
            yqt.deviceCombo->setCurrentIndex(1);
            yqt.unlockEdit->setText(QStringLiteral("0x1"));
            write(QStringLiteral("secrets.bin"), firmware(148, 5));
            yqt.secretsEdit->setText(path("secrets.bin"));
            yqt.oemEdit->setText(path("key.bin"));
            yqt.keyEdit->setText(path("short.bin"));
            yqt.nonceEdit->setText(path("nonce.bin"));
            yqt.outputEdit->setText(path("out.yqt"));
            return {yqt.generateButton, yqt.deviceCombo, true};
        }
        if (name == QLatin1String("Sign Generate")) {
            container->showTabSet(TabSet::J2Set);
            SignPage& sign = *container->signPage;
            clickTab(&sign);
            sign.inputEdit->setText(path("fw.hex"));
            emit sign.inputEdit->editingFinished();
            ModalAnswerer::settle();
            sign.keyEdit->setText(path("missing.pem"));
            sign.outputEdit->setText(path("out.bin"));
            return {sign.generateButton, sign.versionSpin, true};
        }
        return {};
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
            qInfo().noquote() << QStringLiteral("%1 | %2 | unfocused: %3 | wheel focus: %4 | Tab reason: %5 | "
                                                "focused: %6")
                                     .arg(row.scene, -22)
                                     .arg(row.widget, -52)
                                     .arg(row.unfocused, row.wheelFocus, row.tabReason, row.focused);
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

            QVERIFY2(pressTabTo(*value), qPrintable(named + QStringLiteral("Tab gave the focus to ") + focusText()));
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
            QVERIFY(pressTabTo(*spin));
            QVERIFY2(wheelTurns(*spin), handBack.first);
        }
    }

    // Every button that disables itself as the user clicks it, while it
    // holds the focus: Qt hands the focus on with the Tab reason, and the
    // widget it lands on takes no wheel until the user clicks it or tabs
    // to it.
    void selfDisablingButtonHandsOnNoWheel_data()
    {
        QTest::addColumn<QString>("name");
        for (const char* name :
             {"KPV firmware Remove", "KPV ZVL Remove", "KPV ULK Remove", "KPV Generate", "KPVx internal Remove",
              "KPVx external Remove", "KPVx Generate", "ZVL Generate", "HSM Program", "YQT Generate",
              "Sign Generate"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void selfDisablingButtonHandsOnNoWheel()
    {
        QFETCH(QString, name);
        writeRunFiles();
        container->resize(1500, 850);
        showActive(*container);
        const SelfDisabling hand = setUpSelfDisabling(name);
        QVERIFY(hand.button && hand.value);
        // The file dialogs of the set-up are gone.
        activateAgain();
        QVERIFY2(hand.button->isVisible() && hand.button->isEnabled(), "the button cannot be clicked");
        QVERIFY(hand.value->isVisible() && changeable(*hand.value));
        // Where the page's own order does not lead there already.
        QWidget::setTabOrder(hand.button, hand.value);
        const QVariantList before = valueOf(*hand.value);
        const int shown = boxes().size();

        // A box the click shows is closed, and the window active again,
        // before the button disables itself.
        session->answerer.setInspector([this](QDialog* dialog) {
            connect(dialog, &QDialog::finished, this, [this] {
                container->activateWindow();
                QVERIFY(QTest::qWaitForWindowActive(container.get()));
            });
        });
        QTest::mouseClick(hand.button, Qt::LeftButton);
        ModalAnswerer::settle();
        session->answerer.setInspector({});
        QVERIFY2(!hand.button->isEnabled(),
                 qPrintable(QStringLiteral("the click left the button enabled; boxes: ") + boxes().join(" | ")));
        QCOMPARE(boxes().size() > shown, hand.box);
        QVERIFY2(QApplication::focusWidget() == hand.value, qPrintable(focusText()));
        QVERIFY2(!wheelTurns(*hand.value), "a notch turned the value the focus was handed on to");
        QCOMPARE(valueOf(*hand.value), before);

        clickOn(*hand.value);
        QVERIFY2(wheelTurns(*hand.value), "a click gave no wheel");
        dropFocus();
        QVERIFY(pressTabTo(*hand.value));
        QVERIFY2(wheelTurns(*hand.value), "the Tab key gave no wheel");
    }

    // On the KPV page of an R3, the ZVL list's "Remove" empties the list
    // and hands its focus to "Image version": a notch over it leaves the
    // version, and the package written holds version 0 in every area.
    void versionAfterTheZvlListsRemove()
    {
        writeRunFiles();
        container->resize(1500, 850);
        showActive(*container);
        KpvPage& kpv = *container->kpvPage;
        clickTab(&kpv);
        kpv.mcuCombo->setCurrentIndex(1);
        addFile(kpv.firmwareAdd, QStringLiteral("fw.hex"));
        addFile(kpv.zvlAdd, QStringLiteral("reloc.zvl"), {QStringLiteral("0x08020000")});
        kpv.keyEdit->setText(path("key.bin"));
        kpv.nonceEdit->setText(path("nonce.bin"));
        kpv.obEdit->setText(path("ob.csv"));
        kpv.outputEdit->setText(path("out.kpv"));
        kpv.tokenEdit->setText(QStringLiteral("0x0801E000"));
        QCOMPARE(kpv.versionSpin->value(), 0);
        activateAgain();
        clickRow(*kpv.zvlList, 0);
        QVERIFY(kpv.zvlRemove->isEnabled());
        QTest::mouseClick(kpv.zvlRemove, Qt::LeftButton);
        ModalAnswerer::settle();
        QVERIFY(kpv.zvlRecords.empty());
        QVERIFY(!kpv.zvlRemove->isEnabled());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(kpv.versionSpin));

        turnWheelOver(*kpv.versionSpin, 120);
        QCOMPARE(kpv.versionSpin->value(), 0);
        kpv.generateButton->click();
        QCOMPARE(boxes(), QStringList{QStringLiteral("Success: KPV successfully created")});
        const DecodedPackage package = decodePackage(read(QStringLiteral("out.kpv")), "0123456789ABCDE\n",
                                                     "0123456789A\n");
        QVERIFY2(package.error.empty(), package.error.c_str());
        QVERIFY(!package.areas.empty());
        for (const DecodedArea& area : package.areas)
            QCOMPARE(area.version, std::uint8_t(0));
    }

    // In the main window, a click on RDP gives it the wheel, which its own
    // list keeps; the "Options" menu opened and closed by a click elsewhere
    // ends it: a notch then leaves RDP and the CSV file as they were.
    void rdpAfterTheOptionsMenu()
    {
        char program[] = "Quillon";
        char* argv[] = {program, nullptr};
        MainWindow window(1, argv);
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        CentralWidget& pages = *window.pageContainer;
        KpvObPage& ob = *pages.kpvObPage;
        QTabBar& bar = *pages.mainTabWidget->tabBar();
        QTest::mouseClick(&bar, Qt::LeftButton, Qt::NoModifier,
                          bar.tabRect(pages.mainTabWidget->indexOf(&ob)).center());
        ModalAnswerer::settle();
        QCOMPARE(pages.mainTabWidget->currentWidget(), static_cast<QWidget*>(&ob));
        ob.mcuCombo->setCurrentIndex(kVelmoP8);
        QComboBox* rdp = nullptr;
        for (const obRegHandle& reg : ob.obRegHandles)
            for (const kpvObFieldComboBox_t& field : reg.comboBoxes)
                if (reg.regName == "OPT_USER" && field.field.fieldName == "RDP")
                    rdp = field.comboBox;
        QVERIFY(rdp);
        // Its row at the top of the tree, which a notch scrolls.
        const auto showRdp = [&] {
            for (int i = 0; i < ob.registerTree->topLevelItemCount(); ++i)
                if (ob.registerTree->itemWidget(ob.registerTree->topLevelItem(i), 1)->isAncestorOf(rdp))
                    ob.registerTree->scrollToItem(ob.registerTree->topLevelItem(i), QAbstractItemView::PositionAtTop);
            ModalAnswerer::settle();
        };
        showRdp();
        const auto writeCsv = [&](const QString& name) {
            ob.pathEdit->setText(path(name));
            ob.generateButton->click();
            ModalAnswerer::settle();
            // The box's window is gone.
            window.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&window));
            ModalAnswerer::settle();
        };
        writeCsv(QStringLiteral("plain.csv"));
        const QString before = rdp->currentText();

        // The click opens RDP's list, which keeps the grant.
        QTest::mouseClick(rdp, Qt::LeftButton, Qt::NoModifier, rdp->rect().center());
        QVERIFY(rdp->view()->isVisible());
        closeList(*rdp);
        QVERIFY(rdp->hasFocus());
        QVERIFY2(wheelTurns(*rdp), "a click gave no wheel");

        QMenuBar& menus = *window.menuBarWidget;
        QTest::mouseClick(&menus, Qt::LeftButton, Qt::NoModifier,
                          menus.actionGeometry(window.optionsMenu->menuAction()).center());
        ModalAnswerer::settle();
        QVERIFY(window.optionsMenu->isVisible());
        // The click elsewhere reaches the window as from the window system:
        // on the page's label, which takes no focus.
        QLabel* label = nullptr;
        for (QLabel* candidate : ob.findChildren<QLabel*>())
            if (candidate->text() == QLatin1String("OB generation path"))
                label = candidate;
        QVERIFY(label);
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          label->mapTo(&window, label->rect().center()));
        ModalAnswerer::settle();
        QVERIFY(!window.optionsMenu->isVisible());
        QVERIFY2(!insideValueWidget(QApplication::focusWidget()) || !wheelTurns(*rdp), qPrintable(focusText()));

        turnWheelOver(*rdp, -120);
        QCOMPARE(rdp->currentText(), before);
        writeCsv(QStringLiteral("wheeled.csv"));
        QVERIFY(!read(QStringLiteral("plain.csv")).isEmpty());
        QCOMPARE(read(QStringLiteral("wheeled.csv")), read(QStringLiteral("plain.csv")));

        // A click on it gives the wheel back.
        showRdp();
        clickOn(*rdp);
        QVERIFY(wheelTurns(*rdp));
    }

    // In the option-byte register grids the Tab key moves from cell to
    // cell, and the grid itself hands the focus to the widget of the new
    // cell. The user's Tab, and Backtab or Shift+Tab back, into a combo box
    // there give it the wheel as anywhere else. A notch before gives
    // nothing, nor does a focus that the grid hands to the field without a
    // key: from the widget before it, disabled while it holds the focus, or
    // as the program moves the grid's current cell.
    void gridComboTakesTheWheelFromTheUsersTab_data()
    {
        QTest::addColumn<QString>("field");
        // After a cell without a widget, where the grid itself holds the
        // focus, and after another combo box.
        for (const char* field : {"BOR_LVL", "RDP"})
            QTest::newRow(field) << QString::fromLatin1(field);
    }
    void gridComboTakesTheWheelFromTheUsersTab()
    {
        QFETCH(QString, field);
        container->mainTabWidget->setCurrentWidget(page);
        page->mcuCombo->setCurrentIndex(kVelmoP8);
        container->resize(1500, 850);
        showActive(*container);
        QComboBox* combo = nullptr;
        for (const obRegHandle& reg : page->obRegHandles)
            for (const kpvObFieldComboBox_t& candidate : reg.comboBoxes)
                if (candidate.field.fieldName == field.toStdString())
                    combo = candidate.comboBox;
        QVERIFY(combo && changeable(*combo));
        QTableWidget* grid = nullptr;
        for (QWidget* holder = combo->parentWidget(); holder && !grid; holder = holder->parentWidget())
            grid = qobject_cast<QTableWidget*>(holder);
        QVERIFY(grid);
        QTreeWidget* tree = page->registerTree;
        QTreeWidgetItem* reg = nullptr;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (tree->itemWidget(tree->topLevelItem(i), 1) == grid)
                reg = tree->topLevelItem(i);
        QVERIFY(reg);
        // What a notch one way, then the other, does to the field with the
        // pointer over it ("turned" or "kept"; the value is put back): a
        // notch that it does not take scrolls the tree, which is scrolled
        // back before the next.
        const auto notch = [&] {
            const QString shown = combo->currentText();
            for (int delta : {120, -120}) {
                tree->scrollToItem(reg, QAbstractItemView::PositionAtTop);
                QCoreApplication::processEvents();
                QWidget* under = turnWheelOver(*combo, delta);
                if (under != combo && !combo->isAncestorOf(under))
                    return QStringLiteral("the pointer is not over the field");
                if (combo->currentText() != shown) {
                    combo->setCurrentText(shown);
                    return QStringLiteral("turned");
                }
            }
            return QStringLiteral("kept");
        };
        const QString turned = QStringLiteral("turned"), kept = QStringLiteral("kept");
        const QString before = combo->currentText();
        QCOMPARE(notch(), kept);
        QVERIFY(!combo->hasFocus());

        // A click on the grid's first cell, a bit number, then Tab presses
        // from cell to cell up to the field.
        const auto clickFirstCell = [&] {
            tree->scrollToItem(reg, QAbstractItemView::PositionAtTop);
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier,
                              grid->visualRect(grid->model()->index(0, 0)).center());
            QVERIFY(grid->hasFocus());
        };
        clickFirstCell();
        QCOMPARE(notch(), kept);
        int presses = 0;
        QPointer<QWidget> previous;
        while (!combo->hasFocus() && presses < 200) {
            previous = QApplication::focusWidget();
            QTest::keyClick(previous, Qt::Key_Tab);
            ++presses;
        }
        QVERIFY2(combo->hasFocus(), qPrintable(focusText()));
        QCOMPARE(notch(), turned);

        // On past it, and back.
        const struct {
            const char* name;
            Qt::Key key;
        } backs[] = {{"Backtab", Qt::Key_Backtab}, {"Shift+Tab", Qt::Key_Tab}};
        for (const auto& back : backs) {
            QTest::keyClick(combo, Qt::Key_Tab);
            QVERIFY2(!combo->hasFocus(), back.name);
            QCOMPARE(notch(), kept);
            QTest::keyClick(QApplication::focusWidget(), back.key, Qt::ShiftModifier);
            QVERIFY2(combo->hasFocus(), qPrintable(back.name + QStringLiteral(": ") + focusText()));
            QCOMPARE(notch(), turned);
        }

        // The cell before it, reached by the same presses: the grid hands
        // the focus on to the field without a key, as the widget there is
        // disabled while it holds the focus (RDP, after BOR_LVL) or, where
        // the grid itself holds it (BOR_LVL, after a cell without a
        // widget), as the program moves the grid's current cell. The field
        // takes no wheel.
        clickFirstCell();
        for (int i = 1; i < presses; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(previous);
        QCOMPARE(QApplication::focusWidget(), previous.data());
        QCoreApplication::processEvents();
        if (previous == grid) {
            for (int row = 0; row < grid->rowCount(); ++row)
                for (int column = 0; column < grid->columnCount(); ++column)
                    if (grid->cellWidget(row, column) == combo)
                        grid->setCurrentCell(row, column);
        } else {
            previous->setEnabled(false);
        }
        QVERIFY2(combo->hasFocus(), qPrintable(focusText()));
        QCOMPARE(notch(), kept);
        QCOMPARE(combo->currentText(), before);
    }

    // The keys themselves: Tab, Backtab and Shift+Tab onto a spin box give
    // it the wheel; a Tab press that a text field keeps moves no focus and
    // gives none to a focus Qt hands on later, while the key is still down.
    void tabAndBacktabPressesGiveTheWheel()
    {
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        auto* before = new QLineEdit;
        auto* spin = new QSpinBox;
        spin->setRange(0, 9);
        spin->setValue(4);
        auto* after = new QPushButton(QStringLiteral("Remove"));
        auto* text = new QPlainTextEdit;
        for (QWidget* widget : std::initializer_list<QWidget*>{before, spin, after, text})
            layout->addWidget(widget);
        showActive(window);

        const struct {
            const char* name;
            QWidget* from;
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
        } presses[] = {{"Tab", before, Qt::Key_Tab, Qt::NoModifier},
                       {"Backtab", after, Qt::Key_Backtab, Qt::ShiftModifier},
                       {"Shift+Tab", after, Qt::Key_Tab, Qt::ShiftModifier}};
        for (const auto& press : presses) {
            press.from->setFocus();
            QVERIFY2(!wheelTurns(*spin), press.name);
            QTest::keyClick(press.from, press.key, press.modifiers);
            QVERIFY2(spin->hasFocus(), press.name);
            QVERIFY2(wheelTurns(*spin), press.name);
        }

        // The button before the spin box in the focus chain disables itself
        // while a Tab press goes into the text field.
        QWidget::setTabOrder(after, spin);
        after->setFocus();
        text->setFocus();
        QTest::keyPress(text, Qt::Key_Tab);
        QVERIFY(text->hasFocus());
        QCoreApplication::processEvents();
        after->setFocus();
        after->setEnabled(false);
        QVERIFY(spin->hasFocus());
        QVERIFY(!wheelTurns(*spin));
        QTest::keyRelease(text, Qt::Key_Tab);
        QVERIFY(!wheelTurns(*spin));
        QCOMPARE(spin->value(), 4);
    }
};

QTEST_MAIN(WheelRuleTest)
#include "WheelRuleTest.moc"
