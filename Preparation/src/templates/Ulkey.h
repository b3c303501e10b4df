// One opened XML template of the generators: a ULK key-configuration
// template (first element under Root "Obdata") or an MCUboot image template
// (first element under Root "McubootFormat").
//
// For an MCUboot template the sequence is: xmlValid, parseTemplateXML, set
// `mode` and `mcuBootTemplatePath` (in mode 0 also each shown item's editor,
// the output editor and `templateFolder`), generateMCUbootGen, which runs imgtool and then writes
// the values used back into the template (saveMCUbootConf).
//
// Callers create the object and own it. For a ULK template the sequence is:
// set `mode`, xmlValid (template and schema), parseTemplateXML, xmlCheck,
// write the key file and the values saved back into the template as one set
// (editULKeyConf; saveULKeyConf saves them alone). Every failure is reported through the
// message manager at the error level and shows in the bool result.
//
// Lists only grow: parsing appends items and key names, the checks append
// slots and intervals. A caller that loads another template into the same
// object resets first what it reuses (items, key-name lists, slot and
// interval lists, hashPresent, the ten Info words and obDestAddressText).
//
// The operations that take a `Ulkey*` argument work on that argument only;
// callers pass the object itself.
#pragma once

#include "AtomicFileWriter.h"
#include "ChildProcess.h"
#include "Interval.h"
#include "McuBootEditor.h"
#include "McuBootItem.h"
#include "ObDataItem.h"
#include "RunFiles.h"
#include "Slot.h"
#include "TemplateXml.h"

#include <QDomDocument>
#include <QDomNode>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct SlotTagFields;

class Ulkey {
public:
    // Marks an absent 32-bit Info value.
    static constexpr std::uint32_t kAbsent = 0xBAADF00Du;

    Ulkey();
    Ulkey(const Ulkey&) = delete;
    Ulkey& operator=(const Ulkey&) = delete;

    std::unique_ptr<QDomDocument> document;
    ChildProcess::Process process; // runs imgtool
    QString imgtoolPath;
    // Mode 0: the Image Gen page's output-file editor, owned by the page
    // (each parameter row's editor is bound to its item).
    McuBootEditor* outputEditor = nullptr;

    std::vector<QString> flashKeys;   // "FlashStart", "FlashSize", "FlashSectorSize" as read
    std::vector<QString> ulkKeys;     // "ULKStart", "ULKSize", "ULKSectorSize" as read
    std::vector<QString> authUlkKeys; // "AuthULKStart", "AuthULKSize" as read
    std::vector<Slot> flashSlots;
    std::vector<Interval> flashIntervals;
    std::vector<Slot> ulkSlots;
    std::vector<Slot> shownFlashSlots;
    std::vector<Slot> shownUlkSlots;
    std::vector<Slot> executionSlots;
    std::vector<Slot> downloadSlots;
    std::vector<ObDataItem> items;
    std::vector<McuBootItem> mcuBootItems;

    std::uint32_t documentState = 0; // 1 no document, 2 no root node, 3 root not "Root", 4 ready
    std::uint32_t templateKind = 0;  // 0 ULK ("Obdata"), 1 MCUboot ("McubootFormat")
    QDomNode root;
    QDomNode linkNode;

    std::uint32_t obDestAddress = kAbsent;
    std::int32_t doEncryption = static_cast<std::int32_t>(kAbsent);
    std::uint8_t globalAlign = 0;
    TemplateText obDestAddressText;
    std::uint32_t flashStart = kAbsent;
    std::uint32_t flashSize = kAbsent;
    std::uint32_t flashSectorSize = kAbsent;
    std::uint32_t ulkStart = kAbsent;
    std::uint32_t ulkSize = kAbsent;
    std::uint32_t ulkSectorSize = kAbsent;
    std::uint32_t authUlkStart = kAbsent;
    std::uint32_t authUlkSize = kAbsent;

    TemplateText globalCommand;
    TemplateText ulkTemplatePath; // save-back target in mode 0
    TemplateText mcuBootTemplatePath;
    // The prefix that ManageDependencies puts in front in mode 0: the one of
    // the Dependency item being handled.
    TemplateText dependencyPrefix;
    TemplateText title;
    TemplateText globalTitle;
    TemplateText linkedXml;
    bool ulkLoaded = false;
    bool mcuBootLoaded = false;
    std::uint32_t mode = 0;          // 0 values from the page's editors, 1 from the template
    std::uint32_t keyFileFormat = 0; // 0 key file with header, 1 key data alone
    QString ulkTemplateFolder;
    QString templateFolder;
    QString normalizedTemplatePath;
    QString ulkTemplatePathCli; // save-back target in mode 1
    TemplateText linkedFolder;
    bool hashPresent = false;
    bool daPresent = false;

    // --- document, schema and value conversions ---------------------------

