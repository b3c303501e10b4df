// Writes a whole output file so that the path ends up holding either its
// previous content, untouched, or the complete new bytes, never a truncated
// or half-written file.
//
// The bytes go to a new temporary file in the target's own folder (so the
// final step is a rename within one file system). Once they are all on disk
// the caller may check the temporary file, for instance by reading it back
// through the loader; only when that check passes does the temporary file
// replace the target in one atomic rename. On any failure the temporary
// file is removed and an existing target keeps its bytes; a request to end
// the program (TerminationRequests) that comes while the bytes are written
// is such a failure, with the reason EINTR. The temporary file stays open
// and locked while its run holds it, so that a later run tells it from one
// a killed run left behind.
//
// The temporary file's name is hidden and never ends like the target
// (".out.kpv.~Ab3dE9xQ" beside "out.kpv"), so that no later "*.kpv" picks
// up a file left by a killed run; a check that reads the file back by a
// loader that chooses the format by name must therefore name the format by
// the target's name, not by the temporary file's.
// A target that is a symbolic link keeps its link: the file it points to is
// replaced. An existing target's permissions carry over to the new file.
// A target that is there but is no regular file (a folder, a device), or
// that its user may not write (a read-only file, another user's file), is
// refused before anything is written.
//
// Every command and program that writes a finished file (packages, modules,
// images, payloads, signatures, key files) goes through this one piece and
// words its own messages from the result and `lastFailureReason`.
#pragma once

#include <functional>
#include <vector>

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <QStringList>

class AtomicFileSet;
class RunJournal;

class AtomicFileWriter {
public:
    enum class Result {
        Written,        // the target now holds the bytes
        CannotCreate,   // no temporary file could be created in the target's folder, or the target may not be written
        WriteFailed,    // the bytes could not all be written and flushed to disk
        CheckFailed,    // the caller's check refused the written file
        ReplaceFailed,  // the finished file could not take the target's place
    };

    // Given the path of the finished temporary file; returns false to keep
    // the target as it was.
    using Check = std::function<bool(const QString& writtenPath)>;

    // How one file is written.
    struct Options {
        Check check;
        // Non-empty: the new file's permissions from the moment it is
        // created (open(2) with this mode, never a change after a byte is
        // written), in place of an existing target's. Key material that no
        // other user may read, not even while it is being written.
        QFileDevice::Permissions permissions;
        // An existing target that its user may not write is refused, unless
        // this is set and the user owns it: for a file the program itself
        // leaves read-only and replaces at its next run.
        bool replaceOwnReadOnly = false;
    };

    // Writes `bytes` to `targetPath` as described above; `check` may be
    // empty. Non-empty `permissions` are those of Options::permissions.
    static Result write(const QString& targetPath, const QByteArray& bytes, const Check& check = Check(),
                        QFileDevice::Permissions permissions = QFileDevice::Permissions());

    // The same for a file made of parts (an image, its signature and its
    // footer), written one after the other: the parts are never joined
    // into one buffer, so an output as large as its input costs no second
    // copy of it. QByteArray::fromRawData gives a part that views bytes
    // held elsewhere.
    static Result writeParts(const QString& targetPath, const std::vector<QByteArray>& parts,
                             const Check& check = Check(),
                             QFileDevice::Permissions permissions = QFileDevice::Permissions());
    static Result writeParts(const QString& targetPath, const std::vector<QByteArray>& parts, const Options& options);

