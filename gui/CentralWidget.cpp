#include "CentralWidget.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "DisplayMessage.h"
#include "WheelFocusRule.h"
#include "MessageBoxFitRule.h"
#include "WholeTextRule.h"
#include "pages/ResizeFilter.h"
#include "Ulkey.h"
#include "pages/certifgenda/CertifGenDA.h"
#include "pages/hsm/HsmPage.h"
#include "pages/imagegen/ImageGenPage.h"
#include "pages/kpv/KpvPage.h"
#include "pages/kpvob/KpvObPage.h"
#include "pages/kpvx/KpvxPage.h"
#include "pages/license/LicenseGeneration.h"
#include "pages/sign/SignPage.h"
#include "pages/ulk/UlkPage.h"
#include "pages/yqt/YqtPage.h"
#include "pages/zvl/ZvlPage.h"

// The message manager of the container and its pages.
DisplayMng* dManager = DisplayMng::getInstance();

CentralWidget::CentralWidget(unsigned char mode, QWidget* parent)
    : QWidget(parent), pageContext(preparation, fileManager, lastFilePath, outputFolder)
{
    const QString applicationFolder = QCoreApplication::applicationDirPath();
    lastFilePath = applicationFolder;
    ulkTemplatePath = applicationFolder;
    mcubootTemplatePath = applicationFolder;
    outputFolder = applicationFolder;
    mcubootOutputFolder = applicationFolder;
    ulkOutputFolder = applicationFolder;
    obOutputPath = applicationFolder;
    // Every container, with pages or without, goes through here before any
    // page or dialog exists: the one place where the wheel rule, the rule
    // that gives every text its room and the rule that keeps every message
    // box on its screen go onto the application.
    WheelFocusRule::install();
    WholeTextRule::install();
    MessageBoxFitRule::install();

    if (mode == 0)
        return;

    // The sink goes in before any page exists, so no page message can reach
    // another callback. All three paths fill the one manager of the process.
    preparation.setDisplayCallback(displayMessage);
    fileManager.setDisplayCallback(displayMessage);
    dManager->displayCallback = displayMessage;

    mainLayout = new QVBoxLayout;
    sidePanelLayout = new QVBoxLayout;
    topLayout = new QHBoxLayout;
    sidePanel = new QGroupBox;

    // The pages have no parent until the tab widget adopts them below; they
    // stay its children when a page set takes them off the tab bar.
    mainTabWidget = new QTabWidget;
    pageContext.dialogParent = this;
    // Every page, in the order of the tab widget below.
    kpvPage = new KpvPage(pageContext);
    kpvxPage = new KpvxPage(pageContext);
    kpvObPage = new KpvObPage(pageContext, obOutputPath);
    hsmPage = new HsmPage(pageContext);
    zvlPage = new ZvlPage(pageContext);
    yqtPage = new YqtPage(pageContext);
    signPage = new SignPage(pageContext);
    ulkeyPage = new UlkPage(pageContext, process, ulkTemplatePath, ulkOutputFolder, templateUlkey);
    ulkScrollArea = ulkeyPage->scrollArea;
    imageGenPage = new ImageGenPage(pageContext, mcubootTemplatePath, mcubootOutputFolder, templateUlkey, exitStatus);
    licenseGeneration = new LicenseGeneration(pageContext);
    certifGenDA = new CertifGenDA(pageContext);

    mainTabWidget->addTab(kpvPage, QStringLiteral("KPV"));
    mainTabWidget->addTab(kpvxPage, QStringLiteral("KPVx"));
    mainTabWidget->addTab(kpvObPage, QStringLiteral("KPV-Option Bytes"));
    mainTabWidget->addTab(hsmPage, QStringLiteral("HSM"));
    mainTabWidget->addTab(zvlPage, QStringLiteral("ZVL"));
    mainTabWidget->addTab(yqtPage, QStringLiteral("MPU-YQT"));
    mainTabWidget->addTab(signPage, QStringLiteral("VelmoJ2 Sign"));
    ulkeyTabIndex = static_cast<std::uint8_t>(mainTabWidget->addTab(ulkeyPage, QStringLiteral("K9-ULkey")));
    imageGenTabIndex = static_cast<std::uint8_t>(mainTabWidget->addTab(imageGenPage, QStringLiteral("K9-Image Gen")));
    mainTabWidget->addTab(licenseGeneration, QStringLiteral("K9-License Gen"));
    mainTabWidget->addTab(certifGenDA, QStringLiteral("K9-DA CertifGen"));

    mainTabWidget->installEventFilter(new ResizeFilter(mainTabWidget));
    // A page switch moves the focus into the new page when the old one held
    // it, and there it may fall on a value widget the user never chose; the
    // tab bar keeps it instead. The window's focus is looked at, not the
    // application's: a window that is not active yet, as just after a
    // dialog closed, takes it when it comes back.
    connect(mainTabWidget, &QTabWidget::currentChanged, this, [this] {
        QWidget* focus = mainTabWidget->window()->focusWidget();
        if (focus && mainTabWidget->isAncestorOf(focus) && WheelFocusRule::valueWidgetOf(focus))
            mainTabWidget->tabBar()->setFocus();
    });
    mainLayout->addWidget(mainTabWidget);

    // Shows the KPV set, so the titles above are never seen; the two tab
    // indices keep their values until the K9 set is shown.
    initPanelIcons();

    topLayout->addWidget(sidePanel);
    topLayout->setSpacing(2);
    topLayout->addLayout(mainLayout);
    topLayout->setContentsMargins(2, 4, 4, 2);
    setLayout(topLayout);

    // The page builders, in the order KPV, ZVL, KPVx, YQT, signing, HSM,
    // option bytes, ULkey, License, Image Gen, certificate; then the buttons
    // that start disabled, the tool tips and the signal connections.
    kpvFirmwareModel = kpvPage->firmwareModel;
    kpvZvlModel = kpvPage->zvlModel;
    kpvUlkModel = kpvPage->ulkModel;
    kpvxInternalModel = kpvxPage->internalModel;
    kpvxExternalModel = kpvxPage->externalModel;
    pageContext.listedZvlModules = [this] { return kpvPage->zvlModules(); };

    // "Generate KPVx" stays enabled until a watched field of its page changes.
    for (QPushButton* button : {kpvPage->generateButton, zvlPage->generateButton, kpvPage->firmwareRemove, kpvPage->zvlRemove,
                                kpvPage->ulkRemove, kpvxPage->internalRemove, kpvxPage->externalRemove,
                                signPage->generateButton, kpvObPage->generateButton, hsmPage->programButton,
                                licenseGeneration->licenseGenerateButton})
        button->setEnabled(false);

    connectKpvxTab();
    connectKpvTab();
    connectZvlTab();
    connectYqtTab();
    connectULkeyTab();
    connect(imageGenPage->openButton, &QPushButton::clicked, this, &CentralWidget::OpenMCUboot);
    connect(imageGenPage->generateButton, &QPushButton::clicked, this, &CentralWidget::generateMCUboot);
    connectSignTab();
    connectKpvObTab();
    connectHsmTab();
    connectLicenseTab();
    connect(k9IconButton, &QPushButton::clicked, this, &CentralWidget::displayK9_Tabs);
    connect(kpvIconButton, &QPushButton::clicked, this, &CentralWidget::displayKPV_Tabs);
    connect(yqtIconButton, &QPushButton::clicked, this, &CentralWidget::displayYQT_Tabs);
    connect(j2IconButton, &QPushButton::clicked, this, &CentralWidget::displayJ2_Tabs);
    connect(hamburgerButton, &QPushButton::clicked, this, &CentralWidget::displayHamburger);
    connect(helpIconButton, &QPushButton::clicked, this, &CentralWidget::displayHelp);
}