    // True when the schema loads, the template's first line carries an
    // accepted XML declaration and the rest validates against the schema.
    bool xmlValid(QString templateFile, QString schemaFile);
    // Loads the template and reads the items of the kind found. The parse
    // does not validate: call xmlValid first. It reports nothing when the
    // file cannot be loaded as a document; `failure`, when given, then
    // tells why, for the caller to say (empty when the reason was said).
    bool parseTemplateXML(QString templateFile, QString* failure = nullptr);
    void check_DB();
    QDomNode GetObdataNode();
    std::string get_txt(QDomNode element);
    // SHA-256 of `length` bytes into the 32-byte `digest`.
    void HashFunction(unsigned char* data, unsigned int length, unsigned char* digest);

    static bool isDecimal(const QString& text);
    static bool isHex(const QString& text);
    // "0x" + upper-case hexadecimal of an unsigned 64-bit decimal text;
    // "0x0" for any text that is not one.
    static QString convDecToHex(QString& text);

    // --- ULK items ---------------------------------------------------------

    bool parseULkeyXML(QDomNode obdata);
    bool GetItem(ObDataItem* item, QDomNode element);
    bool uniqueName(std::vector<QString>& names);
    bool uniqueNameTabs(Ulkey* key);
    bool widthValid(unsigned int& width);
    bool widthValidText(int length, int max, int min);
    bool totalValueCheck(QString& value, QString& name, unsigned int& width);
    bool validWidthAndDefaultVal(Ulkey* key);
    // Checks that a Text item's text takes `min` to `max` bytes; the
    // refusal names the item when `name` is given, never the text itself.
    bool totalValueCheckText(QString& text, int max, int min, const QString& name = QString());

    // --- memory slots ------------------------------------------------------

    bool xmlCheck(Ulkey* key);
    bool flashExist(std::vector<QString>& keys);
    bool ulkExist(std::vector<QString>& keys);
    bool authUlkExist(std::vector<QString>& keys);
    bool fillingSlotVector(unsigned int index, std::vector<Slot>& all, std::vector<Slot>& execution,
                           std::vector<Slot>& download);
    bool fillingUlkSlotVector(unsigned int index, std::vector<Slot>& slotList);
    bool fillDependencyVectorSlot(unsigned char from, std::vector<Slot>& all,
                                  std::vector<Slot>& execution, std::vector<Slot>& download);
    bool fillDependencyVectorUlkSlot(unsigned char from, std::vector<Slot>& slotList);
    bool sortVector(std::vector<Slot>& slotList);
    bool fillVectorInterval(std::vector<Slot>& slotList, std::vector<Interval>& intervals);
    bool checkSectorAndFlashBelong(std::vector<Interval>& intervals, std::vector<Slot>& slotList);
    bool overlapFlashSlotFunction(std::vector<Interval>& intervals, std::vector<Slot>& slotList);
    bool checkOverlapFlashSlot(std::vector<Slot>& slotList);
    bool checkOverlapUlkSlot(std::vector<Slot>& slotList);

    // --- save-back ---------------------------------------------------------

    // Writes the values of `key`'s items back into `key`'s template.
    void saveULKeyConf(Ulkey* key);
    // The template of `key` (`target`) and its bytes with the values of
    // `key`'s items in them (`content`), for a writer that puts them in
    // place with the key file as one set.
    TemplateXml::SaveBackEdit editULKeyConf(Ulkey* key, QString& target, QByteArray& content);
    // The message of a save-back of `target` that failed with `result`.
    static void reportULKeyConfFailure(const QString& target, AtomicFileWriter::Result result);
    // The template that the values of `key` are saved back into.
    static QString ulKeyConfTarget(const Ulkey& key);
    // Whether that template will take them, checked before any work of a
    // key-file run; false after an error message naming the template, the
    // system's reason and that nothing was written.
    static bool ulKeyConfPossible(const Ulkey& key);
    // Puts one value into the template bytes `content`.
    void saveULKeyProcess(QString* name, QString* value, QByteArray* content);

    // --- MCUboot items and links -------------------------------------------

    // Result codes of generateMCUbootGen.
    enum McuBootResult : int {
        McuBootSuccess = 0,
        McuBootMissingDefault = 1,
        // The output image names a file the run reads (the template, a
        // "File" parameter): refused before imgtool runs.
        McuBootOutputNamesInput = 1,
        // A file imgtool is to read (a "File" parameter, a linked key file)
        // is a FIFO, a device or a folder: refused before imgtool runs.
        McuBootInputNotRegular = 1,
        McuBootNotRun = 7,
        McuBootToolFailed = 8,
        McuBootLinkFailed = 9, // a linked key file is missing or the link cannot be followed
        // imgtool made the image, but the values could not be saved back
        // into the template: neither the image nor the template changed.
        McuBootNotSaved = 1,
        // The template is one its user may not write (or whose folder
        // takes no new file): refused before imgtool runs, nothing written.
        McuBootTemplateUnwritable = 1,
    };