    // The system's words for why the last failed write (or file set) of
    // this thread failed, e.g. "No space left on device" or "Permission
    // denied"; empty when no system call failed (a check refused the file).
    // Whatever the cause, it adds what became of the earlier files: "No
    // space left on device; the earlier file is kept", "Permission denied;
    // the earlier files are kept", "Is a directory; nothing was written"
    // (where no target of the write held a file before it), or, for a set
    // whose one earlier file is not the file that failed, "Is a directory;
    // the earlier file out.orxh is kept".
    // A set whose wait for another run's folder lock was given up says so,
    // and that nothing was written.
    static QString lastFailureReason();
    // The words on the earlier files of a write that failed or was refused
    // before it began, said after its reason as `lastFailureReason` says
    // them: "; the earlier file is kept" ("files are kept") for the files
    // among `targets`, the one at `named` being the one the failure names,
    // or "; nothing was written" where none of them holds a file. A lone
    // earlier file other than the named one is named ("; the earlier file
    // c.b64 is kept"), as it is for every file where `named` is -1, for a
    // failure that names none of them (a tool's run that failed). For the
    // writers that check their targets before any write, and for the runs
    // of a tool that writes into private files.
    static QString earlierFilesText(const QStringList& targets, int named = 0);
    // The system error number behind `lastFailureReason` (0 for none), for
    // a message that words each cause in its own way.
    static int lastFailureError();
    // "<path>: <reason>" for a message about the failed write of `path`;
    // the path alone when there is no system reason.
    static QString failureDetail(const QString& path);
    // When the last failed set of this thread ended because its user gave
    // up the wait for another run's folder (ECANCELED), what the program
    // tells of that choice: `product` ("ZVL") was not created, naming the
    // folder of `path`, the file the set failed at; empty for any other
    // failure.
    static QString givenUpText(const QString& product, const QString& path);

    // Reads the file at `path` back whole and compares it with `parts`, one
    // after the other: true when it holds exactly those bytes. A check for a
    // file whose bytes must be seen on disk before it replaces an earlier
    // one; false, with the system's reason recorded (EIO for bytes that
    // differ), when it cannot be read or holds other bytes.
    static bool readsBackAs(const QString& path, const std::vector<QByteArray>& parts);

    // How many writes and sets of this process have failed so far, less
    // those whose callers went on without their files (failureTolerated).
    // A run that ends with a success while this grew has lost a write: the
    // command line's driver ends such a run with a failure, whichever
    // command it ran.
    static int failedWrites();
    // Tells that the caller goes on without the files of the write that
    // failed last, which it has told as a warning (a log, a file beside
    // the output that cannot be replaced where that misleads no one).
    static void failureTolerated();

    // Syncs each folder once, so that the renames made in it last through
    // a power cut; a folder that cannot be opened is passed over.
    static void syncFolders(QStringList folders);

    // Why a write would refuse to replace the file at `targetPath`, told
    // before any work that the write would come at the end of: the
    // system's error number for a target that is no regular file (EISDIR,
    // EINVAL), that its user may not write (the rule above), or whose
    // folder takes no new file of this user's, where the temporary file
    // would go; 0 when nothing is seen in the way, a missing target
    // included.
    static int refusalBeforeWrite(const QString& targetPath);

private:
    friend class AtomicFileSet;

    // A finished, checked temporary file beside its target.
    struct Prepared {
        QString target;     // the file to replace, links resolved
        QString temporary;  // the finished file, empty once it took its place or was removed
        int fd = -1;        // the temporary file, open and locked while the run holds it
        QByteArray digest;  // XXH3-128 of the bytes written, taken as they passed

        Prepared() = default;
        Prepared(const Prepared&) = delete;
        Prepared& operator=(const Prepared&) = delete;
        ~Prepared() { release(); }
        // Removes the temporary file unless it took its place, and closes it.
        void release();
    };

    // Writes and checks the temporary file of `targetPath`, named in
    // `journal` before it is created; on failure nothing is left and the
    // failure's reason is recorded. A request to end the program fails it
    // with the reason EINTR.
    static Result prepare(const QString& targetPath, const std::vector<QByteArray>& parts, const Options& options,
                          Prepared& prepared, RunJournal& journal);
    // Records the system error `error` (0 for none) as the reason of the
    // failure at hand.
    static void recordFailure(int error);
    // Records which of the failed set's `targets` held a file before it;
    // the one at `failed` is the file its failure names.
    static void recordEarlierFiles(const QStringList& targets, int failed);
    // Records `words` (SetOutcomes::words) as what became of the files of a
    // set that could not all be put back.
    static void recordPartPutBack(const QString& words);
    // Counts a write or set that failed, for failedWrites.
    static void countFailure();
};
