#include "PutBackSteps.h"

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include "RecoveryFiles.h"

using Files = RecoveryFiles;

// Moves what `place.target` holds to the run's own hidden name `own` and
// checks it there: the run's file stays there (true); any other goes back
// to its place, or, when something else took the place meanwhile, stays
// under `own`, which `saved` then names. False with `moved` telling whether
// anything was moved (nothing was when the target held nothing), and
// `unread` the errno when what was moved could not be read (notKnown): it
// goes back to its place, or stays under `own` for the next start to tell.
bool PutBackSteps::moveOutAndCheck(const RecordText::Place& place, const QString& own, const FileIdentity& seenNew,
                                   bool& moved, QString& saved, int& unread)
{
    unread = 0;
    moved = std::rename(Files::encoded(place.target).constData(), Files::encoded(own).constData()) == 0;
    if (!moved)
        return false;
    if (Files::isRunsFile(own, place, seenNew, &unread))
        return true;
    if (!Files::moveWithoutReplacing(own, place.target) && unread == 0)
        saved = own;
    return false;
}

PutBackSteps::Taken PutBackSteps::putOldBack(const RecordText::Place& place, const QString& kept,
                                             const FileIdentity& seenNew, QString& saved)
{
    const QByteArray target = Files::encoded(place.target);
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct stat info {};
        if (::lstat(target.constData(), &info) != 0) {
            if (errno != ENOENT)
                return Taken::Failed;
            // Nothing in the place (a start stopped after it moved the
            // run's file out): the old file goes in, replacing nothing.
            if (Files::moveWithoutReplacing(kept, place.target))
                return Taken::Done;
            if (errno == EEXIST)
                continue;
            return Taken::Failed;
        }
        // The target moves out before the old file goes in: a save that
        // comes while what came out is checked lands in the empty place
        // and stays, and the old file, never in the place until the step's
        // last move, is never what a save replaces or writes into.
        const QString own = Files::freeHiddenName(place, kept);
        if (own.isEmpty()) {
            errno = EEXIST;
            return Taken::Failed;
        }
        bool moved = false;
        int unread = 0;
        if (!moveOutAndCheck(place, own, seenNew, moved, saved, unread)) {
            if (unread != 0) {
                errno = unread;
                return Taken::Failed;
            }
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
    int unread = 0;
    if (!moveOutAndCheck(place, own, seenNew, moved, saved, unread)) {
        if (unread != 0) {
            errno = unread;
            return Taken::Failed;
        }
        if (!moved)
            return errno == ENOENT ? Taken::Done : Taken::Failed;
        return Taken::Meanwhile;
    }
    ::unlink(Files::encoded(own).constData());
    return Taken::Done;
}
