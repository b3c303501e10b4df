// The Image Gen page: the frame, opening a template into rows by item kind,
// the row check boxes and file choices, the output row, "Generate Image"
// with its busy box, and "Save Configuration" for the configuration tool.
#include "pages/imagegen/ImageGenPage.h"

#include <algorithm>
#include <iostream>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "DisplayMng.h"
#include "Ulkey.h"
#include "pages/PageContext.h"
#include "pages/PageOutputs.h"
#include "pages/PageWidgets.h"

namespace {

// The colour of the template's title.
const char kTitleStyle[] = "QLabel { color: #1f3f8f; }";

bool isKind(const McuBootItem& item, const char* kind)
{
    // The kind must match item.type exactly, including letter case.
    return item.type == QLatin1String(kind);
}

// Parameters with a link take their value from the linked template, hidden
// ones keep theirs: neither has a row. Of the others only these kinds do.
bool hasRow(const McuBootItem& item)
{
    // Output items have no row either, but buildForm handles them separately through the output
    // editor.
    return !item.link && !item.hidden && (isKind(item, "Data") || isKind(item, "Dependency") || isKind(item, "File"));
}

// Holds back the messages of a look ahead at the files of a generation: a
// template that cannot give them is told by the generation itself.
class QuietMessages {
public:
    // While this object lives, the display callback is null. The destructor restores the saved
    // callback on every exit from the scope, and copying is deleted so it is restored only once.
    QuietMessages() : saved_(DisplayMng::getInstance()->displayCallback)
    {
        DisplayMng::getInstance()->displayCallback = nullptr;
    }
    ~QuietMessages() { DisplayMng::getInstance()->displayCallback = saved_; }
    QuietMessages(const QuietMessages&) = delete;
    QuietMessages& operator=(const QuietMessages&) = delete;

private:
    DisplayCallback saved_;
};

void printLine(const QString& text)
{
    // This prints to standard output only, not to the message display.
    std::cout << text.toStdString() << std::endl;
}

} // namespace

// The page holds references to state owned by its caller. templateObject stays null until a
// template passes validation in openTemplate.
ImageGenPage::ImageGenPage(PageContext& context, QString& templateMemory, QString& outputFolder,
                           std::unique_ptr<Ulkey>& templateObject, int& exitStatus, QWidget* parent)
    : QWidget(parent),
      context(context),
      templateMemory(templateMemory),
      outputFolder(outputFolder),
      templateObject(templateObject),
      exitStatus(exitStatus)
{
    groupBox = new QGroupBox;
    groupBox->setObjectName(QStringLiteral("MCUinputGr"));
    groupLayout = new QVBoxLayout(groupBox);
    groupLayout->setSpacing(5);

    xmlEdit = new QLineEdit;
    xmlEdit->setToolTip(QStringLiteral("Select an input XML File "));
    openButton = new QPushButton(QStringLiteral("Open"));
    auto* xmlRow = new QHBoxLayout;
    xmlRow->addWidget(xmlEdit);
    xmlRow->addWidget(openButton);
    groupLayout->addWidget(new QLabel(QStringLiteral("XML file")));
    groupLayout->addLayout(xmlRow);
    groupLayout->addStretch();

    statusLabel = new QLabel;
    statusLabel->setAlignment(Qt::AlignCenter);
    groupLayout->addWidget(statusLabel);
    separator = new QFrame;
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Raised);
    // The separator stays hidden until a template parses.
    separator->hide();
    groupLayout->addWidget(separator);

    auto* groupRow = new QHBoxLayout;
    groupRow->addWidget(groupBox);
    generateButton = PageWidgets::generateButton(generateBox, QStringLiteral("Generate Image"));
    pageLayout = new QVBoxLayout(this);
    pageLayout->setSpacing(5);
    pageLayout->addLayout(groupRow);
    pageLayout->addStretch();
    pageLayout->addWidget(generateBox);
    pageLayout->setContentsMargins(0, 2, 2, 4);
}

ImageGenPage::~ImageGenPage() = default;

bool ImageGenPage::templateLoaded() const
{
    // A template object can exist without being loaded, for example after a parse failure, so both
    // conditions are needed.
    return templateObject && templateObject->mcuBootLoaded;
}

