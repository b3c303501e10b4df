// What one run reads and writes: every file it names (templates, key
// files, images, outputs, the public-key and password files, the log),
// each with its role in the run. Every check that an output would replace
// an input of its own run, or another output, is taken from this one list,
// so that no file of a run can be left out of a check.
#pragma once

#include <vector>

#include <QString>
#include <QStringList>

class RunFiles {
public:
    struct File {
        QString path;
        QString role; // "template file", "output image", ...
        bool written = false;
    };

    // Adds a file the run reads; an empty path adds nothing.
    void read(const QString& path, const QString& role);
    // Adds a file the run writes; an empty path adds nothing.
    void written(const QString& path, const QString& role);
    // Adds every file of `other`.
    void add(const RunFiles& other);

    const std::vector<File>& files() const { return files_; }

    // The first file of the run that `path` names (through "..", a
    // symbolic link or a hard link); nullptr when it names none.
    const File* find(const QString& path) const;

    // The first written file that names the same file as a file the run
    // reads or as a file written before it, and that other file; false
    // when every file the run writes is a file of its own.
    bool clash(File& writtenFile, File& other) const;
    // The refusal of that clash: "The <role> <path> names the same file as
    // the <role> <path>" (without the second path when `otherPath` is
    // false); empty when there is none.
    QString clashText(bool otherPath = true) const;

    // One reason why the run may not start writing: the clash of two files
    // of the run (`text` says it), an output that is a folder, or an output
    // whose folder does not exist.
    struct Refusal {
        enum class Kind { Clash, Folder, MissingFolder };
        Kind kind;
        QString path; // the output refused (empty for a clash)
        QString role; // its role in the run
        QString text; // the clash's text
    };
    // The one check of a run's outputs before any work, question or tool,
    // which the pages make through PageOutputs and the ULK key-file writer
    // makes for the ULK page and the ULK command: the first refusal into
    // `refusal`; false when there is none. The files in `ownFolders` are
    // written into a folder that the run makes itself (a tool's log): only
    // the clash is checked for them.
    bool firstRefusal(const QStringList& ownFolders, Refusal& refusal) const;

private:
    std::vector<File> files_;
};
