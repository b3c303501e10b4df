// What became of each set of files that the run at hand wrote (a ZVL run's
// modules and clear copy, an ORX header and image, a package alone), told
// once each set's write has ended: which targets hold their earlier file,
// which the run's new file, and, where a failed set could not all be put
// back, which earlier file is under which hidden name. From them come the
// words of the line a stopped run ends with ("the new files are in place:
// ..."), handed to TerminationRequests each time they change, so that a stop
// at any later moment says which files the folders hold; and the words of
// a failure that left such a set part put back.
//
// The words name a bounded number of files: per folder the first few, the
// rest counted with their folder, and the folders beyond the first few
// counted too, so that a set of hundreds of modules gives a line of a few
// names whose end is whole.
#pragma once

#include <vector>

#include <QString>

class SetOutcomes {
public:
    // What a target holds once the write of its set has ended.
    enum class Holds {
        Earlier,           // its earlier file, as before the write
        Nothing,           // no file, as before the write
        New,               // the run's new file
        NewEarlierHidden,  // the run's new file; its earlier file is under the hidden name `earlier`
        EarlierHidden,     // no file; its earlier file is under the hidden name `earlier`
    };

    struct Target {
        QString path;     // absolute
        Holds holds = Holds::Nothing;
        QString earlier;  // the hidden name of the earlier file, absolute, for the two "hidden" states
    };

    // The target at `path` as the write left it as it was before: Earlier
    // where a regular file is there, Nothing otherwise.
    static Target asBefore(const QString& path);
    static Target held(const QString& path, Holds holds, const QString& earlier = QString());

    // Notes the outcome of one set's write. A target that an earlier set of
    // the run wrote keeps that outcome where this write left it as it was.
    static void note(const std::vector<Target>& set);
    // Forgets every set noted: the program waits for its user, and what it
    // writes next is another run's.
    static void forget();

    // Whether some target of `set` holds neither what it held before the
    // write nor the run's new file alone: a set part put back.
    static bool partPutBack(const std::vector<Target>& set);
    // The words on `targets`, in groups joined by "; ": "the new files are
    // in place: out0.zvl, out1.zvl, out2.zvl and 255 more in /w/m, clear.elf
    // in /w", "the earlier file is kept: out.orxh in /w", ...; empty for
    // none.
    static QString words(const std::vector<Target>& targets);
};
