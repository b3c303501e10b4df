#include "CentralWidget.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPixmap>
#include <QTabWidget>
#include <QVBoxLayout>

#include "DisplayMessage.h"

// The message manager of the container and its pages.
DisplayMng* dManager = DisplayMng::getInstance();

CentralWidget::CentralWidget(unsigned char mode, QWidget* parent) : QWidget(parent)
{
    const QString applicationFolder = QCoreApplication::applicationDirPath();
    lastFilePath = applicationFolder;
    ulkTemplatePath = applicationFolder;
    mcubootTemplatePath = applicationFolder;
    outputFolder = applicationFolder;
    mcubootOutputFolder = applicationFolder;
    ulkOutputFolder = applicationFolder;
    obOutputPath = applicationFolder;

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
    kpvPage = new QWidget;
    kpvxPage = new QWidget;
    kpvObPage = new QWidget;
    hsmPage = new QWidget;
    zvlPage = new QWidget;
    yqtPage = new QWidget;
    signPage = new QWidget;
    ulkeyPage = new QWidget;
    imageGenPage = new QWidget;

    mainTabWidget->addTab(kpvPage, QStringLiteral("KPV"));
    mainTabWidget->addTab(kpvxPage, QStringLiteral("KPVx"));
    mainTabWidget->addTab(kpvObPage, QStringLiteral("KPV-Option Bytes"));
    mainTabWidget->addTab(hsmPage, QStringLiteral("HSM"));
    mainTabWidget->addTab(zvlPage, QStringLiteral("ZVL"));
    mainTabWidget->addTab(yqtPage, QStringLiteral("MPU-YQT"));
    mainTabWidget->addTab(signPage, QStringLiteral("VelmoJ2 Sign"));
    ulkeyTabIndex = static_cast<std::uint8_t>(mainTabWidget->addTab(ulkeyPage, QStringLiteral("K9-ULkey")));
    imageGenTabIndex = static_cast<std::uint8_t>(mainTabWidget->addTab(imageGenPage, QStringLiteral("K9-Image Gen")));

    mainLayout->addWidget(mainTabWidget);

    // Shows the KPV set, so the titles above are never seen; the two tab
    // indices keep their values until the K9 set is shown.
    initPanelIcons();

    topLayout->addWidget(sidePanel);
    topLayout->setSpacing(2);
    topLayout->addLayout(mainLayout);
    topLayout->setContentsMargins(2, 4, 4, 2);
    setLayout(topLayout);

    // Each page's builder runs here, in the order KPV, ZVL, KPVx, YQT,
    // signing, HSM, option bytes, ULkey, License, Image Gen, certificate,
    // followed by the buttons it leaves disabled, its tool tips and its
    // signal connections.
}

CentralWidget::~CentralWidget() = default;

void CentralWidget::initPanelIcons()
{
    sidePanel->setAlignment(Qt::AlignLeft);
    sidePanel->setFixedWidth(50);
    sidePanel->setLayout(sidePanelLayout);
    sidePanelLayout->setContentsMargins(0, 0, 0, 0);
    sidePanel->setStyleSheet(QStringLiteral("QGroupBox { background-color: #0b2d5b; border-radius: 4px; border-width: 0px; }"));
    displayKPV_Tabs();
}

void CentralWidget::addClearStep(std::function<void()> step)
{
    clearSteps.append(std::move(step));
}

void CentralWidget::runClearSteps()
{
    for (const std::function<void()>& step : clearSteps)
        step();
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
