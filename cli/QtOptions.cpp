#include "QtOptions.h"

#include <cstring>

namespace {

// What an option takes with it.
enum class Takes {
    Nothing,
    // The next word, whatever it is; the option alone when it is the last.
    NextWord,
    // The next word when there is one; the last word of the line is kept.
    FollowingWord,
};

struct QtOption {
    // The single-dash spelling; "--name" is the same option. A name ending
    // in '=' is a prefix ("-style=fusion").
    const char* name;
    Takes takes;
};

// Qt's passes over the line, in the order it made them: the platform's
// options, the QML debugger's, the graphical application's, the widget
// application's. Each pass sees the line that the one before left, so an
// option's word can be an option of a later pass.
const std::vector<std::vector<QtOption>> kPasses = {
    {{"-platform", Takes::NextWord},
     {"-platformpluginpath", Takes::NextWord},
     {"-platformtheme", Takes::NextWord},
     {"-qwindowgeometry", Takes::NextWord},
     {"-qwindowtitle", Takes::NextWord},
     {"-qwindowicon", Takes::NextWord}},
    {{"-qmljsdebugger=", Takes::Nothing}, {"-qmljsdebugger", Takes::FollowingWord}},
    {{"-plugin", Takes::NextWord},
     {"-reverse", Takes::Nothing},
     {"-testability", Takes::Nothing},
     {"-style=", Takes::Nothing},
     {"-style", Takes::FollowingWord},
     {"-session", Takes::FollowingWord}},
    {{"-qdevel", Takes::Nothing},
     {"-qdebug", Takes::Nothing},
     {"-stylesheet", Takes::FollowingWord},
     {"-stylesheet=", Takes::Nothing},
     {"-widgetcount", Takes::Nothing}},
};

const QtOption* qtOption(const char* word, const std::vector<QtOption>& options)
{
    if (word[0] != '-')
        return nullptr;
    const char* name = word[1] == '-' ? word + 1 : word;
    for (const QtOption& option : options) {
        const std::size_t length = std::strlen(option.name);
        const bool prefix = option.name[length - 1] == '=';
        if (prefix ? std::strncmp(name, option.name, length) == 0 : std::strcmp(name, option.name) == 0)
            return &option;
    }
    return nullptr;
}

} // namespace

std::vector<char*> withoutQtOptions(int argc, char** argv)
{
    std::vector<char*> words(argv, argv + argc);
    for (const std::vector<QtOption>& options : kPasses) {
        std::vector<char*> kept;
        for (std::size_t i = 0; i < words.size(); ++i) {
            const QtOption* option = i > 0 ? qtOption(words[i], options) : nullptr;
            const bool follows = i + 1 < words.size();
            if (!option || (option->takes == Takes::FollowingWord && !follows)) {
                kept.push_back(words[i]);
                continue;
            }
            if (option->takes != Takes::Nothing)
                ++i;
        }
        words.swap(kept);
    }
    words.push_back(nullptr);
    return words;
}
