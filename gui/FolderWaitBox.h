// The graphical program's wait for a folder that another run holds, the
// waiter of FolderLocks: a box names the folder and offers to give the
// wait up, while the program keeps handling its events, so the window
// repaints and the box answers. The folder's lock is tried every 100 ms;
// once it is taken the box closes by itself and the set takes its places
// at once, without a click. Given up, the set fails with nothing written
// and every earlier file kept. A request to end the program ends the wait.
//
// The box is application-modal: while it waits, no page, menu or shortcut
// of the window can start a second write, which would wait inside the
// first one's wait.
#pragma once

#include <functional>

#include <QString>

class FolderWaitBox {
public:
    // Makes `wait` the process's folder waiter.
    static void install();

    // Shows the box until `tryLock` takes the lock of `folder` (true), the
    // user gives up or the program is asked to end (false).
    static bool wait(const QString& folder, const std::function<bool()>& tryLock);

    // The box's title and the text of its button.
    static const char* const kTitle;
    static const char* const kGiveUp;
};