CentralWidget::~CentralWidget() = default;

void CentralWidget::OpenMCUboot()
{
    imageGenPage->openTemplate(launchMode, QString::fromStdString(templatePath));
}

void CentralWidget::generateMCUboot()
{
    imageGenPage->generateMCUboot();
}

bool CentralWidget::openFile(QString path, QByteArray& out, unsigned char expectedSize)
{
    return pageContext.openFile(path, out, expectedSize);
}

void CentralWidget::runClearSteps()
{
    pageContext.runClearSteps();
}

void CentralWidget::parseKpvFile(QString kpvType, bool isBrowsed)
{
    // Any kind but "kpv" is shown on the KPVx page.
    if (kpvType.compare(QLatin1String("kpv"), Qt::CaseInsensitive) == 0) {
        if (kpvPage)
            kpvPage->parsePackage(isBrowsed);
    } else if (kpvxPage) {
        kpvxPage->parsePackage(isBrowsed);
    }
}

void CentralWidget::GenerateEncryptionKey()
{
    pageContext.generateKeyNonceFile(true, mainTabWidget->currentWidget());
}

void CentralWidget::GenerateNonceKey()
{
    pageContext.generateKeyNonceFile(false, mainTabWidget->currentWidget());
}

QString CentralWidget::aboutText()
{
    return QStringLiteral("\n") + QCoreApplication::applicationName() + QStringLiteral("\n") + QStringLiteral(" v") +
           QCoreApplication::applicationVersion() + QStringLiteral("\n") + QCoreApplication::organizationName();
}

void CentralWidget::showAboutBox(QWidget* parent)
{
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->setIconPixmap(QPixmap(QStringLiteral(":/Norvane.png")));
    box->setText(aboutText());
    box->show();
}
