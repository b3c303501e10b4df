// Collects every message that the message manager delivers while an object
// of this class lives, and restores the empty display callback afterwards.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "DisplayMng.h"

class CapturedMessages {
public:
    using Message = std::pair<int, std::wstring>;

    CapturedMessages()
    {
        all().clear();
        DisplayMng::getInstance()->displayCallback = &CapturedMessages::collect;
    }
    ~CapturedMessages()
    {
        DisplayMng::getInstance()->displayCallback = nullptr;
        all().clear();
    }
    CapturedMessages(const CapturedMessages&) = delete;
    CapturedMessages& operator=(const CapturedMessages&) = delete;

    const std::vector<Message>& messages() const { return all(); }
    void clear() { all().clear(); }

private:
    static std::vector<Message>& all()
    {
        static std::vector<Message> collected;
        return collected;
    }
    static void collect(int level, const wchar_t* text) { all().emplace_back(level, text); }
};
