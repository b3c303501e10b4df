#include "PutBackSteps.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "RecoveryFiles.h"

using Files = RecoveryFiles;

// Moves what `place.target` holds to the run's own hidden name `own` and
// checks it there: the run's file stays there (true); any other goes back
// to its place, or, when something else took the place meanwhile, stays
// under `own`, which `saved` then names. False with `moved` telling whether
// anything was moved (nothing was when the target held nothing).
bool PutBackSteps::moveOutAndCheck(const RecordText::Place& place, const QString& own, const FileIdentity& seenNew,
                                   bool& moved, QString& saved)
{
    moved = std::rename(Files::encoded(place.target).constData(), Files::encoded(own).constData()) == 0;
    if (!moved)
        return false;
    if (Files::isRunsFile(own, place, seenNew))
        return true;
    if (!Files::moveWithoutReplacing(own, place.target))
        saved = own;
    return false;
}

PutBackSteps::Taken PutBackSteps::putOldBack(const RecordText::Place& place, const QString& kept,
                                             const FileIdentity& seenNew, QString& saved)
{
    const QByteArray target = Files::encoded(place.target);
    const QByteArray old = Files::encoded(kept);
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct stat info {};
        if (::lstat(target.constData(), &info) != 0 && errno == ENOENT) {
            // Nothing in the place (a start stopped after it moved the
            // run's file out): the old file goes in, replacing nothing.
            if (Files::moveWithoutReplacing(kept, place.target))
                return Taken::Done;
            if (errno == EEXIST)
                continue;
            return Taken::Failed;
        }
        if (::renameat2(AT_FDCWD, old.constData(), AT_FDCWD, target.constData(), RENAME_EXCHANGE) == 0) {
            if (Files::isRunsFile(kept, place, seenNew)) {
                ::unlink(old.constData());
                return Taken::Done;
            }
            if (::renameat2(AT_FDCWD, old.constData(), AT_FDCWD, target.constData(), RENAME_EXCHANGE) != 0)
                return Taken::Failed;
            // What came back out is the old file, unless a second save took
            // the place while the first was out: that one is kept too.
            if (!Files::isOldFile(kept, place) && Files::regularAt(kept).present())
                saved = kept;
            return Taken::Meanwhile;
        }
        if (errno == ENOENT)
            continue;
        if (!Files::noExchange(errno))
            return Taken::Failed;
        const QString own = Files::freeHiddenName(place, kept);
        if (own.isEmpty()) {
            errno = EEXIST;
            return Taken::Failed;
        }
        bool moved = false;
        if (!moveOutAndCheck(place, own, seenNew, moved, saved)) {
            if (!moved && errno == ENOENT)
                continue;
            return moved ? Taken::Meanwhile : Taken::Failed;
        }
        if (Files::moveWithoutReplacing(kept, place.target)) {
            ::unlink(Files::encoded(own).constData());
            return Taken::Done;
        }
        const int error = errno;
        if (error == EEXIST) {
            // A file came into the place meanwhile: it stays, and the run's
            // file goes.
            ::unlink(Files::encoded(own).constData());
            return Taken::Meanwhile;
        }
        Files::moveWithoutReplacing(own, place.target);
        errno = error;
        return Taken::Failed;
    }
    return Taken::Meanwhile;
}

PutBackSteps::Taken PutBackSteps::removeNew(const RecordText::Place& place, const FileIdentity& seenNew,
                                            QString& saved)
{
    const QString own = Files::freeHiddenName(place);
    if (own.isEmpty()) {
        errno = EEXIST;
        return Taken::Failed;
    }
    bool moved = false;
    if (!moveOutAndCheck(place, own, seenNew, moved, saved)) {
        if (!moved)
            return errno == ENOENT ? Taken::Done : Taken::Failed;
        return Taken::Meanwhile;
    }
    ::unlink(Files::encoded(own).constData());
    return Taken::Done;
}