    // Appends `first` and its following siblings (the children of
    // McubootFormat) to mcuBootItems; GlobalParam fills the global texts.
    void parseMcubootXML(QDomNode first);
    // Fills `item` from one child of McubootFormat; false for a node that
    // is neither GlobalParam, Param nor Output.
    bool GetItemMcuBoot(McuBootItem* item, QDomNode node);
    // Puts `baseFolder` + "/" in front of a path that is neither absolute
    // nor a drive path ("C:/..."). A null folder counts as empty.
    static void extractPath(QString* path, const QString* baseFolder);
    // The imgtool argument of an image dependency: "(" + text + ")" in
    // mode 1, "(" + dependencyPrefix + text + ")" in mode 0; absent in any
    // other mode.
    TemplateText ManageDependencies(QString text, Ulkey* templ);
    // Loads the linked ULK template as the object's document and points
    // linkNode at its first item; false (document dropped) when it cannot
    // be read.
    bool openXMLLink(QString path);
    // Takes `item`'s defaultValue from the linked template's items
    // `first` and its following siblings.
    void xmlLinkIRotURot(McuBootItem* item, QDomNode first);

    // --- MCUboot generation and save-back ----------------------------------

    // Builds the imgtool command line from `templ`, runs imgtool, and on
    // success writes the image and the values used, saved back into the
    // template, as one set. imgtool writes the image to a temporary file
    // beside the output, which takes the output's place only once imgtool
    // succeeded, the template's new bytes are ready and both are safely on
    // disk; on any failure the earlier image and template stay as they were.
    // Returns one of McuBootResult.
    int generateMCUbootGen(Ulkey* templ);

    // The files that a generation of `templ` reads and writes: the template
    // itself, the linked template, the "File" parameters (linked key files
    // included) in command-line order, and the output image (none for a
    // template without an "Output" item). Builds the command line as
    // generateMCUbootGen does, with the same messages; a code other than
    // McuBootSuccess when building it failed.
    int mcuBootFiles(Ulkey* templ, RunFiles& files);
    // The command log that each generation writes, imgtool's command line
    // and then its output: "imgtool-command.log" in the folder of the
    // certificate configuration, $HOME/Norvane/Flintmark, made owner-only
    // when missing (UserFolders). Empty when the home folder may not be
    // used: no log is written then. A log that cannot be written is said
    // as a warning.
    static QString imgtoolCommandLogPath();
    // Whether imgtool is at imgtoolPath; when it is not, says so with the
    // path it was looked for at.
    bool imgtoolInPlace() const;
    // Writes the values and switches of `templ`'s items into its template
    // file; true when the file was written.
    bool saveMCUbootConf(Ulkey* templ);
    // The template of `templ` (`target`) and its bytes with the values and
    // switches of its items in them (`content`), for a generation that
    // puts them in place with the image as one set.
    TemplateXml::SaveBackEdit editMCUbootConf(Ulkey* templ, QString& target, QByteArray& content);
    // The message of a save-back of `target` that failed with `result`.
    static void reportMCUbootConfFailure(const QString& target, AtomicFileWriter::Result result);
    // The template that the values of `templ` are saved back into.
    static QString mcuBootConfTarget(const Ulkey& templ);

    // --- key regeneration ----------------------------------------------------

    // The public key beside the private key `keyPath`: the path without its
    // last four characters, "_pub" and ".pem".
    static QString publicKeyPath(const QString& keyPath);
    // A new key pair of `keyType` at `keyPath` and its public key, made by
    // imgtool's "keygen" (`imgtool`, run on `process`) in private folders
    // beside them, then put in place with a copy of the old key (its path +
    // "_" + "dd.MM.yyyy_hh_mm_ss" + ".bak", owner-only) as one set: after a
    // failure, or a kill at any moment, the old pair stands, or the new pair
    // with the backup. The private key is never open to other users, not
    // even while imgtool writes it. Reports through the message manager;
    // true on success, with the backup's path in `backupPath` (empty when
    // there was no old key).
    static bool regenerateKeyPair(ChildProcess::Process& process, const QString& imgtool, const QString& keyPath,
                                  const QString& keyType, QString* backupPath = nullptr);

private:
    // The imgtool argument list of `templ`; a code other than
    // McuBootSuccess when building it failed (already reported).
    // The files it names go to `files` when given.
    int mcuBootArguments(Ulkey* templ, QStringList& arguments, RunFiles* files = nullptr);
    // The argument of one linked item; a code other than McuBootSuccess
    // when the link fails (already reported).
    int linkedArgument(Ulkey* templ, McuBootItem& item, QStringList& arguments, RunFiles* files);

    void collectShownSlots(std::size_t from, const SlotTagFields& fields,
                           std::uint32_t areaStart, std::vector<Slot>& all,
                           std::vector<Slot>* execution, std::vector<Slot>* download);
};
