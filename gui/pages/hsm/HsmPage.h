// The HSM page: reads an HSM card through the engine and shows its firmware
// identifier, counter, life-cycle state, version and type, and programs a
// card in its maker or OEM state with a firmware key, nonce, identifier,
// maximum number of images and, on version-2 cards, personalization data,
// after three confirmations. The page never reaches the card itself: every
// card call is the engine's, whose failures reach the message sink.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

class PageContext;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

class HsmPage : public QWidget {
    Q_OBJECT

public:
    explicit HsmPage(PageContext& context, QWidget* parent = nullptr);
    ~HsmPage() override;

    // The device lists of the combo, the placeholder first.
    static const QStringList& microcontrollers();
    static const QStringList& microprocessors();
    // The name the page gives a life-cycle state byte.
    static QString stateName(unsigned char state);

    QSpinBox* slotSpin = nullptr;
    QLineEdit* identifierEdit = nullptr;
    QLineEdit* keyEdit = nullptr;
    QPushButton* keyOpen = nullptr;
    QLineEdit* nonceEdit = nullptr;
    QPushButton* nonceOpen = nullptr;
    QLabel* deviceLabel = nullptr;
    QComboBox* deviceCombo = nullptr;
    QLineEdit* persoEdit = nullptr;
    QPushButton* persoOpen = nullptr;
    QSpinBox* maximumSpin = nullptr;
    QTableWidget* infoTable = nullptr;
    QPushButton* clearButton = nullptr;
    QPushButton* refreshButton = nullptr;
    QTableWidget* modelTable = nullptr;
    QDialogButtonBox* buttonBox = nullptr;
    QPushButton* programButton = nullptr;

    // Refills the device combo with the microcontroller (true) or
    // microprocessor (false) list and selects its placeholder.
    void setHsmMcuSelectComponent(bool mcu);

public slots:
    void OpenHSMKey();
    void OpenHSMNonce();
    void OpenHSMPersoData();
    // "Program HSM" is enabled exactly when identifier, key and nonce are
    // all given.
    void ProgramHSMEnabled();
    // "Refresh": reads the card and sets the inputs by its state.
    void readHSMInfo();
    void clearHSMinfo();
    void ProgramHSM();

private:
    // What one read of the card reports.
    struct CardInfo {
        QString identifier;
        unsigned int counter = 0;
        unsigned char state = 0;
        unsigned char version = 0;
        QString type;
    };
    // One read through the engine; false after the engine's message.
    bool readCard(CardInfo& card);
    void showCard(const CardInfo& card);
    // The main window's "Clear".
    void clear();

    PageContext& context;
};