void ImageGenPage::removeForm()
{
    // The items' editor pointers and the template's output editor are nulled before the form is
    // deleted. Otherwise the template would keep pointers to editors that are deleted together
    // with the form.
    if (templateObject) {
        for (McuBootItem& item : templateObject->mcuBootItems)
            item.editor = nullptr;
        templateObject->outputEditor = nullptr;
    }
    // The rows point to widgets inside the form, so they are dropped together with it.
    rows_.clear();
    delete form;
    form = nullptr;
    outputLabel = nullptr;
    outputEditor = nullptr;
    selectPathButton = nullptr;
}

void ImageGenPage::openTemplate(int launchMode, const QString& launchPath)
{
    QString path;
    // Modes 1 and 2 open the path they are given and remember it. Any other mode asks through
    // directoryUpdate, which updates templateMemory.
    if (launchMode == 1 || launchMode == 2) {
        templateMemory = launchPath;
        path = launchPath;
    } else {
        context.directoryUpdate(templateMemory, QStringLiteral("Imgtool_path"));
        path = templateMemory;
    }
    if (path.isEmpty())
        return;
    xmlEdit->setText(path);

    const QString schema = QCoreApplication::applicationDirPath() + QStringLiteral("/Template/McuBootPrototype.xsd");
    // The check reads no member of the object: a template that fails it
    // creates none.
    if (!(templateObject ? templateObject->xmlValid(path, schema) : Ulkey().xmlValid(path, schema)))
        return;

    // The first template creates the object. Later templates first remove the old form.
    if (!templateObject)
        templateObject = std::make_unique<Ulkey>();
    else
        removeForm();
    Ulkey& templ = *templateObject;
    // Items from an earlier template are cleared so they cannot mix with those of the new parse.
    templ.mcuBootItems.clear();
    templ.linkedXml.reset();
    if (!templ.parseTemplateXML(path)) {
        // The rows of an earlier template would no longer match any item.
        removeForm();
        templ.mcuBootItems.clear();
        templ.mcuBootLoaded = false;
        statusLabel->clear();
        separator->hide();
        DisplayMng::getInstance()->logMessage(Error, L"Error Parsing input XML");
        return;
    }
    templ.mcuBootTemplatePath = path;

    // With no global title, the label is left empty but keeps the title styling.
    statusLabel->setText(templ.globalTitle.value_or(QString()));
    statusLabel->setStyleSheet(QLatin1String(kTitleStyle));
    QFont font(QStringLiteral("Jumble"), 11);
    font.setBold(true);
    statusLabel->setFont(font);
    statusLabel->setMinimumSize(52, 52);
    separator->show();

    buildForm();

    if (launchMode == 1) {
        // The save box is built once and reused when templates are opened again in mode 1.
        if (!saveBox) {
            saveBox = new QDialogButtonBox;
            saveButton = saveBox->addButton(QStringLiteral("Save Configuration"), QDialogButtonBox::AcceptRole);
            saveButton->setStyleSheet(QStringLiteral("height: 40px;width: 150px;"));
            pageLayout->addWidget(saveBox);
            connect(saveButton, &QPushButton::clicked, this, &ImageGenPage::saveMCUbootConfTessary);
        }
        generateBox->hide();
    } else {
        // Removing and re-adding generateBox moves it to the end of the page layout, below any
        // saveBox.
        pageLayout->removeWidget(generateBox);
        pageLayout->addWidget(generateBox);
        generateBox->show();
    }

    templ.mcuBootLoaded = true;
    // The folder is everything before the last '/'. For "/a/b/boot.xml" this gives "/a/b". With no
    // '/', lastIndexOf returns -1, std::max turns that into 0, and the folder is empty.
    templ.templateFolder = path.left(std::max(0, path.lastIndexOf(QLatin1Char('/'))));
    if (launchMode == 1 || launchMode == 2)
        openButton->setEnabled(false);
}

