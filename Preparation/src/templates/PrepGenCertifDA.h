// Debug-authentication certificates: the reader of a device series'
// certificate template and the generator that turns the fields chosen on
// the certificate page into a certificate through the PSA ADAC tool.
//
// Reading: xmlValid (schema "Template/PrototypeGenCertif.xsd" beside the
// program), then parseTemplateXML on a fresh object; the page then reads
// `items` by `kind`. Items are appended, never cleared: parse each template
// with a new object.
//
// Generating: generateDACG writes "ConfigGenCertifDA.yml" in the device
// programming tool's per-user folder ($HOME/Norvane/Flintmark), naming the
// certificate's own files, runs the tool's "sign" and "chain" commands and,
// for an intermediate or leaf certificate, joins it behind its parent into
// <base>_chain.b64. The tool writes into private files beside the
// certificate's (ToolOutputFolder), named in a private copy of the
// configuration that it reads, and the certificate files take their places
// together through the set writer (AtomicFileSet) only when the whole run
// succeeded, so that a run that fails or is stopped or killed leaves the
// earlier certificate files as they were. Every outcome is reported through
// the message manager.
#pragma once

#include "ChildProcess.h"
#include "RunFiles.h"
#include "YmlDataItem.h"

#include <QByteArray>
#include <QDomDocument>
#include <QDomNode>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class PrepGenCertifDA {
public:
    PrepGenCertifDA();
    PrepGenCertifDA(const PrepGenCertifDA&) = delete;
    PrepGenCertifDA& operator=(const PrepGenCertifDA&) = delete;

    ChildProcess::Process signProcess;
    ChildProcess::Process chainProcess;
    std::unique_ptr<QDomDocument> document; // null until a template is parsed
    std::vector<YmlDataItem> items;         // in template order
    std::uint32_t documentState = 0; // 1 no document, 2 no root node, 3 root not "Root", 4 ready
    QDomNode root;

    // --- template reader ---------------------------------------------------

    // True when the schema loads, the template's first line holds the plain
    // XML declaration and the rest validates; each refusal is reported.
    bool xmlValid(QString templatePath);
    // Loads the template into `document` and appends its items to `items`.
    // True when the file was opened and parsed as XML (also when its root is
    // not "Root", which adds no item); false, silently, otherwise.
    bool parseTemplateXML(QString templatePath);
    void check_DB();
    // The first child node of `root` in state 4, else a null node.
    QDomNode GetDAdataNode();
    // The text of the element's first child node as UTF-8; empty when that
    // node is missing or no text.
    std::string get_txt(QDomNode element);
    // One item per node from `first` through its following siblings.
    void parseDAXML(QDomNode first);
    // Fills one record from `node`; true for the ten item elements.
    bool GetItem(YmlDataItem* item, QDomNode node);

    // --- certificate generation --------------------------------------------

    // The fields of one certificate, as the page collects them. mcuName and
    // certificatePath lose a trailing ".b64", oemConstraint and socId their
    // blanks, in the caller's variables. implementationState is 0 to 99.
    // True when the certificate (and, for an intermediate or leaf, its chain
    // file) was made; every failure has been reported.
    bool generateDACG(QString& mcuName, QString& chainInput, QString& issuerKey,
                      QString& subjectKey, QString& role, QString& usage, QString& oemConstraint,
                      QString& socClass, QString& socId, QString& lifecycle,
                      int implementationState, QString& certificatePath,
                      QString& permissionsMask);
    // What generateDACG with these fields reads and writes: the keys, the
    // certificate chained to (for an intermediate or leaf), the
    // configuration file and the certificate files named after
    // `certificatePath` without its ".b64" (after `mcuName` when that is
    // empty).
    static RunFiles runFiles(const QString& mcuName, const QString& chainInput, const QString& issuerKey,
                             const QString& subjectKey, const QString& role, const QString& certificatePath);
    // Writes the configuration file; true when it was completely written.
    bool generateYml(QString& mcuName, QString& issuerKey, QString& subjectKey, QString& role,
                     QString& usage, QString& oemConstraint, QString& socClass, QString& socId,
                     QString& lifecycle, int implementationState, QString& certificatePath,
                     QString& permissionsMask);
    // Runs the tool's sign and chain commands on the configuration file as
    // it stands (the tool writes where its name line says) and writes the
    // chain file of an intermediate or leaf certificate; true when every
    // step succeeded.
    bool generatecertifDA(QString& certificatePath, QString& mcuName, QString& role,
                          QString& chainInput);

    // Where the configuration file goes: the user's home folder +
    // "/Norvane/Flintmark/ConfigGenCertifDA.yml"; empty when the home
    // folder may not be used (UserFolders), and then no certificate is made.
    static QString configurationPath();
    // The PSA ADAC tool beside the program:
    // "Utilities/Windows/PSA_ADAC.exe".
    static QString toolPath();

private:
    // Where one run of the tool writes: the certificate and its encoded
    // form (private files beside the certificate's own for a generation,
    // the files themselves otherwise), and the base name the messages
    // name them by.
    struct ToolFiles {
        QString certificate;
        QString encoded;
        QString shownBase;
        QString configuration;  // the configuration the sign run reads
        // The certificate's own files where the tool writes private ones:
        // a failed run leaves them as they were, and its last words say so
        // (AtomicFileWriter::earlierFilesText). Empty where the tool writes
        // the files themselves, which a failure may have changed.
        QStringList kept;
    };
    // The index in ToolFiles::kept of the file a failure names: none, the
    // certificate, its encoded form.
    enum Named { NamesNone = -1, NamesCertificate = 0, NamesEncoded = 1 };
    // Reports the failure `text` of a run into `files`: its trailing line
    // break and blanks go, and what became of the certificate's earlier
    // files ends it.
    static void reportRunFailure(const ToolFiles& files, const QString& text, Named named);
    // generateYml; on success `written`, when given, receives the text
    // written.
    bool writeYml(QString& mcuName, QString& issuerKey, QString& subjectKey, QString& role, QString& usage,
                  QString& oemConstraint, QString& socClass, QString& socId, QString& lifecycle,
                  int implementationState, QString& certificatePath, QString& permissionsMask, QByteArray* written);
    // The configuration text `configuration` with its name line naming
    // `name` instead.
    static QByteArray namingCertificate(const QByteArray& configuration, const QString& name);
    // One run of the PSA ADAC tool; false when waiting for its end failed.
    bool run(QProcess& process, const QStringList& arguments, QByteArray& output);
    // The tool's sign and chain runs into `files`; for an intermediate or
    // leaf certificate, `chained` receives the chain file's text. Reports
    // every failure.
    bool runTool(const ToolFiles& files, const QString& role, const QString& chainInput, QByteArray& chained);
    // The text of <base>_chain.b64: the parent certificate's bytes, then
    // this certificate's, in Base64. Reports its refusals.
    bool chain(const ToolFiles& files, const QString& chainInput, QByteArray& chained);
    // The success message of a certificate of `role`.
    static void reportMade(const QString& role);
};
