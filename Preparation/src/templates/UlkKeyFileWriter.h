// The ULK key-file writer of both programs: turns an opened ULK
// template into a key file (12-byte header and payload, or the payload
// alone), writes the password file of its Text items, and stores the values
// used back into the template: the three files as one set, all new or all as
// they were, before the success is said.
//
// It touches no widget. In the form run (the template object's `mode` 0,
// the graphical program's page container) the values of shown rows come
// from the ULK page through `UlkFormValues`; in the headless run (`mode` 1,
// the command-line program, which calls it directly) every value comes from
// the template itself.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

#include "RunFiles.h"
#include "UlkFormValues.h"

class QProcess;
class Ulkey;
struct ObDataItem;

class UlkKeyFileWriter {
public:
    // `process` runs imgtool; the password file goes to `passwordFolder`.
    UlkKeyFileWriter(QProcess& process, const QString& passwordFolder);

    // Writes the key file of `key`; `form` is read in the form run only.
    // True when the key file, its password file and the template's values
    // were written. Every failure is reported at the error level and leaves
    // any earlier key file, password file and the template as they were.
    bool write(Ulkey& key, UlkFormValues* form);

    // The password file "password.bin" in `folder` for the Text value
    // `text`, once `key`'s text check finds its UTF-8 length between
    // `minWidth` and `width`. Readable by its owner only.
    static bool writePasswordFile(Ulkey& key, const QString& folder, const QString& text, int width,
                                  int minWidth);
    // Before any work of a form run of `key` (`mode` 0), imgtool included:
    // true, after the one message that a failed write would give, when an
    // output names another file of the run, or when the key file or
    // password file is a folder or lies in a folder that does not exist;
    // true too, after its message, when the template that the values are
    // saved back into may not be written.
    // False, saying nothing, when the run cannot start or is headless:
    // write() tells that, and makes the same check itself.
    bool refusesOutputs(Ulkey& key, UlkFormValues* form);

    // What a headless run of `key` (`mode` 1) reads and writes: the
    // template, the File items' key files, the output and, with a Text
    // item, "password.bin" in `passwordFolder`. Empty when the template's
    // header values disagree (reported).
    static RunFiles headlessRunFiles(Ulkey& key, const QString& passwordFolder);

    // The bytes of the password file for `text`.
    static QByteArray passwordFileBytes(const QString& text);

    // The payload bytes of a value text: "0x" hexadecimal (least significant
    // byte first) or decimal, in exactly `width` bytes. False (after the
    // message naming `value` and `name`) when it is no number or needs more
    // than `width` bytes.
    static bool encodeNumber(const QString& value, const QString& name, int width, QByteArray& out);

    // The bytes of imgtool's printed byte array; false when the output is
    // not one well-formed array.
    static bool parseToolArray(const QByteArray& output, QByteArray& bytes);

private:
    struct Run;
    bool writeItems(Ulkey& key, UlkFormValues* form, Run& run);
    bool textItem(Ulkey& key, ObDataItem& item, UlkFormValues* form, Run& run);
    bool dataItem(Ulkey& key, std::size_t index, UlkFormValues* form, Run& run);
    bool permissionItem(Ulkey& key, ObDataItem& item, UlkFormValues* form, Run& run);
    bool boolItem(Ulkey& key, ObDataItem& item, UlkFormValues* form, Run& run);
    bool listItem(Ulkey& key, ObDataItem& item, UlkFormValues* form, Run& run);
    bool fileItem(Ulkey& key, ObDataItem& item, UlkFormValues* form, Run& run);
    bool fitsKeyFile(int width, const QString& name, const Run& run);
    // Sets the run's folder (and, in the headless run, the key file's
    // form); false after the message when the run cannot start.
    static bool setUpRun(Ulkey& key, UlkFormValues* form);
    // The resolved key file of a File item (the text as written goes to
    // `written`), reading the form's next file row where the form run
    // shows one.
    static QString keyFilePath(const Ulkey& key, const ObDataItem& item, UlkFormValues* form, int& fileRow,
                               QString* written = nullptr);
    static QString outputFilePath(const Ulkey& key, const ObDataItem& item, UlkFormValues* form);
    // Every file the run reads and writes, with their roles.
    static RunFiles runFiles(const Ulkey& key, UlkFormValues* form, const QString& passwordFolder);
    // refusesOutputs once the run is set up.
    bool refuseOutputs(const Ulkey& key, UlkFormValues* form) const;
    bool writeFiles(Ulkey& key, const QByteArray& file, Run& run);
    bool outputItem(Ulkey& key, ObDataItem& item, UlkFormValues* form, Run& run);
    bool keyMaterial(Ulkey& key, ObDataItem& item, const QString& path, const QByteArray& content, Run& run);
    bool runTool(Ulkey& key, const QStringList& arguments, QByteArray& bytes);
    bool checkSlots(Ulkey& key, Run& run);

    QProcess& process_;
    QString passwordFolder_;
};
