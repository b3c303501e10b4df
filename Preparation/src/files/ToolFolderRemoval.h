// A recovery step: the removal of an image tool's hidden folder that a run
// which ended without finishing left beside its target, named by that run's
// intent record.
#pragma once

#include <QString>

#include "FileIdentity.h"

class ToolFolderRemoval {
public:
    // Removes such a folder only when no run holds it, it is this user's, it
    // is the one `identity` names (a folder a record names; without an
    // identity nothing is removed) and it holds nothing but the image
    // `imageName`. True when it was removed.
    static bool removeToolFolder(const QString& folder, const QString& imageName, const FileIdentity& identity);
};
