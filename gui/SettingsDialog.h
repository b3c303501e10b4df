// The "Settings" dialog of the main window: the padding byte of the
// firmware loads, whether the settings file is written at close, and
// whether a log file is created (and where).
#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QDialogButtonBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    explicit SettingsDialog(QWidget* parent = nullptr);
    ~SettingsDialog() override;

    QRadioButton* zeroButton = nullptr;
    QRadioButton* ffButton = nullptr;
    QCheckBox* logCheck = nullptr;
    QLineEdit* logPathEdit = nullptr;
    QCheckBox* settingsCheck = nullptr;
    QGroupBox* paddingGroup = nullptr;
    QGroupBox* settingsGroup = nullptr;
    QGroupBox* logGroup = nullptr;
    QPushButton* folderButton = nullptr;
    QDialogButtonBox* buttonBox = nullptr;
    // Start folder of the log folder dialog.
    QString folderPath;

public slots:
    // "Select folder": the log file "file.log" in the chosen folder.
    void LogFolder();
    // The path row is usable only while a log file is asked for.
    void LogEnabled();
    // OK: opens the log file when asked for, sets or clears the log flag of
    // the message manager, and accepts the dialog.
    void SaveSettings();
};
