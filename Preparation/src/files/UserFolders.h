// The one rule for every folder the programs make, write in or read below the
// user's home: the state folder of the run records ("~/.local/state/Quillon",
// or "$XDG_STATE_HOME/Quillon") and the device programming tool's per-user
// folder "~/Norvane/Flintmark" (the imgtool command log, the certificate
// configuration).
//
// Root started with a user's HOME (su without "-", sudo -E) would otherwise
// make folders of root's in that user's home, which lock the user out of
// them for good, and a HOME that is unset or "/" would put them at the root
// of the file system. So the home folder counts only when HOME is set,
// absolute, not "/", and names a folder of the effective user. Below a
// folder every name must be a folder of the effective user; one that is
// missing is made, mode 0700, only inside a folder of the effective user.
// Otherwise nothing is made and the caller says why, in the words of
// `Failure`.
//
// A symbolic link, HOME itself or any name below it, is followed only when
// the effective user or root owns it and it leads to a folder of the
// effective user other than "/": a home on another disk, dotfiles kept by a
// link manager, a home or a ~/.local that an administrator linked to the
// user's folder elsewhere. A link is never changed, only replaced by a new
// link of whoever replaces it, so root's link leads where root chose. A
// third user's link is never followed, whatever it leads to: that user
// could turn it to any folder of this user's. The folder a link leads to is
// judged as it was opened, not by its name.
#pragma once

#include <QString>

class UserFolders {
public:
    // Why a folder cannot be used.
    struct Failure {
        QString folder;  // the folder at fault; empty when HOME itself is (the reason then says so)
        QString reason;  // "it is another user's symbolic link", "it belongs to another user", the system's reason, ...
        bool missing = false;  // a folder that is not there and was not to be made
        // "<folder>: <reason>", or the reason alone.
        QString text() const;
    };

    // The home folder (HOME, cleaned) when it may be used; empty, with
    // `failure` set, when it may not.
    static QString home(Failure* failure = nullptr);

    // Opens the folder `relative` (names separated by "/") below `base`,
    // making the missing ones as above. The part of `base` that is there is
    // taken as it is named, symbolic links included (a folder the user
    // chose); what is missing of it counts as part of `relative`. A
    // descriptor (O_DIRECTORY, close-on-exec) for the caller to close, or
    // -1 with `failure` set.
    static int open(const QString& base, const QString& relative, Failure* failure = nullptr);

    // The same below the home folder, when it may be used.
    static int openInHome(const QString& relative, Failure* failure = nullptr);

    // Opens the existing folder `path` for reading what is in it, its last
    // name under the rule above; nothing is made. -1, with `failure` set
    // (`missing` when the folder is not there), when it may not be used.
    static int openExisting(const QString& path, Failure* failure = nullptr);

    // The device programming tool's per-user folder, "<home>/Norvane/
    // Flintmark"; empty, with `failure` set, when the home folder may not be
    // used. Nothing is made.
    static QString toolFolderPath(Failure* failure = nullptr);
    // Makes that folder where it is missing; false, with `failure` set,
    // when it cannot be used.
    static bool makeToolFolder(Failure* failure = nullptr);
};