void ImageGenPage::buildForm()
{
    Ulkey& templ = *templateObject;
    form = new QWidget;
    auto* formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(5);

    outputLabel = new QLabel(QStringLiteral("Output-MCUboot Format"));
    selectPathButton = PageWidgets::folderButton(QStringLiteral("Select Path"));
    outputEditor = new McuBootLineEdit;
    // The template keeps this pointer until removeForm nulls it.
    templ.outputEditor = outputEditor;

    for (std::size_t index = 0; index < templ.mcuBootItems.size(); ++index) {
        McuBootItem& item = templ.mcuBootItems[index];
        // An Output item fills the output row instead of getting its own row. Its value wins over
        // its default, and with neither the text is empty. If several Output items exist, the last
        // one sets the row.
        if (isKind(item, "Output")) {
            if (item.outputName)
                outputLabel->setText(*item.outputName);
            outputEditor->setText(item.outputValue.value_or(item.outputDefault.value_or(QString())));
            outputEditor->setToolTip(item.tooltip.value_or(QString()));
            continue;
        }
        if (!hasRow(item))
            continue;
        Row row{index, new QLabel(item.name.value_or(QString())), new QHBoxLayout, new McuBootLineEdit, nullptr,
                nullptr};
        QString text = item.value.value_or(item.defaultValue.value_or(QString()));
        const QString objectName = item.name.value_or(QString());
        if (isKind(item, "File")) {
            row.fileButton = new QPushButton(QStringLiteral("Open"));
            row.fileButton->setObjectName(objectName);
            connect(row.fileButton, &QPushButton::clicked, this, &ImageGenPage::OpenMCUbootFile);
        } else {
            if (isKind(item, "Dependency")) {
                // The image number and its comma stay out of the editor.
                item.dependencyPrefix = text.left(2);
                templ.dependencyPrefix = item.dependencyPrefix;
                text = text.mid(2);
            }
            // An enable value of 2 gives no check box and an editor that is always enabled. A
            // value of 1 starts checked and enabled, and any other value starts unchecked and
            // disabled. File rows never get a check box.
            if (item.enable != 2) {
                row.checkBox = new QCheckBox;
                row.checkBox->setObjectName(objectName);
                row.checkBox->setChecked(item.enable == 1);
                row.editor->setEnabled(item.enable == 1);
                connect(row.checkBox, &QCheckBox::stateChanged, this, &ImageGenPage::EnableMCUbootParam);
            }
        }
        row.editor->setText(text);
        row.editor->setToolTip(item.tooltip.value_or(QString()));
        item.editor = row.editor;
        row.layout->addWidget(row.editor);
        if (row.checkBox)
            row.layout->addWidget(row.checkBox);
        if (row.fileButton)
            row.layout->addWidget(row.fileButton);
        formLayout->addWidget(row.label);
        formLayout->addLayout(row.layout);
        // A stretch is added after each row, so extra height is shared between rows.
        formLayout->addStretch();
        rows_.push_back(row);
    }

    connect(selectPathButton, &QPushButton::clicked, this, &ImageGenPage::OpenMCUbootDirectory);
    auto* outputRow = new QHBoxLayout;
    outputRow->addWidget(outputEditor);
    outputRow->addWidget(selectPathButton);
    formLayout->addWidget(outputLabel);
    formLayout->addLayout(outputRow);
    groupLayout->addWidget(form);
}

const ImageGenPage::Row* ImageGenPage::rowOf(QObject* widget) const
{
    // A linear search by widget. It returns nullptr for a widget that belongs to no row.
    for (const Row& row : rows_) {
        if (row.checkBox == widget || row.fileButton == widget)
            return &row;
    }
    return nullptr;
}

void ImageGenPage::EnableMCUbootParam()
{
    const Row* row = rowOf(sender());
    if (!row || !templateObject)
        return;
    printLine(row->checkBox->objectName());
    const bool checked = row->checkBox->isChecked();
    row->editor->setEnabled(checked);
    // Only rows with a check box reach this line, so an item with enable 2 is never changed here.
    templateObject->mcuBootItems[row->item].enable = checked ? 1 : 0;
}

void ImageGenPage::OpenMCUbootFile()
{
    const Row* row = rowOf(sender());
    if (!row || !templateObject)
        return;
    // The file dialog starts in the template's folder.
    const QString path = QFileDialog::getOpenFileName(context.dialogParent, QStringLiteral("Open file"),
                                                      templateObject->templateFolder,
                                                      QStringLiteral("Binary or PEM files (*.bin *.pem)"));
    if (path.isEmpty())
        return;
    printLine(row->fileButton->objectName());
    row->editor->setText(path);
    // A chosen file is stored in the item at once. Typed edits are stored only by
    // saveMCUbootConfTessary.
    templateObject->mcuBootItems[row->item].value = path;
    printLine(path);
}

