#include "PutBackSteps.h"

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include "RecoveryFiles.h"
#include "SystemReason.h"

using Files = RecoveryFiles;

namespace {

using Step = RunRecovery::Step;
using Outcome = RunRecovery::Outcome;
using Holds = RunRecovery::Holds;
using Kept = RunRecovery::Kept;

// What the steps of one record note as they go.
class Noted {
public:
    explicit Noted(RecoveryWords::Done& done) : done_(done) {}

    // The first step that failed, and why: the record waits.
    void failed(const QString& path, int error)
    {
        if (done_.failure.isEmpty())
            done_.failure = path + QStringLiteral(": ") + systemReason(error);
        done_.done = false;
    }
    // Brings `file`, the old file or a save of `target`, into view; one
    // that cannot come into view stays hidden, and is named with why.
    void intoView(const QString& file, const QString& target, bool save)
    {
        QString why;
        const QString visible =
            Files::moveToVisible(file, target, save ? QStringLiteral("saved") : QStringLiteral("old"), why);
        if (visible.isEmpty()) {
            done_.hidden << file + QStringLiteral(" stays hidden: ") + why;
            done_.done = false;
        } else {
            (save ? done_.saves : done_.kept) << visible;
        }
    }

private:
    RecoveryWords::Done& done_;
};

} // namespace

void PutBackSteps::carryOut(const RecordText::Record& record, const RunRecovery::Decision& decision,
                            const std::vector<RunRecovery::Seen>& seen, RecoveryWords::Done& done)
{
    Noted noted(done);
    // The old files back first, each target in a checked step of its own,
    // the latest place first, so that a start stopped on the way finds the
    // earlier places still to do.
    std::vector<bool> untouched(decision.plans.size(), false);
    for (std::size_t i = decision.plans.size(); i-- > 0;) {
        const RecordText::Place place = RunRecovery::asRead(record.places[i], decision.plans[i]);
        for (const RunRecovery::Action& action : decision.plans[i].actions) {
            if (action.step != Step::PutOldBack && action.step != Step::RemoveNew)
                continue;
            QString saved;
            const Taken taken = action.step == Step::PutOldBack
                ? putOldBack(place, action.file, seen[i].target, saved)
                : removeNew(place, seen[i].target, saved);
            if (taken == Taken::Done) {
                done.putBack << place.target;
            } else if (taken == Taken::Failed) {
                const int error = errno;
                done.notBack << place.target + QStringLiteral(": ") + systemReason(error);
                noted.failed(place.target, error);
            } else {
                done.savedMeanwhile << place.target;
                untouched[i] = true;
                if (!saved.isEmpty())
                    noted.intoView(saved, place.target, true);
            }
        }
    }
    for (std::size_t i = 0; i < decision.plans.size(); ++i) {
        const RunRecovery::Plan& plan = decision.plans[i];
        const RecordText::Place place = RunRecovery::asRead(record.places[i], plan);
        const auto seenAt = [&](const QString& file) {
            return file == place.aside ? seen[i].aside
                : file == place.temporary ? seen[i].temporary
                                          : FileIdentity();
        };
        // A save into a target whose old file the plan found there, made
        // while this start put the others back: the old file kept aside is
        // then its only copy, and comes into view instead of going.
        const auto savedOver = [&](const QString& kept) {
            int error = 0;
            if (Files::isOldFile(kept, place, &error)) {
                done.savedMeanwhile << place.target;
                noted.intoView(kept, place.target, false);
            } else if (error != 0) {
                noted.failed(kept, error);
            }
        };
        for (const RunRecovery::Action& action : plan.actions) {
            switch (action.step) {
            case Step::PutOldBack:
                // Not put back: the old file, still kept aside, comes into view.
                if (untouched[i]) {
                    int error = 0;
                    if (Files::isOldFile(action.file, place, &error))
                        noted.intoView(action.file, place.target, false);
                    else if (error != 0)
                        noted.failed(action.file, error);
                }
                break;
            case Step::RemoveNew:
                break;
            case Step::RemoveOld:
                if (decision.outcome == Outcome::OldBack) {
                    // The target held a copy of the old file's bytes: only
                    // while it still does does the one kept aside go.
                    int error = 0;
                    if (!Files::isOldFile(place.target, place, &error)) {
                        if (error != 0)
                            noted.failed(place.target, error);
                        else
                            savedOver(action.file);
                        break;
                    }
                }
                if (!Files::removeIfSame(action.file, seenAt(action.file)))
                    noted.failed(action.file, errno);
                break;
            case Step::RemoveUnplaced:
                // The run's new file that never took its place: one that
                // cannot be removed (a folder the start may not write) keeps
                // the record waiting; one that is no longer the file seen
                // (removed or replaced meanwhile) is not the run's to remove.
                if (!Files::removeIfSame(action.file, seenAt(action.file))) {
                    const int error = errno;
                    if (Files::regularAt(action.file) == seenAt(action.file))
                        noted.failed(action.file, error);
                }
                break;
            case Step::RemoveSecondLink:
                if (Files::sameInode(Files::regularAt(action.file), Files::regularAt(place.target)))
                    ::unlink(Files::encoded(action.file).constData());
                else if (decision.outcome == Outcome::OldBack)
                    savedOver(action.file);
                break;
            case Step::BringIntoView:
                noted.intoView(action.file, place.target, false);
                break;
            case Step::BringSaveIntoView:
                if (Files::regularAt(action.file) == seenAt(action.file))
                    noted.intoView(action.file, place.target, true);
                break;
            }
        }
        if (decision.outcome == Outcome::Changed && plan.kept == Kept::None && plan.holds != Holds::Old)
            done.kept << Files::alreadyInView(place);
        if (plan.holds == Holds::Users && decision.outcome == Outcome::OldBack) {
            if (seen[i].target.present())
                done.usersFiles << place.target;
            else
                done.usersOther << QStringLiteral("%1 (%2)").arg(place.target, Files::kindAt(place.target));
        }
    }
}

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
