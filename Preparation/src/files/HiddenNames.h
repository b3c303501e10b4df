// The hidden names that runs give the files and folders they make beside a
// target, made and recognised here alone: a temporary or kept-aside file
// ".<name>.~" and eight letters, an image tool's folder ".<name>.~" and six
// letters (mkdtemp's form), both of mkdtemp's alphabet. Hidden, and ending
// in a random tail, so that no "*.bin" or "*.zvl" of the folder ever picks
// one up.
#pragma once

#include <QString>

class HiddenNames {
public:
    // mkdtemp's letters.
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static constexpr int kFileLetters = 8;
    static constexpr int kFolderLetters = 6;

    // `count` letters of the alphabet drawn at random.
    static QString randomLetters(int count);

    // A new hidden file name beside `target` (its path as the target's path
    // spells its folder, made absolute). A long target name is shortened so
    // that the whole stays within NAME_MAX; the name only has to be unique.
    static QString fileBeside(const QString& target);
    // A new name of an image tool's hidden folder beside `target`.
    static QString folderBeside(const QString& target);

    // Whether `entry`, a name in a target's folder, is a hidden file name or
    // a tool folder's name of the target named `targetName`.
    static bool isFileOf(const QString& entry, const QString& targetName);
    static bool isFolderOf(const QString& entry, const QString& targetName);
};