void ImageGenPage::OpenMCUbootDirectory()
{
    const bool loaded = templateLoaded();
    const QString start = loaded ? templateObject->templateFolder : outputFolder;
    const QString folder = QFileDialog::getExistingDirectory(context.dialogParent, QStringLiteral("Select folder"),
                                                             start, QFileDialog::ShowDirsOnly);
    QString outputName;
    if (loaded) {
        // boot.xml gives boot.bin.
        const QString templatePath = templateObject->mcuBootTemplatePath.value_or(QString());
        // The output name is the template's file name with its last three characters replaced by
        // "bin". For example, "boot.xml" becomes "boot.bin".
        outputName = templatePath.mid(templatePath.lastIndexOf(QLatin1Char('/')) + 1);
        outputName = outputName.left(std::max(0, outputName.size() - 3)) + QStringLiteral("bin");
    }
    QString text;
    // If the dialog is cancelled, the name is put in the template's folder, or plain "output.bin"
    // is used when no template is loaded.
    if (!folder.isEmpty())
        text = folder + QLatin1Char('/') + (loaded ? outputName : QStringLiteral("output.bin"));
    else
        text = loaded ? templateObject->templateFolder + QLatin1Char('/') + outputName : QStringLiteral("output.bin");
    if (outputEditor)
        outputEditor->setText(text);
    // outputFolder is updated only when a folder was actually chosen, and it then holds the full
    // output path, file name included.
    if (!folder.isEmpty())
        outputFolder = text;
}

void ImageGenPage::generateMCUboot()
{
    if (!templateLoaded()) {
        DisplayMng::getInstance()->logMessage(Error, L"Upload a valid input XML File");
        return;
    }
    templateObject->mode = 0;
    // An image that would replace the template or a file it names, a
    // folder in the image's place or an image's folder that does not exist
    // is told before imgtool runs and before anything is written (the
    // command log too). The log's folder is made by the run itself.
    RunFiles files;
    bool named = false;
    {
        // The quiet scope ends before PageOutputs runs, so its refusals are displayed.
        const QuietMessages quiet;
        named = templateObject->mcuBootFiles(templateObject.get(), files) == Ulkey::McuBootSuccess;
    }
    // The outputs are checked only when the files could be named. Otherwise the generation itself
    // reports the template's problem.
    if (named && PageOutputs(context, files, {Ulkey::imgtoolCommandLogPath()}).refused())
        return;
    // The box has no buttons and cannot be dismissed. processEvents lets it paint before the
    // generation call blocks the event loop.
    QMessageBox busy(context.dialogParent);
    busy.setWindowTitle(QStringLiteral("Operation in progress, please wait ..."));
    busy.setStandardButtons(QMessageBox::NoButton);
    busy.setFixedSize(350, 10);
    busy.show();
    QCoreApplication::processEvents();

    // The generator reports every outcome itself.
    templateObject->generateMCUbootGen(templateObject.get());
    busy.close();
}

void ImageGenPage::saveMCUbootConfTessary()
{
    if (!templateObject)
        return;
    Ulkey& templ = *templateObject;
    for (const Row& row : rows_) {
        // Disabled rows are skipped, so their items keep the values they had before.
        if (!row.editor->isEnabled())
            continue;
        McuBootItem& item = templ.mcuBootItems[row.item];
        // Dependency rows get back the prefix that buildForm removed from the editor.
        item.value = (isKind(item, "Dependency") ? item.dependencyPrefix.value_or(QString()) : QString()) +
                     row.editor->text();
    }
    for (McuBootItem& item : templ.mcuBootItems) {
        // Every Output item receives the output editor's text.
        if (isKind(item, "Output") && outputEditor)
            item.outputValue = outputEditor->text();
    }
    templ.mode = 0;
    if (templ.saveMCUbootConf(&templ)) {
        DisplayMng::getInstance()->logMessage(Detail, L"Imgtool Save Configuration Success \n");
        // exitStatus is owned by the caller. It is set to 3 after a successful save and to 4 after
        // a failed one.
        exitStatus = 3;
    } else {
        DisplayMng::getInstance()->logMessage(Error, L"Imgtool Save Configuration Failed \n");
        exitStatus = 4;
    }
}
